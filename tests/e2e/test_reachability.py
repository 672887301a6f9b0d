"""'Assistenza pronta' only when a technician can reach the PC: the real launcher under Wine, the
RustDesk double registering over UDP as RustDesk does, and a rendezvous stand-in of each test's
own on loopback (or none, where nothing must listen)."""
import json
import pathlib
import sys
import time
import unittest

import winetools as wt

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "mock_service"))
from rendezvous import Rendezvous  # noqa: E402

ID = "777888999"
BOUND = 6  # seconds the launcher waits for the registration here
READY = f"Assistenza pronta. ID remoto: {ID}. Il tecnico ha ricevuto automaticamente l'ID."
BLOCKED = ("RustDesk è avviato ma non raggiunge il server di assistenza: la rete di questo computer potrebbe "
           "bloccarlo. Comunica al tecnico questo ID: {}.")


def session(host: str) -> dict:
    return {wt.AUTHORIZE: {"status": 200, "body": json.dumps({"ok": True, "session_token": "SECRET-TOKEN-e2e",
                                                              "rustdesk": {"host": host, "key": "KEY/e2e+="}})},
            wt.REPORT: {"status": 204, "body": ""}}


def free_port() -> int:
    """A UDP port, with the TCP port before it, on which nothing listens any more."""
    server = Rendezvous()
    server.stop()
    return server.port


def write_record(port: int, confirmed: bool, salt: str = "s1"):
    """RustDesk.toml as RustDesk left it after an earlier run on this server; without a salt,
    RustDesk stores it again at its next start."""
    wt.USER_RECORD.parent.mkdir(parents=True, exist_ok=True)
    wt.USER_RECORD.write_text(f'enc_id = \'\'\npassword = \'\'\nsalt = \'{salt}\'\nkey_confirmed = true\n\n'
                              f'[keys_confirmed]\n"localhost:{port}" = {"true" if confirmed else "false"}\n')


class ReachabilityCase(unittest.TestCase):
    rustdesk_env = {"KALMERA_DOUBLE_RUSTDESK_STDOUT": f"{ID}\r\n"}
    display: int | None = None

    @classmethod
    def setUpClass(cls):
        wt.install_launcher()
        wt.install_rustdesk_double()
        env = {"KALMERA_TEST_LIFETIME_SECONDS": "900", "KALMERA_TEST_REGISTRATION_SECONDS": str(BOUND),
               **cls.rustdesk_env}
        launched = wt.launched(env) if cls.display is None else wt.launched_on_desktop(cls.__name__, cls.display, env)
        cls.launcher = cls.enterClassContext(launched)
        cls.address = cls.launcher.page_address()

    def setUp(self):
        self.mock = wt.Mock()
        self.launcher.end_rustdesk()
        wt.remove_config_targets()
        self.launcher.forget_runs()

    def server(self, **options) -> Rendezvous:
        server = Rendezvous(**options)
        self.addCleanup(server.stop)
        return server

    def connect(self, host: str) -> tuple[int, dict, float]:
        self.mock.reset()
        self.mock.script(session(host))
        began = time.monotonic()
        status, _, body = wt.post(self.address, "/connect", b'{"code":"123456"}')
        return status, json.loads(body), time.monotonic() - began

    def reported(self) -> list[str]:
        return [json.loads(r["body"])["remote_id"] for r in self.mock.requests(wt.REPORT)]


class Reachability(ReachabilityCase):
    def test_registered_on_the_sessions_server_is_ready(self):
        server = self.server()
        status, answer, _ = self.connect(server.host)
        self.assertEqual((status, answer), (200, {"message": READY, "ok": True}))
        self.assertEqual([r["id"] for r in server.seen("register_pk")], [ID])
        self.assertTrue(server.online(ID))
        self.assertEqual(self.reported(), [ID])
        # RustDesk's own record, which the launcher reads and never writes.
        self.assertIn(f'"{server.host}" = true', wt.USER_RECORD.read_text())

    def test_nothing_listening_is_told_with_the_id_and_reported(self):
        port = free_port()
        status, answer, took = self.connect(f"localhost:{port}")
        self.assertEqual(status, 400)
        first, _, details = answer["error"].partition("\n")
        self.assertEqual(first, BLOCKED.format(ID))
        self.assertIn(f"nessuna registrazione dopo {BOUND} s su rendezvous localhost:{port}, relay "
                      f"localhost:{port + 1} (prefisso localhost:{port})", details)
        self.assertTrue(details.endswith(" \u2014 Registro: " + wt.USER_LOG_WIN), details)
        self.assertLess(took, BOUND + 15)
        self.assertEqual(self.reported(), [ID])

    def test_a_conflict_gives_the_id_the_server_accepted(self):
        server = self.server(mode="conflict")
        status, answer, _ = self.connect(server.host)
        keys = [r["id"] for r in server.seen("register_pk")]
        self.assertEqual(keys[0], ID)  # another PC holds it
        new = keys[-1]
        self.assertNotEqual(new, ID)
        self.assertRegex(new, r"^1\d{9}$")
        self.assertEqual((status, answer["message"]),
                         (200, f"Assistenza pronta. ID remoto: {new}. Il tecnico ha ricevuto automaticamente l'ID."))
        self.assertEqual(self.reported(), [new])

    def test_a_stale_registration_with_nothing_listening_is_not_ready(self):
        for salt in ["s1", ""]:  # left as it was, or stored again by RustDesk at its start
            with self.subTest(rewritten=not salt):
                self.launcher.end_rustdesk()
                port = free_port()
                write_record(port, True, salt)
                written = wt.USER_RECORD.stat().st_mtime_ns
                status, answer, took = self.connect(f"localhost:{port}")
                self.assertEqual(status, 400)
                first, _, details = answer["error"].partition("\n")
                self.assertEqual(first, BLOCKED.format(ID))
                # Asked, the server's port did not answer.
                self.assertIn("risposta del server alla richiesta di presenza: connect", details)
                self.assertLess(took, BOUND + 15)
                self.assertEqual(wt.USER_RECORD.stat().st_mtime_ns != written, not salt)
                self.assertIn(f'"localhost:{port}" = true', wt.USER_RECORD.read_text())

    def test_a_repeat_customer_is_ready_on_the_servers_word(self):
        server = self.server(known=(ID,))
        write_record(server.port, True)
        written = wt.USER_RECORD.stat().st_mtime_ns
        status, answer, _ = self.connect(server.host)
        self.assertEqual((status, answer), (200, {"message": READY, "ok": True}))
        # RustDesk renewed its known ID and rewrote nothing; the launcher asked the server.
        self.assertEqual(server.seen("register_pk"), [])
        self.assertTrue(server.seen("register_peer"))
        self.assertEqual([r["peers"] for r in server.seen("online_request")][-1:], [[ID]])
        self.assertEqual(wt.USER_RECORD.stat().st_mtime_ns, written)

    def test_a_current_rustdesk_is_ready_only_while_its_server_vouches_for_it(self):
        server = self.server()
        self.assertEqual(self.connect(server.host)[:2], (200, {"message": READY, "ok": True}))
        main = self.launcher.rustdesk_main()
        server.stop()
        # The morning's true stays in RustDesk's record; the server is gone.
        status, answer, took = self.connect(server.host)
        self.assertEqual(status, 400)
        self.assertEqual(answer["error"].partition("\n")[0], BLOCKED.format(ID))
        self.assertLess(took, BOUND + 15)
        self.assertEqual(self.launcher.rustdesk_main(), main)
        # Back: RustDesk registers again at its next renewal, rewriting nothing, and the server says so.
        back = self.server(port=server.port)
        wt.wait_for(lambda: back.online(ID), 30, "RustDesk to register again")
        self.assertEqual(self.connect(server.host)[:2], (200, {"message": READY, "ok": True}))
        self.assertTrue(back.seen("online_request"))
        self.assertEqual(self.launcher.rustdesk_main(), main)
        self.assertEqual(self.reported(), [ID])

    def test_a_network_that_blocks_the_registration_but_not_the_question_is_not_ready(self):
        window = 3
        server = self.server(window=window)
        self.assertEqual(self.connect(server.host)[:2], (200, {"message": READY, "ok": True}))
        main = self.launcher.rustdesk_main()
        # The hotel's network: RustDesk's UDP gets nowhere, the TCP question still goes through.
        server.block_registrations = True
        time.sleep(window + 0.5)
        status, answer, _ = self.connect(server.host)
        self.assertEqual(status, 400)
        first, _, details = answer["error"].partition("\n")
        self.assertEqual(first, BLOCKED.format(ID))
        self.assertIn("risposta del server alla richiesta di presenza: offline", details)
        self.assertEqual(self.launcher.rustdesk_main(), main)

    def test_an_id_another_machine_holds_is_never_shown(self):
        # The PC registered with this server before; a rebuilt server gave its ID to another PC,
        # and tells this one only after the launcher has asked about the ID.
        server = self.server(held_elsewhere=(ID,))
        write_record(server.port, True)
        status, answer, _ = self.connect(server.host)
        self.assertEqual(status, 200, answer)
        new = [r["id"] for r in server.seen("register_pk")][-1]
        self.assertNotEqual(new, ID)
        self.assertRegex(new, r"^1\d{9}$")
        self.assertEqual(answer["message"],
                         f"Assistenza pronta. ID remoto: {new}. Il tecnico ha ricevuto automaticamente l'ID.")
        self.assertEqual(self.reported(), [new])
        asked = [r["peers"] for r in server.seen("online_request")]
        self.assertEqual(asked[0], [ID])  # before RustDesk started
        self.assertEqual(asked[-1], [new])

    def test_the_same_code_after_the_server_is_back_restarts_nothing(self):
        port = free_port()
        self.assertEqual(self.connect(f"localhost:{port}")[0], 400)
        main = self.launcher.rustdesk_main()
        self.assertEqual(len(main), 1)
        self.server(port=port)
        status, answer, _ = self.connect(f"localhost:{port}")
        self.assertEqual((status, answer), (200, {"message": READY, "ok": True}))
        self.assertEqual(self.launcher.rustdesk_main(), main)
        self.assertTrue(wt.windows_process("running", main[0]["pid"], "rustdesk.exe"))


class ManagedCopyIsRustDeskItself(ReachabilityCase):
    """A firm's mirror that ships RustDesk itself, not its packer, as the managed copy: it runs on
    and shows its main window."""
    rustdesk_env = {**ReachabilityCase.rustdesk_env, "KALMERA_DOUBLE_RUSTDESK_PACKED": "0",
                    "KALMERA_DOUBLE_RUSTDESK_WINDOW": "1"}
    display = 96

    def test_it_serves_and_nothing_is_ended(self):
        server = self.server()
        status, answer, _ = self.connect(server.host)
        self.assertEqual((status, answer), (200, {"message": READY, "ok": True}))
        main = self.launcher.rustdesk_main()
        self.assertEqual([(r["program"], r["loaded"]) for r in main], [("RUSTDESK", server.host)])
        self.assertTrue(wt.windows_process("running", main[0]["pid"], "rustdesk.exe"))
        self.assertEqual(self.launcher.records("rustdesk-inner"), [])


if __name__ == "__main__":
    unittest.main()

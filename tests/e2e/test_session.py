"""The page follows the assistance and the customer ends it there: the real launcher under Wine,
the RustDesk double starting its "--cm" session helper while a test's file says a technician is
connected, and ending it once the file is gone, as RustDesk's connection manager does."""
import json
import pathlib
import subprocess
import tempfile
import threading
import time
import unittest

import winetools as wt

ID = "777888999"
READY = f"Assistenza pronta. ID remoto: {ID}. Il tecnico ha ricevuto automaticamente l'ID."
WAITING = "In attesa del tecnico."
SESSION = ("Il tecnico chiede di collegarsi o è collegato. Se RustDesk chiede conferma, premi Accetta nella sua "
           "finestra: può essere dietro il browser.")
LEFT = "Il tecnico si è scollegato. Puoi terminare l'assistenza quando vuoi."
ENDED = "Assistenza terminata: il tecnico non può più collegarsi a questo computer."
ENDED_BY_CUSTOMER = ("Assistenza terminata: RustDesk è stato chiuso e il tecnico non può più collegarsi a questo "
                     "computer.")
PRESS_AGAIN = ("Il tecnico è collegato o si sta collegando: premi di nuovo Termina assistenza entro 10 secondi per "
               "chiudere la sessione.")
NOTE_KEY = r"HKCU\Software\KALMERA\Assistenza Remota"


def session(host: str) -> dict:
    return {wt.AUTHORIZE: {"status": 200, "body": json.dumps({"ok": True, "session_token": "SECRET-TOKEN-e2e",
                                                              "rustdesk": {"host": host, "key": "KEY/e2e+="}})},
            wt.REPORT: {"status": 204, "body": ""}}


class FollowAndEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wt.install_launcher()
        wt.install_rustdesk_double()
        cls.folder = pathlib.Path(tempfile.mkdtemp())
        cls.technician = cls.folder / "connected"
        env = {"KALMERA_TEST_LIFETIME_SECONDS": "900", "KALMERA_TEST_REGISTRATION_SECONDS": "4",
               "KALMERA_DOUBLE_RUSTDESK_STDOUT": f"{ID}\r\n",
               "KALMERA_DOUBLE_RUSTDESK_SESSION_FILE": wt.win_path(cls.technician)}
        cls.launcher = cls.enterClassContext(wt.launched(env))
        cls.address = cls.launcher.page_address()

    def setUp(self):
        self.mock = wt.Mock()
        self.technician.unlink(missing_ok=True)
        self.launcher.end_rustdesk()
        wt.remove_config_targets()
        self.launcher.forget_runs()

    def connect(self, host: str = "session.example.test") -> tuple[int, dict]:
        self.mock.reset()
        self.mock.script(session(host))
        status, _, body = wt.post(self.address, "/connect", b'{"code":"123456"}')
        return status, json.loads(body)

    def state(self) -> dict:
        status, _, body = wt.post(self.address, "/session", None, method="GET", timeout=20)
        self.assertEqual(status, 200)
        return json.loads(body)

    def await_state(self, name: str) -> dict:
        return wt.wait_for(lambda: (s := self.state())["state"] == name and s, 20, f"the state {name}", interval=0.3)

    def end(self, body: bytes = b"{}") -> tuple[int, dict]:
        status, _, answer = wt.post(self.address, "/end", body, timeout=60)
        return status, json.loads(answer)

    def running(self) -> list[dict]:
        """The RustDesk processes this test's connects started that still run."""
        return [r for r in self.launcher.runs() if r["program"].startswith("RUSTDESK") and
                ("loaded" in r or r["args"] == ["--cm"]) and wt.windows_process("running", r["pid"], "rustdesk.exe")]

    def test_the_line_follows_the_session_helper_as_it_comes_and_goes(self):
        logged = len(wt.USER_LOG.read_text(encoding="utf-8"))
        self.assertEqual(self.connect(), (200, {"message": READY, "ok": True}))
        self.assertEqual(self.await_state("waiting")["message"], WAITING)
        self.technician.touch()
        self.assertEqual(self.await_state("session")["message"], SESSION)
        self.technician.unlink()
        self.assertEqual(self.await_state("left")["message"], LEFT)
        log = wt.USER_LOG.read_text(encoding="utf-8")[logged:]
        for name in ["waiting", "session", "left"]:
            self.assertEqual(log.count(f"| assistenza | {name}: "), 1, name)

    def test_ending_without_a_session_ends_rustdesk_and_its_helpers(self):
        self.assertEqual(self.connect()[0], 200)
        self.assertTrue(self.running())
        self.assertEqual(self.end(), (200, {"message": ENDED_BY_CUSTOMER}))
        self.assertEqual(self.running(), [])
        time.sleep(1.1)  # past the snapshot's age
        self.assertEqual(self.state(), {"message": ENDED, "state": "ended"})
        self.assertIn("| assistenza terminata dal cliente | ", wt.USER_LOG.read_text(encoding="utf-8"))
        self.assertIn("nessuna sessione in corso", wt.USER_LOG.read_text(encoding="utf-8"))
        # A new code after the end starts RustDesk anew.
        self.launcher.forget_runs()
        self.assertEqual(self.connect(), (200, {"message": READY, "ok": True}))
        self.assertEqual(len(self.launcher.rustdesk_main()), 1)

    def test_a_session_in_progress_is_ended_only_on_the_second_press(self):
        self.assertEqual(self.connect()[0], 200)
        self.technician.touch()
        self.await_state("session")
        self.assertEqual(self.end(), (409, {"error": PRESS_AGAIN}))
        self.assertEqual(len(self.running()), 2)  # the main process and its "--cm" helper
        self.assertEqual(self.end(b'{"session":true}'), (200, {"message": ENDED_BY_CUSTOMER}))
        self.assertEqual(self.running(), [])
        self.assertIn("con una sessione in corso", wt.USER_LOG.read_text(encoding="utf-8"))

    def test_an_end_during_a_connect_waits_for_it_and_ends_what_it_started(self):
        # Nothing listens for the registration: the connect waits its 4 s.
        free = subprocess.run(["python3", "-c", "import socket;s=socket.socket();s.bind(('127.0.0.1',0));"
                               "print(s.getsockname()[1])"], capture_output=True, text=True).stdout.strip()
        logged = len(wt.USER_LOG.read_text(encoding="utf-8"))
        answers = {}
        connecting = threading.Thread(target=lambda: answers.setdefault("connect", self.connect(f"localhost:{free}")))
        connecting.start()
        wt.wait_for(lambda: "| avvio RustDesk |" in wt.USER_LOG.read_text(encoding="utf-8")[logged:], 30,
                    "the connect to start RustDesk")
        answers["end"] = self.end()
        connecting.join()
        self.assertEqual(answers["connect"][0], 400)  # not reachable, with the ID
        self.assertEqual(answers["end"], (200, {"message": ENDED_BY_CUSTOMER}))
        self.assertEqual(self.running(), [])
        # Ended once the connect had done with RustDesk, never under its wait.
        steps = [line.split(" | ")[3] for line in wt.USER_LOG.read_text(encoding="utf-8")[logged:].splitlines()]
        self.assertLess(steps.index("registrazione"), steps.index("assistenza terminata dal cliente"), steps)

    def test_nothing_to_follow_without_a_rustdesk_this_interface_started(self):
        subprocess.run(["wine", "reg", "delete", NOTE_KEY, "/v", "RustDesk avviato", "/f"], capture_output=True)
        time.sleep(1.1)
        self.assertEqual(self.state(), {"message": "", "state": "none"})
        status, answer = self.end()
        self.assertEqual(status, 400)
        self.assertTrue(answer["error"].startswith("Nessuna assistenza avviata da questa pagina è in corso."))

    def test_only_the_page_may_ask_or_end(self):
        for path, method in [("/session", "GET"), ("/end", "POST")]:
            with self.subTest(path):
                for headers, status in [({wt.PAGE_SECRET_HEADER: None}, 403),
                                        ({wt.PAGE_SECRET_HEADER: "0" * 32}, 403),
                                        ({"Origin": "http://evil.example"}, 403),
                                        ({"Host": "evil.example"}, 403)]:
                    self.assertEqual(wt.post(self.address, path, b"{}", headers, method, timeout=20)[0], status,
                                     headers)
                other = "PUT" if method == "GET" else "GET"
                self.assertEqual(wt.post(self.address, path, None, None, other, timeout=20)[0], 405)


if __name__ == "__main__":
    unittest.main()

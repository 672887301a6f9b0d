"""The log each run leaves for the technician, end to end under Wine: what a failed setup, a
connect and a removal write, where, and that an elevated run never writes into a user's folder."""
import json
import pathlib
import re
import shutil
import tempfile
import unittest

import winetools as wt

RELEASE = "/repos/rustdesk/rustdesk/releases/latest"
LINE = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) \| (\d+) \| ([a-z-]+) \| ([^|]+) \| ([^|]*) \| "
                  r"(\d+) ms(?: \| (.*))?")
UNELEVATED = {"KALMERA_TEST_UNELEVATED": "1"}
CODE = "135790"
TOKEN = "SECRET-TOKEN-log"
KEY = "KEY/log+secret="
HELD_WIN = r"C:\Program Files\KALMERA\Assistenza Remota\in uso.txt"


def read_lines(path: pathlib.Path) -> list[dict]:
    """Every line of a log, each of the one shape a technician reads."""
    text = path.read_bytes().decode("utf-8")
    assert text.endswith("\r\n"), text[-200:]
    lines = []
    for line in text.split("\r\n")[:-1]:
        match = LINE.fullmatch(line)
        assert match, line
        time, pid, mode, step, outcome, took, details = match.groups()
        lines.append({"time": time, "pid": int(pid), "mode": mode, "step": step, "outcome": outcome,
                      "ms": int(took), "details": details or "", "line": line})
    return lines


def steps(lines: list[dict]) -> list[str]:
    return [line["step"] for line in lines]


def in_order(test: unittest.TestCase, lines: list[dict], expected: list[str]):
    """`expected` steps appear in this order (others may come between), at times that never go back."""
    names = steps(lines)
    at = -1
    for step in expected:
        test.assertIn(step, names[at + 1:], f"{step} after {names[:at + 1]}: {names}")
        at = names.index(step, at + 1)
    test.assertEqual([line["time"] for line in lines], sorted(line["time"] for line in lines))


def run_of(lines: list[dict], mode: str) -> list[dict]:
    """The lines of the first run of `mode` in a log: those of the process that began with it."""
    pid = next(line["pid"] for line in lines if line["mode"] == mode and line["step"] == "avvio")
    return [line for line in lines if line["pid"] == pid]


def line_of(lines: list[dict], step: str) -> dict:
    return next(line for line in lines if line["step"] == step)


def clear_logs():
    shutil.rmtree(wt.PF_LOG.parent, ignore_errors=True)
    shutil.rmtree(wt.USER_LOG.parent.parent.parent, ignore_errors=True)


def setup_copy() -> str:
    downloads = wt.PREFIX / "drive_c" / "users" / wt.USER / "Downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    shutil.copy2(wt.EXE, downloads / "KALMERA_Assistenza_Remota.exe")
    return wt.DOWNLOADED_EXE_WIN


class RunLog(unittest.TestCase):
    def setUp(self):
        clear_logs()
        self.addCleanup(clear_logs)
        self.mock = wt.Mock()

    def run_to_end(self, args: list[str], env: dict) -> int:
        with tempfile.TemporaryDirectory() as folder:
            run = wt.Run(setup_copy() if not args or args[0] == "--install-elevated" else wt.INSTALLED_EXE_WIN, args,
                         pathlib.Path(folder), env=env, doubles=["powershell", "rundll32"])
            try:
                return run.wait(timeout=120)
            finally:
                run.stop()

    def test_a_refused_download_a_connect_and_a_removal_leave_their_lines(self):
        # A setup whose download a filter refuses: the user's run and its elevated copy, each in its log.
        shutil.rmtree(wt.INSTALL_DIR, ignore_errors=True)
        self.mock.script({RELEASE: {"status": 403, "body": "Blocked by policy"}})
        self.assertEqual(self.run_to_end([], {"KALMERA_TEST_LIFETIME_SECONDS": "5", **UNELEVATED}), 1603 % 256)
        # Another test's removal helper may still write its last line there: this setup's own.
        elevated = run_of(read_lines(wt.PF_LOG), "installazione")
        in_order(self, elevated, ["avvio", "download RustDesk", "preparazione RustDesk", "esito"])
        in_order(self, elevated, ["installazione dei file", "preparazione RustDesk"])
        self.assertRegex(line_of(elevated, "avvio")["outcome"],
                         r"^KALMERA Assistenza Remota 1\.2\.0, build \d{4}-\d\d-\d\d, Windows \d+\.\d+\.\d+, "
                         r"elevato: sì, sessione \d+$")
        download = line_of(elevated, "download RustDesk")
        self.assertEqual(download["outcome"], "non riuscito")
        self.assertEqual(download["details"], "DownloadRefused, HTTP 403: servizio download RustDesk HTTP 403")
        self.assertEqual(line_of(elevated, "esito")["outcome"], "RustDesk non preparato (codice 1603)")

        user = run_of(read_lines(wt.USER_LOG), "installazione")
        in_order(self, user, ["avvio", "elevazione", "esito"])
        self.assertIn("elevato: no", line_of(user, "avvio")["outcome"])
        self.assertEqual(line_of(user, "elevazione")["outcome"], "copia elevata terminata con codice 1603")
        # Each run wrote only its own log: the elevated copy nothing of the user's, and the other way round.
        self.assertNotIn(elevated[0]["pid"], {line["pid"] for line in read_lines(wt.USER_LOG)})
        self.assertNotIn(user[0]["pid"], {line["pid"] for line in read_lines(wt.PF_LOG)})

        # A connect that ends the RustDesk running on another server and starts it on the new one.
        wt.install_launcher()
        wt.install_rustdesk_double()
        wt.remove_config_targets()
        # A build that pins RustDesk 1.4.6, over a copy that no setup of it recorded.
        env = {"KALMERA_TEST_LIFETIME_SECONDS": "300", "KALMERA_DOUBLE_RUSTDESK_STDOUT": "777888999\r\n",
               "KALMERA_TEST_RUSTDESK_VERSION": "1.4.6", **UNELEVATED}
        with wt.launched(env) as interface:
            address = interface.page_address()
            for host in ["old.example.test", "new.example.test"]:
                self.mock.reset()
                self.mock.script({
                    wt.AUTHORIZE: {"status": 200, "body": json.dumps(
                        {"ok": True, "session_token": TOKEN, "rustdesk": {"host": host, "key": KEY}})},
                    wt.REPORT: {"status": 204, "body": ""}})
                status, _, body = wt.post(address, "/connect", json.dumps({"code": CODE}).encode())
                self.assertEqual(status, 200, body)
            old, new = interface.rustdesk_main()
            lines = read_lines(wt.USER_LOG)
            # The second connect's lines, from the interface that ran them.
            connect = [line for line in lines if line["mode"] == "interfaccia"]
            second = connect[max(i for i, line in enumerate(connect) if line["step"] == "codice"):]
            in_order(self, second, ["codice", "autorizzazione", "RustDesk in esecuzione", "RustDesk terminato",
                                    "configurazione", "avvio RustDesk", "RustDesk in servizio", "rilascio RustDesk",
                                    "ID", "resoconto"])
            self.assertEqual(line_of(second, "rilascio RustDesk")["outcome"],
                             "sconosciuto, non quello voluto da questo launcher (1.4.6): va ripetuto il setup")
            self.assertEqual(line_of(second, "codice")["outcome"], "13****")
            self.assertEqual(line_of(second, "autorizzazione")["outcome"], "riuscita")
            self.assertIn(f"pid {old['pid']} ", line_of(second, "RustDesk in esecuzione")["outcome"])
            self.assertIn(f"pid {old['pid']} ", line_of(second, "RustDesk terminato")["outcome"])
            self.assertEqual(line_of(second, "configurazione")["outcome"],
                             "rendezvous new.example.test:21116, relay new.example.test:21117")
            self.assertTrue(line_of(second, "avvio RustDesk")["outcome"].endswith(
                r"C:\Program Files\KALMERA\Assistenza Remota\rustdesk.exe"))
            self.assertIn(f"pid {new['pid']} ", line_of(second, "RustDesk in servizio")["outcome"])
            self.assertEqual(line_of(second, "ID")["outcome"], "777888999")
            self.assertEqual(line_of(second, "resoconto")["outcome"], "consegnato")
            text = wt.USER_LOG.read_text(encoding="utf-8")
            for secret in [TOKEN, KEY, CODE, wt.page_secret(address)]:
                self.assertNotIn(secret, text)

            # A removal while the page is open: its lines stay while its helper still waits on a held
            # file; then each log goes, the user's by the user's own run, and another user's stays.
            other = wt.PREFIX / "drive_c" / "users" / "altro" / "AppData" / "Local" / "KALMERA" / "Assistenza Remota"
            (other / "log").mkdir(parents=True, exist_ok=True)
            (other / "log" / "KALMERA_Assistenza_Remota.log").write_text("di un altro utente\r\n", encoding="utf-8")
            self.addCleanup(shutil.rmtree, wt.PREFIX / "drive_c" / "users" / "altro", True)
            wt.hold_file(self, HELD_WIN, 15000)
            self.assertEqual(self.run_to_end(["--uninstall", "--quiet"], UNELEVATED), 0)
        removal = run_of(read_lines(wt.PF_LOG), "rimozione")
        in_order(self, removal, ["avvio", "launcher terminati", "RustDesk terminati", "rimozione della cartella",
                                 "collegamenti di tutti gli utenti", "esito"])
        self.assertIn("elevato: sì", line_of(removal, "avvio")["outcome"])
        self.assertEqual(line_of(removal, "rimozione della cartella")["outcome"], "affidata alla copia di aiuto")
        self.assertIn(f"pid {new['pid']} ", line_of(removal, "RustDesk terminati")["outcome"])
        self.assertEqual(line_of(removal, "esito")["outcome"], "rimozione completata (codice 0)")
        self.assertFalse(wt.USER_LOG.parent.parent.parent.exists(), "the user's log stayed")
        wt.wait_for(lambda: not wt.PF_LOG.parent.exists(), 60, "the helper to delete the log")
        self.assertFalse(wt.INSTALL_DIR.exists())
        self.assertTrue((other / "log" / "KALMERA_Assistenza_Remota.log").exists())

    def test_an_elevated_run_never_writes_into_the_users_folder(self):
        # The user's log folder leads elsewhere (a link the user could make); no elevated run follows it.
        elsewhere = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, elsewhere, True)
        (elsewhere / "KALMERA_Assistenza_Remota.log").write_text("del utente\r\n", encoding="utf-8")
        wt.USER_LOG.parent.parent.mkdir(parents=True, exist_ok=True)
        wt.USER_LOG.parent.symlink_to(elsewhere, target_is_directory=True)
        self.addCleanup(lambda: wt.USER_LOG.parent.unlink(missing_ok=True))
        before = sorted((p.name, p.stat().st_size, p.stat().st_mtime_ns) for p in elsewhere.iterdir())

        wt.remove_rustdesk()
        self.mock.script({RELEASE: {"status": 403, "body": "Blocked by policy"}})
        self.assertEqual(self.run_to_end(["--install-elevated"], {}), 1603 % 256)
        setup = run_of(read_lines(wt.PF_LOG), "installazione")
        self.assertEqual(line_of(setup, "esito")["outcome"], "RustDesk non preparato (codice 1603)")
        self.assertEqual(self.run_to_end(["--uninstall", "--elevated", "--quiet"], {}), 0)
        wt.wait_for(lambda: not wt.PF_LOG.parent.exists(), 60, "the helper to delete the log")
        self.assertEqual(sorted((p.name, p.stat().st_size, p.stat().st_mtime_ns) for p in elsewhere.iterdir()),
                         before)


if __name__ == "__main__":
    unittest.main()

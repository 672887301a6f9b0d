"""The real launcher under Wine: mode selection, the local server and its lifetime."""
import http.client
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import winetools as wt

ASSETS = pathlib.Path(__file__).resolve().parents[2] / "assets"


class StartCost(unittest.TestCase):
    def test_neither_the_shell_nor_rpc_is_loaded_by_the_pages_start_nor_by_the_warm_up(self):
        # The shell and what it brings cost the page's start a third of its time and memory;
        # nothing before a connect needs them, the warm-up of RustDesk's unpack beside it included.
        wt.install_launcher()
        wt.install_rustdesk_double()
        shutil.rmtree(wt.PREFIX / "drive_c" / "users" / wt.USER / "AppData" / "Local" / "rustdesk", ignore_errors=True)
        logged = len(wt.USER_LOG.read_text(encoding="utf-8", errors="replace")) if wt.USER_LOG.exists() else 0
        with wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "60", "KALMERA_DOUBLE_RUSTDESK_PACKED": "1"}) as launcher:
            launcher.page_address()
            wt.wait_for(lambda: "| decompressione di RustDesk | versione " in
                        wt.USER_LOG.read_text(encoding="utf-8", errors="replace")[logged:], 30, "the warm-up")
            pid = launcher.page_record()["parent_pid"]
            listed = subprocess.run(["wine", wt.win_path(wt.DOUBLES / "helpers" / "process.exe"), "modules", str(pid),
                                     "KALMERA_Assistenza_Remota.exe"], stdin=subprocess.DEVNULL, capture_output=True,
                                    text=True)
            launcher.end_rustdesk()
        self.assertEqual(listed.returncode, 0)
        modules = {name.strip().lower() for name in listed.stdout.splitlines()}
        self.assertIn("kernel32.dll", modules)
        self.assertEqual(sorted(modules & {"shell32.dll", "shcore.dll", "shlwapi.dll", "ole32.dll", "combase.dll"}), [])
        # Under Wine only a call through RPC loads rpcrt4: the service manager is not asked about a
        # RustDesk service that has no registration, which costs the start half a megabyte.
        self.assertNotIn("rpcrt4.dll", modules)


class InterfaceMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wt.install_launcher()
        cls.launcher = cls.enterClassContext(wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "60"}))
        cls.address = cls.launcher.page_address()

    def test_page_address_is_loopback_with_a_port_and_a_secret_in_its_fragment(self):
        self.assertRegex(self.address, r"^http://127\.0\.0\.1:\d+/#[0-9a-f]{32}$")

    def test_a_second_start_opens_the_same_page_again_and_ends(self):
        # One interface per session: the desktop icon clicked again serves no second page.
        opened = len(self.launcher.records("rundll32"))
        with wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "60"}) as second:
            self.assertEqual(second.wait(timeout=30), 0)
            self.assertEqual(second.runs(), [])  # neither a page nor a clean-up of its own
        again = wt.wait_for(lambda: self.launcher.records("rundll32")[opened:], 20, "the page to open again")
        self.assertEqual(again[0]["args"], ["url.dll,FileProtocolHandler", self.address])

    def test_rustdesk_shortcuts_are_removed_at_start(self):
        records = wt.wait_for(lambda: self.launcher.records("powershell"), 30, "the shortcut removal")
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["args"][:3], ["-NoProfile", "-NonInteractive", "-Command"])
        self.assertIn("'*RustDesk*'", records[0]["args"][3])
        self.assertNotIn("KALMERA*Assistenza*Remota", records[0]["args"][3])

    def test_every_unclaimed_path_and_method_gets_the_page(self):
        for method, path in [("GET", "/"), ("POST", "/favicon.ico"), ("DELETE", "/connect/"), ("GET", "/?x=1")]:
            with self.subTest(method=method, path=path):
                status, headers, body = wt.post(self.address, path, None, method=method, timeout=20)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
                self.assertEqual(headers["Cache-Control"], "no-store, no-cache, must-revalidate")
                self.assertIn(b"<title>KALMERA Assistenza Remota 1.2</title>", body)

    def test_logo_is_the_embedded_png_for_any_method(self):
        expected = (ASSETS / "logo.png").read_bytes()
        for method in ["GET", "POST"]:
            status, headers, body = wt.post(self.address, "/logo.png", None, method=method, timeout=20)
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], "image/png")
            self.assertEqual(headers["Cache-Control"], "public,max-age=86400")
            self.assertEqual(body, expected)

    def test_connect_refuses_other_methods(self):
        for method in ["GET", "post", "PUT"]:
            with self.subTest(method=method):
                status, headers, body = wt.post(self.address, "/connect", None, method=method, timeout=20)
                self.assertEqual(status, 405)
                self.assertEqual(headers["Content-Type"], "application/json")
                self.assertEqual(body, b"")

    def test_foreign_host_is_refused(self):
        port = str(wt.host_port(self.address)[1])
        for host in ["evil.example.com:" + port, "127.0.0.1:1", "localhost", "127.0.0.1.nip.io:" + port]:
            with self.subTest(host=host):
                status, headers, body = wt.post(self.address, "/", None, {"Host": host}, method="GET", timeout=20)
                self.assertEqual(status, 403)
                self.assertEqual(headers["Content-Type"], "application/json")
                self.assertEqual(body, b'{"error":"host non consentito"}\n')
        status, _, _ = wt.post(self.address, "/", None, {"Host": "LocalHost:" + port}, method="GET", timeout=20)
        self.assertEqual(status, 200)

    def test_silent_client_is_dropped_after_the_header_timeout(self):
        host, port = wt.host_port(self.address)
        with socket.create_connection((host, int(port)), timeout=30) as s:
            started = time.monotonic()
            self.assertEqual(s.recv(1), b"")  # closed by the server without an answer
            self.assertGreater(time.monotonic() - started, 4)

    def test_head_gets_the_get_headers_without_a_body_and_the_connection_stays(self):
        host, port = wt.host_port(self.address)
        conn = http.client.HTTPConnection(host, int(port), timeout=20)
        conn.request("GET", "/logo.png")
        got = conn.getresponse()
        body = got.read()
        for path, length in [("/logo.png", len(body)), ("/", None)]:
            conn.request("HEAD", path)
            head = conn.getresponse()
            self.assertEqual(head.status, 200)
            self.assertEqual(head.read(), b"")
            if length is not None:
                self.assertEqual(int(head.getheader("Content-Length")), length)
            else:
                self.assertGreater(int(head.getheader("Content-Length")), 1000)
        conn.request("GET", "/logo.png")  # the same connection, still in step
        self.assertEqual(conn.getresponse().read(), body)
        conn.close()

    def test_keep_alive_connection_serves_several_requests(self):
        host, port = wt.host_port(self.address)
        conn = http.client.HTTPConnection(host, int(port), timeout=20)
        for path in ["/", "/logo.png", "/"]:
            conn.request("GET", path)
            response = conn.getresponse()
            response.read()
            self.assertEqual(response.status, 200)
        conn.close()


class SlowPowerShell(unittest.TestCase):
    """PowerShell takes seconds to start on a real PC; nobody may wait for it."""

    def test_page_is_opened_while_the_removal_is_still_starting(self):
        wt.install_launcher()
        with wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "60",
                          "KALMERA_DOUBLE_POWERSHELL_START_DELAY_MS": "20000"}) as run:
            address = run.page_address()
            # The double records its run only after its start delay: the page came first.
            self.assertEqual(run.records("powershell"), [])
            self.assertEqual(wt.post(address, "/", None, method="GET", timeout=20)[0], 200)


class ChildrenKeepNothingOpen(unittest.TestCase):
    def test_port_closes_with_the_launcher_while_a_child_still_runs(self):
        wt.install_launcher()
        # The shortcut removal runs alongside the listener and outlives the launcher.
        with wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "8", "KALMERA_DOUBLE_POWERSHELL_SLEEP_MS": "60000"}) as run:
            try:
                address = run.page_address()
                host, port = wt.host_port(address)
                wt.wait_for(lambda: run.records("powershell"), 30, "the shortcut removal")
                self.assertEqual(run.wait(timeout=60), 0)
                self.assertTrue(any(r["program"] == "POWERSHELL" for r in wt.read_log(run.log)))
                removal = run.records("powershell")[0]
                self.assertTrue(wt.windows_process("running", removal["pid"], "powershell.exe"),
                                "the PowerShell double should outlive the launcher")
                with self.assertRaises(OSError):
                    socket.create_connection((host, int(port)), timeout=5).close()
            finally:
                for removal in run.records("powershell"):
                    wt.windows_process("end", removal["pid"], "powershell.exe")


class ModeSelection(unittest.TestCase):
    """Which mode each command line and location gives, told apart by what the run does."""

    ALL_USERS_SHORTCUT = wt.PREFIX / "drive_c" / "users" / "Public" / "Desktop" / "KALMERA Assistenza Remota.lnk"

    def launch(self, exe_win: str, args: list[str]):
        self.ALL_USERS_SHORTCUT.unlink(missing_ok=True)
        # A setup goes through the hand-over, as a user's does: a setup that Wine's administrator
        # token lets work at once would have Wine's shell start an interface no test ends.
        return self.enterContext(wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "3", "KALMERA_TEST_UNELEVATED": "1"},
                                             exe_win, args))

    def launcher_cleanups(self, run) -> list[dict]:
        """The PowerShell runs that delete the launcher's own shortcuts: setup's alone."""
        return [r for r in run.records("powershell") if "KALMERA*Assistenza*Remota" in r["args"][3]]

    def assert_interface(self, run):
        run.page_address()
        self.assertEqual(run.wait(timeout=30), 0)  # ends by itself at the end of its lifetime
        self.assertEqual(self.launcher_cleanups(run), [])
        self.assertFalse(self.ALL_USERS_SHORTCUT.exists())

    def assert_setup(self, run):
        # Without a display the setup message boxes return at once, and the run ends (a
        # successful one having started the interface, which the run's end ends too).
        code = run.wait(timeout=60)
        self.assertIn(code, (0, 1603 % 256), wt.read_log(run.log))
        # Only a setup's elevated copy makes the all-users shortcut, in its own process.
        self.assertTrue(self.ALL_USERS_SHORTCUT.exists())
        # The run the user started hands over, then starts the interface, which the run's end then
        # ends; an elevated copy started with "--install-elevated" leaves it to that run.
        if code == 0 and run.command[0][2:3] != ["--install-elevated"]:
            run.page_record()

    def test_installed_launcher(self):
        wt.install_launcher()
        cases = [
            ([], "interface"),
            (["--open"], "interface"),
            (["--install-elevated"], "setup"),
            (["--INSTALL-ELEVATED"], "interface"),
            (["--install-elevated "], "interface"),
            (["--open", "--install-elevated"], "interface"),
        ]
        for args, mode in cases:
            with self.subTest(args=args):
                run = self.launch(wt.INSTALLED_EXE_WIN, args)
                self.assert_interface(run) if mode == "interface" else self.assert_setup(run)

    def test_installed_launcher_through_other_letter_case(self):
        wt.install_launcher()
        self.assert_interface(self.launch(wt.INSTALLED_EXE_WIN.upper(), []))

    def test_copy_elsewhere_runs_setup(self):
        with tempfile.TemporaryDirectory() as downloads:
            copy = pathlib.Path(downloads) / "KALMERA_Assistenza_Remota.exe"
            copy.write_bytes(wt.EXE.read_bytes())
            for args in [[], ["--open"]]:
                with self.subTest(args=args):
                    self.assert_setup(self.launch(wt.win_path(copy), args))


if __name__ == "__main__":
    unittest.main()


class NeverShutOrElevated(unittest.TestCase):
    """What could keep the page shut, or have it start RustDesk with administrator rights."""

    @classmethod
    def setUpClass(cls):
        wt.install_launcher()
        wt.install_rustdesk_double()

    def test_an_interface_event_someone_else_made_never_keeps_the_page_shut(self):
        # Made first, under the user's own name for it, with an access list that refuses the user.
        holder = subprocess.Popen(["wine", wt.win_path(wt.DOUBLES / "helpers" / "holdobject.exe"), "event",
                                   r"Local\KALMERA Assistenza Remota Interfaccia {sid}", "D:P", "60000"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), b"ready")
        run = self.enterContext(wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "20"}))
        status, _, body = wt.post(run.page_address(), "/", None, method="GET", timeout=30)
        self.assertEqual(status, 200)
        self.assertIn(b"KALMERA Assistenza Remota", body)
        wt.wait_for(lambda: "evento dell'interfaccia | non riuscito | " in wt.USER_LOG.read_text(encoding="utf-8"),
                    10, "the log to say why the event was not used")

    def test_an_elevated_interface_without_a_shell_opens_no_page_and_starts_no_rustdesk(self):
        run = self.enterContext(wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "20", "KALMERA_TEST_UNELEVATED": ""}))
        self.assertEqual(run.wait(timeout=60), 0)
        self.assertEqual(run.records("rundll32"), [])
        self.assertEqual(run.records("rustdesk"), [])
        self.assertIn("| interfaccia come amministratore | nessuna shell del desktop: pagina non aperta |",
                      wt.PF_LOG.read_text(encoding="utf-8"))

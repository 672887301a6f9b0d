"""The connect endpoint and workflow end to end: the real launcher under Wine, the mock
support service over real TLS and the RustDesk double as the managed copy."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import winetools as wt

COMPLETE = {"ok": True, "session_token": "SECRET-TOKEN-e2e", "rustdesk": {"host": "rd.example.test", "key": "KEY/e2e+="}}
INVALID = b'{"error":"inserisci un codice valido di 6 cifre"}\n'


class LauncherCase(unittest.TestCase):
    rustdesk_env: dict = {}
    # A class whose RustDesk must show its main window names a display for its launcher's desktop.
    display: int | None = None

    @classmethod
    def setUpClass(cls):
        wt.install_launcher()
        wt.install_rustdesk_double()
        env = {"KALMERA_TEST_LIFETIME_SECONDS": "900", **cls.rustdesk_env}
        launched = wt.launched(env) if cls.display is None else wt.launched_on_desktop(cls.__name__, cls.display, env)
        cls.launcher = cls.enterClassContext(launched)
        cls.address = cls.launcher.page_address()
        # The start's shortcut removal follows the page; the tests count only their own runs.
        wt.wait_for(lambda: cls.launcher.records("powershell"), 30, "the removal at start")

    @classmethod
    def tearDownClass(cls):
        # The RustDesk its connects started runs on after the launcher; a later class's
        # interface would find it running.
        cls.launcher.end_rustdesk()

    def setUp(self):
        self.mock = wt.Mock()
        wt.remove_config_targets()
        self.launcher.forget_runs()

    def connect(self, body: bytes, headers: dict | None = None, method: str = "POST"):
        return wt.post(self.address, "/connect", body, headers, method)


class Success(LauncherCase):
    rustdesk_env = {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "  555444333\r\n"}

    def test_code_to_running_rustdesk_and_report(self):
        self.mock.script({wt.AUTHORIZE: {"status": 200, "body": json.dumps(COMPLETE)},
                          wt.REPORT: {"status": 204, "body": ""}})
        status, headers, body = self.connect(b'{"code":"12-34 56"}', {"Content-Type": "application/json"})
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(body, b'{"message":"Assistenza pronta. ID remoto: 555444333. Il tecnico ha ricevuto '
                               b'automaticamente l\'ID.","ok":true}\n')

        authorize = self.mock.requests(wt.AUTHORIZE)
        self.assertEqual([r["body"] for r in authorize], ['{"code":"123456","tenant":"corvasi"}'])
        reports = self.mock.requests(wt.REPORT)
        self.assertEqual(len(reports), 1)
        self.assertEqual(reports[0]["headers"]["Authorization"], "Bearer SECRET-TOKEN-e2e")
        report = json.loads(reports[0]["body"])
        self.assertEqual(report["remote_id"], "555444333")
        self.assertEqual(report["support_code"], "123456")
        self.assertEqual(list(report), ["client_version", "hostname", "remote_id", "support_code"])

        self.assertEqual(wt.USER_CONFIG.read_bytes(), wt.config_content("rd.example.test", "KEY/e2e+="))
        self.assertFalse(any(t.exists() for t in wt.OTHER_CONFIGS))

        starts = self.launcher.records("rustdesk")
        self.assertEqual([r["args"] for r in starts], [[]])  # the managed copy, the packer, started once
        self.assertEqual(starts[0]["flags"] & 1, 0)  # not asked to hide its window
        # The ID came from the unpacked program that now runs, asked directly: RustDesk's pipe
        # answers only a client running from its own path.
        program = self.launcher.records("rustdesk-inner")
        self.assertEqual([(r["args"], r.get("loaded")) for r in program],
                         [([], "rd.example.test"), (["--get-id"], None)])
        self.assertEqual(program[1]["show"], 0)  # SW_HIDE
        self.assertTrue(wt.windows_process("running", program[0]["pid"], "rustdesk.exe"))
        # RustDesk's shortcuts are removed once, by a run begun with its start that the answer
        # does not wait for.
        shortcut_runs = wt.wait_for(lambda: self.launcher.records("powershell"), 30, "the shortcut removal")
        time.sleep(1)
        self.assertEqual(len(self.launcher.records("powershell")), 1, shortcut_runs)

    def test_refusal_shows_the_reason_and_touches_nothing(self):
        self.mock.script({wt.AUTHORIZE: {"status": 403, "body": '{"ok":false,"error":"Codice scaduto <&>"}'}})
        status, _, body = self.connect(b'{"code":"654321"}')
        self.assertEqual(status, 400)
        self.assertEqual(body, b'{"error":"Codice scaduto \\u003c\\u0026\\u003e"}\n')
        self.assertEqual(self.mock.requests(wt.REPORT), [])
        self.assertEqual(self.launcher.records("rustdesk"), [])
        self.assertFalse(wt.USER_CONFIG.exists())

    def test_only_the_page_the_launcher_opened_can_start_a_session(self):
        secret = wt.page_secret(self.address)
        self.assertRegex(secret, "^[0-9a-f]{32}$")  # 128 bits, in the fragment only
        self.mock.script({wt.AUTHORIZE: {"status": 200, "body": json.dumps(COMPLETE)}})
        other = ("0" if secret[0] != "0" else "1") + secret[1:]
        for name, presented in [("no secret", None), ("another secret", other), ("empty", ""),
                                ("the secret and more", secret + "0")]:
            with self.subTest(name):
                status, _, body = self.connect(b'{"code":"123456"}', {wt.PAGE_SECRET_HEADER: presented})
                self.assertEqual(status, 403)
                self.assertEqual(json.loads(body)["error"],
                                 "pagina non riconosciuta: riapri l'assistenza dall'icona sul Desktop")
        self.assertEqual(self.mock.requests(), [])
        self.assertEqual(self.launcher.records("rustdesk"), [])
        self.assertFalse(wt.USER_CONFIG.exists())
        # What a connect in progress is waiting for is the page's alone to ask.
        self.assertEqual(wt.post(self.address, "/connect/progress", None, method="GET")[2], b'{"progress":""}\n')
        self.assertEqual(wt.post(self.address, "/connect/progress", None, {wt.PAGE_SECRET_HEADER: None},
                                 method="GET")[0], 403)
        self.assertEqual(wt.post(self.address, "/connect/progress", b"", method="POST")[0], 405)
        # The page itself and its logo need no secret.
        self.assertEqual(wt.post(self.address, "/", None, {wt.PAGE_SECRET_HEADER: None}, method="GET")[0], 200)

    def test_endpoint_inputs(self):
        self.mock.script({wt.AUTHORIZE: {"status": 400, "body": '{"error":"rifiutato"}'}})
        refused = b'{"error":"rifiutato"}\n'
        long_object = b'{"pad":"' + b"x" * 4100 + b'","code":"123456"}'
        cases = [
            ("empty body", b"", INVALID, None),
            ("not json", b"code=123456", INVALID, None),
            ("blanks and dashes", b'{"code":"1 2-3 4-5 6"}', refused, "123456"),
            ("seven digits", b'{"code":"1234567"}', INVALID, None),
            ("full-width digits", '{"code":"１２３４５６"}'.encode(), INVALID, None),
            ("Code as key", b'{"Code":"222333"}', refused, "222333"),
            ("numeric code", b'{"code":123456}', INVALID, None),
            ("array", b'["123456"]', INVALID, None),
            ("brace past the limit", long_object, INVALID, None),
            ("trailing data ignored", b'{"code":"333444"} trailing {', refused, "333444"),
            ("other members ignored", b'{"x":[1,{"y":2}],"code":"444555"}', refused, "444555"),
        ]
        for name, body, expected, code in cases:
            with self.subTest(name):
                self.mock.reset()
                self.mock.script({wt.AUTHORIZE: {"status": 400, "body": '{"error":"rifiutato"}'}})
                status, headers, answer = self.connect(body)
                self.assertEqual(status, 400)
                self.assertEqual(headers["Content-Type"], "application/json")
                self.assertEqual(answer, expected)
                sent = [json.loads(r["body"])["code"] for r in self.mock.requests(wt.AUTHORIZE)]
                self.assertEqual(sent, [code] if code else [])

    def test_wrong_method_and_foreign_origin(self):
        status, headers, body = self.connect(None, method="GET")
        self.assertEqual((status, headers["Content-Type"], body), (405, "application/json", b""))
        port = wt.host_port(self.address)[1]
        for origin in ["http://evil.example", "null", f"http://127.0.0.1:{int(port) + 1}", f"https://127.0.0.1:{port}"]:
            with self.subTest(origin=origin):
                status, headers, body = self.connect(b'{"code":"123456"}', {"Origin": origin})
                self.assertEqual(status, 403)
                self.assertEqual(body, b'{"error":"origine non consentita"}\n')
        self.assertEqual(self.mock.requests(), [])
        self.mock.script({wt.AUTHORIZE: {"status": 400, "body": '{"error":"rifiutato"}'}})
        for origin in [f"http://127.0.0.1:{port}", f"http://localhost:{port}"]:
            status, _, body = self.connect(b'{"code":"123456"}', {"Origin": origin})
            self.assertEqual((status, body), (400, b'{"error":"rifiutato"}\n'))


class DirectRustDesk(LauncherCase):
    """A RustDesk found elsewhere, installed per user, that runs from where it lies and shows its
    main window, as RustDesk itself does."""
    rustdesk_env = {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "555444333\r\n", "KALMERA_DOUBLE_RUSTDESK_PACKED": "0",
                    "KALMERA_DOUBLE_RUSTDESK_WINDOW": "1"}
    display = 95
    FOLDER = wt.PREFIX / "drive_c" / "users" / wt.USER / "AppData" / "Local" / "Programs" / "RustDesk"

    def setUp(self):
        super().setUp()
        wt.remove_rustdesk()
        self.FOLDER.mkdir(parents=True, exist_ok=True)
        shutil.copy2(wt.DOUBLES / "rustdesk.exe", self.FOLDER / "rustdesk.exe")
        self.addCleanup(wt.install_rustdesk_double)
        self.addCleanup(shutil.rmtree, self.FOLDER, True)

    def test_id_reaches_the_page_and_the_report(self):
        self.mock.script({wt.AUTHORIZE: {"status": 200, "body": json.dumps(COMPLETE)},
                          wt.REPORT: {"status": 204, "body": ""}})
        status, _, body = self.connect(b'{"code":"123456"}')
        self.assertEqual((status, json.loads(body)["message"]),
                         (200, "Assistenza pronta. ID remoto: 555444333. Il tecnico ha ricevuto automaticamente l'ID."))
        self.assertEqual(json.loads(self.mock.requests(wt.REPORT)[0]["body"])["remote_id"], "555444333")
        self.assertEqual(self.launcher.records("rustdesk-inner"), [])


class NoId(LauncherCase):
    rustdesk_env = {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "not an id\r\n"}

    def test_report_with_empty_id_and_the_sentence_that_asks_for_it(self):
        self.mock.script({wt.AUTHORIZE: {"status": 200, "body": json.dumps(COMPLETE)},
                          wt.REPORT: {"status": 204, "body": ""}})
        status, _, body = self.connect(b'{"code":"111222"}')
        self.assertEqual(status, 200)
        # Nothing sends the ID later: the user is told where to find it.
        self.assertEqual(json.loads(body), {"message": "Assistenza avviata. Apri RustDesk e comunica al tecnico l'ID "
                                                       "che vedi.", "ok": True})
        reports = self.mock.requests(wt.REPORT)
        self.assertEqual(len(reports), 1)
        self.assertEqual(json.loads(reports[0]["body"])["remote_id"], "")
        # Asked again after each miss, at most six times and within the 5 s that an ID read after
        # the registration has: each run here takes 0.4 s, each pause 1 s.
        queries = [r for r in self.launcher.records("rustdesk-inner") if r["args"] == ["--get-id"]]
        self.assertIn(len(queries), range(3, 6))


class ReportNotDelivered(LauncherCase):
    rustdesk_env = {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "777888999\r\n"}

    def test_refused_or_dripping_report_asks_the_user_to_pass_the_id_on(self):
        cases = [
            ("refused", {"status": 500, "body": "down"}),
            ("redirected away", {"status": 302, "headers": {"Location": "http://localhost:47443/x"}}),
            # 32 KB at 300 bytes a second would take 107 s; the report's deadline is 12 s.
            ("dripping", {"status": 200, "size": 32000, "rate": 300}),
        ]
        for name, report in cases:
            with self.subTest(name):
                self.mock.reset()
                self.mock.script({wt.AUTHORIZE: {"status": 200, "body": json.dumps(COMPLETE)}, wt.REPORT: report})
                started = time.monotonic()
                status, _, body = self.connect(b'{"code":"111222"}')
                took = time.monotonic() - started
                self.assertEqual((status, json.loads(body)),
                                 (200, {"message": "Assistenza pronta. ID remoto: 777888999. Comunica questo ID al "
                                                   "tecnico.", "ok": True}))
                self.assertEqual(len(self.mock.requests(wt.REPORT)), 1)
                self.assertLess(took, 40)  # the drip is not read to its end


class SlowPowerShell(LauncherCase):
    rustdesk_env = {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "777888999\r\n",
                    "KALMERA_DOUBLE_POWERSHELL_START_DELAY_MS": "3000"}

    def test_rustdesk_starts_while_the_removal_runs_and_the_answer_waits_for_neither(self):
        self.mock.script({wt.AUTHORIZE: {"status": 200, "body": json.dumps(COMPLETE)},
                          wt.REPORT: {"status": 204, "body": ""}})
        status, _, body = self.connect(b'{"code":"123456"}')
        self.assertEqual(status, 200, body)
        self.assertEqual(len(self.mock.requests(wt.REPORT)), 1)
        # The doubles record a run when it begins, the PowerShell one after its 3 s start: the
        # technician had the ID and the page its answer before the removal ran.
        self.assertNotIn("POWERSHELL", [r["program"] for r in self.launcher.runs()])
        # It runs all the same, begun with RustDesk's start.
        wt.wait_for(lambda: self.launcher.records("powershell"), 30, "the shortcut removal")
        runs = [(r["program"], r["args"][:1]) for r in self.launcher.runs()]
        programs = [program for program, _ in runs]
        self.assertLess(runs.index(("RUSTDESK", [])), programs.index("POWERSHELL"), runs)
        self.assertEqual(wt.USER_CONFIG.read_bytes(), wt.config_content("rd.example.test", "KEY/e2e+="))


class FailuresInWordsTheCustomerUnderstands(LauncherCase):
    """What the page shows when the service cannot be reached or read: one Italian sentence,
    then the technical text for the technician; the service's own reasons unchanged."""
    AUTHORIZE_URL = "https://localhost:47443/api/public/remote-assistance/authorize?tenant=corvasi"

    def error_for(self, routes: dict, certificate: str | None = None) -> str:
        self.mock.script(routes, certificate)
        status, _, body = self.connect(b'{"code":"123456"}')
        self.assertEqual(status, 400, body)
        self.assertEqual(self.mock.requests(wt.REPORT), [])
        self.assertEqual(self.launcher.records("rustdesk"), [])
        return json.loads(body)["error"]

    def test_each_failure_leads_with_its_sentence(self):
        unreachable = "Il servizio di assistenza non è raggiungibile: controlla la connessione a Internet e riprova."
        # Wine reports a certificate out of its dates as a generic secure failure (12157), so its
        # sentence is the secure-connection one here; the date's own sentence is proven in the unit tests.
        secure = "Non è stato possibile stabilire una connessione sicura con il servizio di assistenza."
        cdn_page = ("<!DOCTYPE html><html><head><title>503 Service Temporarily Unavailable</title></head><body>"
                    "<center><h1>503 Service Temporarily Unavailable</h1></center></body></html>")
        cases = [
            ("the service drops the connection", {wt.AUTHORIZE: {"reset": True}}, None, unreachable,
             f"POST {self.AUTHORIZE_URL}: "),
            ("certificate expired", {wt.AUTHORIZE: {"status": 200, "body": "{}"}}, "expired", secure,
             f"POST {self.AUTHORIZE_URL}: "),
            ("certificate not yet valid", {wt.AUTHORIZE: {"status": 200, "body": "{}"}}, "future", secure,
             f"POST {self.AUTHORIZE_URL}: "),
            ("a CDN's 503 page", {wt.AUTHORIZE: {"status": 503, "body": cdn_page}}, None,
             "Il servizio di assistenza non è al momento disponibile (HTTP 503): riprova tra qualche minuto.",
             "HTTP 503: 503 Service Temporarily Unavailable 503 Service Temporarily Unavailable"),
        ]
        for name, routes, certificate, sentence, details in cases:
            with self.subTest(name):
                self.mock.reset()
                shown = self.error_for(routes, certificate)
                first, _, rest = shown.partition("\n")
                self.assertEqual(first, sentence)
                self.assertTrue(rest.startswith("Dettagli per il tecnico: " + details), rest)
                self.assertTrue(rest.endswith(" \u2014 Registro: " + wt.USER_LOG_WIN), rest)
                self.assertNotIn("<", shown)

    def test_the_services_own_reason_is_kept_word_for_word(self):
        reason = "Codice non valido o scaduto."
        self.assertEqual(self.error_for({wt.AUTHORIZE: {"status": 403, "body": json.dumps({"error": reason})}}),
                         reason)


class HostileAnswers(LauncherCase):
    rustdesk_env = {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "777888999\r\n"}

    def assert_nothing_done(self):
        self.assertEqual(self.mock.requests(wt.REPORT), [])
        self.assertEqual(self.launcher.records("rustdesk"), [])
        self.assertFalse(wt.USER_CONFIG.exists())

    def test_host_or_key_that_would_break_the_configuration_is_refused(self):
        injected_key = "K'\r\nallow-remote-config-modification = 'Y"
        for name, server in [("key", {"host": "rd.example.test", "key": injected_key}),
                             ("host", {"host": "rd.example.test\n", "key": "KEY"})]:
            with self.subTest(name):
                self.mock.reset()
                answer = {"ok": True, "session_token": "SECRET-TOKEN-e2e", "rustdesk": server}
                self.mock.script({wt.AUTHORIZE: {"status": 200, "body": json.dumps(answer)}})
                status, _, body = self.connect(b'{"code":"123456"}')
                self.assertEqual(status, 400)
                self.assertEqual(json.loads(body)["error"],
                                 "Il servizio di assistenza ha dato una risposta non valida: riprova tra qualche "
                                 "minuto.\nDettagli per il tecnico: risposta KALMERA non valida \u2014 Registro: " +
                                 wt.USER_LOG_WIN)
                self.assert_nothing_done()

    def test_dripping_authorization_ends_at_its_deadline(self):
        # 32 KB at 300 bytes a second would take 107 s; the authorization's deadline is 20 s.
        self.mock.script({wt.AUTHORIZE: {"status": 200, "size": 32000, "rate": 300}})
        started = time.monotonic()
        status, _, body = self.connect(b'{"code":"123456"}')
        self.assertLess(time.monotonic() - started, 40)
        self.assertEqual(status, 400)
        self.assertEqual(json.loads(body)["error"],
                         "Il servizio di assistenza non è raggiungibile: controlla la connessione a Internet e "
                         "riprova.\nDettagli per il tecnico: POST "
                         "https://localhost:47443/api/public/remote-assistance/authorize?tenant=corvasi: "
                         "timed out after 20 s \u2014 Registro: " + wt.USER_LOG_WIN)
        self.assert_nothing_done()


USER_CONFIG = wt.USER_CONFIG
USER_CONFIG_WIN = r"C:\users\%s\AppData\Roaming\RustDesk\config\RustDesk2.toml" % wt.USER
READY = "Assistenza pronta. ID remoto: 777888999. Il tecnico ha ricevuto automaticamente l'ID."


def on_server(host: str) -> dict:
    return {wt.AUTHORIZE: {"status": 200, "body": json.dumps({"ok": True, "session_token": "SECRET-TOKEN-e2e",
                                                              "rustdesk": {"host": host, "key": "KEY/e2e+="}})},
            wt.REPORT: {"status": 204, "body": ""}}


class RunningRustDeskCase(LauncherCase):
    """RustDesk as customers run it: one main process per session that reads its configuration
    once, at its start, and runs until it is ended."""
    rustdesk_env = {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "777888999\r\n"}

    def connect_to(self, host: str):
        self.mock.reset()
        self.mock.script(on_server(host))
        status, _, body = self.connect(b'{"code":"123456"}')
        return status, json.loads(body)

    def assert_refused_on_the_old_server(self, error: str):
        """A connect to a new server gets `error`: no report, and RustDesk's file still names the old server."""
        self.assertEqual(self.connect_to("new.example.test"), (400, {"error": error}))
        self.assertEqual(self.mock.requests(wt.REPORT), [])
        self.assertEqual(USER_CONFIG.read_bytes(), wt.config_content("old.example.test", "KEY/e2e+="))

    def running(self, record: dict) -> bool:
        return wt.windows_process("running", record["pid"], "rustdesk.exe")

    def hold_user_config(self, milliseconds: int) -> subprocess.Popen:
        """Holds RustDesk's own file open without sharing, as a scanner or a backup may."""
        return wt.hold_file(self, USER_CONFIG_WIN, milliseconds)


class RestartOnTheNewServer(RunningRustDeskCase):
    def test_an_instance_on_an_old_server_is_restarted_on_the_new_one(self):
        self.assertEqual(self.connect_to("old.example.test"), (200, {"message": READY, "ok": True}))
        old = self.launcher.rustdesk_main()
        self.assertEqual([r["loaded"] for r in old], ["old.example.test"])
        self.launcher.forget_runs()

        self.assertEqual(self.connect_to("new.example.test"), (200, {"message": READY, "ok": True}))
        self.assertFalse(self.running(old[0]))
        new = self.launcher.rustdesk_main()
        self.assertEqual([r["loaded"] for r in new], ["new.example.test"])
        self.assertTrue(self.running(new[0]))
        # No second start found the old window and copied its server back over the file.
        self.assertEqual([r for r in self.launcher.runs() if r.get("second")], [])
        time.sleep(5)
        self.assertEqual(USER_CONFIG.read_bytes(), wt.config_content("new.example.test", "KEY/e2e+="))
        self.assertEqual(len(self.mock.requests(wt.REPORT)), 1)

    def test_the_same_code_pressed_again_leaves_rustdesk_running(self):
        self.assertEqual(self.connect_to("same.example.test")[0], 200)
        first = self.launcher.rustdesk_main()
        self.launcher.forget_runs()
        self.assertEqual(self.connect_to("same.example.test"), (200, {"message": READY, "ok": True}))
        self.assertEqual(self.launcher.rustdesk_main(), [])  # nothing restarted
        self.assertTrue(self.running(first[0]))
        self.assertEqual(len(self.mock.requests(wt.REPORT)), 1)
        # Its window brought forward through the program that runs, never through the packer,
        # which would rewrite the files it runs from (after an update, a new release's).
        starts = [r["program"] for r in self.launcher.runs() if not r["args"]]
        self.assertEqual(starts, ["RUSTDESK-INNER"])

    def test_a_program_started_before_an_update_is_told_as_the_older_release(self):
        self.assertEqual(self.connect_to("same.example.test")[0], 200)
        # Setup replaced the managed copy with 1.4.9 while the unpacked program ran on.
        record = wt.INSTALL_DIR / "rustdesk-release.txt"
        self.addCleanup(record.unlink, missing_ok=True)
        self.addCleanup(wt.install_rustdesk_double)
        time.sleep(1)
        (wt.INSTALL_DIR / "rustdesk.exe").write_bytes((wt.DOUBLES / "rustdesk.exe").read_bytes() + b"\0" * 4096)
        record.write_bytes(b"tag=1.4.9\r\nasset=rustdesk-1.4.9-x86_64.exe\r\narchitecture=x86_64\r\nsha256=" +
                           b"0" * 64 + b"\r\nchecked=digest\r\n")
        logged = len(wt.USER_LOG.read_text(encoding="utf-8").splitlines())
        self.assertEqual(self.connect_to("same.example.test"), (200, {"message": READY, "ok": True}))
        steps = [line.split(" | ") for line in wt.USER_LOG.read_text(encoding="utf-8").splitlines()[logged:]]
        self.assertIn(["rilascio RustDesk", "in esecuzione un programma avviato prima dell'aggiornamento a 1.4.9: il "
                       "nuovo rilascio parte al prossimo riavvio di RustDesk"], [line[3:5] for line in steps])
        # The start that brought its window forward was the program that runs, and the log says so.
        started = [line[4] for line in steps if line[3] == "avvio RustDesk"]
        self.assertEqual(len(started), 1)
        self.assertTrue(started[0].endswith(r"AppData\Local\rustdesk\rustdesk.exe"), started)

    def test_rustdesks_own_rewrite_of_the_file_is_no_reason_to_restart(self):
        self.assertEqual(self.connect_to("same.example.test")[0], 200)
        first = self.launcher.rustdesk_main()
        self.launcher.forget_runs()
        # RustDesk stores its NAT type and its latency test's server, in its own quoting and line ends.
        USER_CONFIG.write_bytes(b'rendezvous_server = "rs-ny.rustdesk.com:21116"\nnat_type = 2\nserial = 0\n\n'
                                b'[options]\ncustom-rendezvous-server = "same.example.test"\n'
                                b'relay-server = "same.example.test"\nkey = "KEY/e2e+="\n')
        self.assertEqual(self.connect_to("same.example.test"), (200, {"message": READY, "ok": True}))
        self.assertEqual(self.launcher.rustdesk_main(), [])  # nothing restarted
        self.assertTrue(self.running(first[0]))

    def test_a_file_held_for_four_seconds_is_waited_out(self):
        self.assertEqual(self.connect_to("old.example.test")[0], 200)
        holder = self.hold_user_config(4000)
        self.assertEqual(self.connect_to("held.example.test"), (200, {"message": READY, "ok": True}))
        self.assertEqual(holder.wait(timeout=30), 0)
        self.assertEqual(USER_CONFIG.read_bytes(), wt.config_content("held.example.test", "KEY/e2e+="))
        self.assertEqual([r["loaded"] for r in self.launcher.rustdesk_main()][-1], "held.example.test")

    def test_a_file_held_past_the_retry_keeps_the_old_one_and_sends_no_report(self):
        self.assertEqual(self.connect_to("old.example.test")[0], 200)
        self.launcher.forget_runs()
        holder = self.hold_user_config(15000)
        status, answer = self.connect_to("new.example.test")
        self.assertEqual(status, 400)
        # The sentence first; Windows' own reason, naming the file, in the details for the technician.
        first, _, details = answer["error"].partition("\n")
        self.assertEqual(first, "impossibile salvare la configurazione del servizio remoto")
        self.assertRegex(details, r"^Dettagli per il tecnico: rename .*RustDesk2\.toml: .+ \u2014 Registro: " +
                         re.escape(wt.USER_LOG_WIN) + "$")
        self.assertIsNone(holder.poll(), "the file was let go before the connect ended")
        self.assertEqual(self.mock.requests(wt.REPORT), [])
        holder.kill()
        holder.wait()
        self.assertEqual(USER_CONFIG.read_bytes(), wt.config_content("old.example.test", "KEY/e2e+="))
        # RustDesk was started again, on the old file.
        restarted = wt.wait_for(self.launcher.rustdesk_main, 20, "RustDesk to start again")
        self.assertEqual([r["loaded"] for r in restarted], ["old.example.test"])
        self.assertTrue(self.running(restarted[0]))


class SlowFirstUnpack(RunningRustDeskCase):
    """The first start after setup on a slow PC: the packer unpacks for seconds, and a second
    packer started meanwhile would delete the folder under it, as RustDesk's does."""
    rustdesk_env = {**RunningRustDeskCase.rustdesk_env, "KALMERA_DOUBLE_RUSTDESK_UNPACK_MS": "6000"}
    UNPACKED = wt.PREFIX / "drive_c" / "users" / wt.USER / "AppData" / "Local" / "rustdesk"

    def test_the_session_waits_for_the_packer_and_asks_the_program_it_started(self):
        self.launcher.end_rustdesk()
        shutil.rmtree(self.UNPACKED, ignore_errors=True)
        self.assertEqual(self.connect_to("first.example.test"), (200, {"message": READY, "ok": True}))
        # One packer run, no second one asked for the ID; the program it unpacked runs on the
        # new server and was asked directly.
        self.assertEqual([r["args"] for r in self.launcher.records("rustdesk")], [[]])
        main = self.launcher.rustdesk_main()
        self.assertEqual([r["loaded"] for r in main], ["first.example.test"])
        self.assertTrue(self.running(main[0]))
        self.assertEqual([r["args"] for r in self.launcher.records("rustdesk-inner")], [[], ["--get-id"]])
        self.assertTrue((self.UNPACKED / "meta.toml").exists())

    def test_after_an_update_the_next_restart_waits_for_the_new_release_to_unpack(self):
        self.assertEqual(self.connect_to("before.example.test")[0], 200)
        stamp = (self.UNPACKED / "meta.toml").read_bytes()
        # Setup put another release in the managed copy while RustDesk ran from its unpacked folder:
        # another stamp, which the packer's next start unpacks anew.
        self.addCleanup(wt.install_rustdesk_double)
        (wt.INSTALL_DIR / "rustdesk.exe").write_bytes((wt.DOUBLES / "rustdesk.exe").read_bytes() + b"\0" * 4096)
        self.launcher.forget_runs()
        self.assertEqual(self.connect_to("after.example.test"), (200, {"message": READY, "ok": True}))
        self.assertNotEqual((self.UNPACKED / "meta.toml").read_bytes(), stamp)
        main = self.launcher.rustdesk_main()
        self.assertEqual([r["loaded"] for r in main], ["after.example.test"])
        self.assertTrue(self.running(main[0]))
        self.assertEqual([r["args"] for r in self.launcher.records("rustdesk")], [[]])


class WarmUpAtTheInterfacesStart(unittest.TestCase):
    """The first start after setup unpacks for seconds (5 s here, as on a real PC): the interface
    does it while the user reads the page, so the first connect does not wait for it."""
    UNPACKED = wt.PREFIX / "drive_c" / "users" / wt.USER / "AppData" / "Local" / "rustdesk"

    def test_the_first_connect_finds_the_unpack_done_and_a_second_start_adds_no_packer(self):
        wt.install_launcher()
        wt.install_rustdesk_double()
        shutil.rmtree(self.UNPACKED, ignore_errors=True)
        wt.remove_config_targets()
        mock = wt.Mock()
        env = {"KALMERA_TEST_LIFETIME_SECONDS": "120", "KALMERA_DOUBLE_RUSTDESK_UNPACK_MS": "5000",
               "KALMERA_DOUBLE_RUSTDESK_STDOUT": "777888999\r\n"}
        with wt.launched(env) as launcher:
            address = launcher.page_address()
            warming = wt.wait_for(lambda: [r for r in launcher.records("rustdesk") if r["args"] == ["--version"]],
                                  30, "the warm-up's packer")
            # The desktop icon clicked again during the warm-up: the same page, no second packer.
            with wt.launched(env) as second:
                self.assertEqual(second.wait(timeout=60), 0)
            # The unpack has ended once the program it wrote runs.
            wt.wait_for(lambda: [r for r in launcher.records("rustdesk-inner") if r["args"] == ["--version"]],
                        30, "the unpacked program's --version")
            self.assertEqual(len(warming), 1)
            self.assertEqual([r["args"] for r in launcher.records("rustdesk")], [["--version"]])
            unpacked_at = (self.UNPACKED / "meta.toml").stat().st_mtime_ns
            mock.script(on_server("first.example.test"))
            status, _, body = wt.post(address, "/connect", b'{"code":"123456"}')
            self.assertEqual((status, json.loads(body)), (200, {"message": READY, "ok": True}))
            # The connect's packer found the unpack done and wrote nothing: no wait for it.
            self.assertEqual((self.UNPACKED / "meta.toml").stat().st_mtime_ns, unpacked_at)
            self.assertEqual([r["args"] for r in launcher.records("rustdesk")], [["--version"], []])
            launcher.end_rustdesk()


class CodecCheckAfterTheStart(RunningRustDeskCase):
    """RustDesk checks the hardware codecs in a helper of its own image for up to 30 s after a
    start: a second code within that time is no session in progress."""
    rustdesk_env = {**RunningRustDeskCase.rustdesk_env, "KALMERA_DOUBLE_RUSTDESK_HWCODEC_MS": "20000"}

    def test_a_second_code_restarts_rustdesk_on_the_new_server(self):
        self.assertEqual(self.connect_to("old.example.test")[0], 200)
        old = self.launcher.rustdesk_main()
        self.launcher.forget_runs()
        self.assertEqual(self.connect_to("new.example.test"), (200, {"message": READY, "ok": True}))
        self.assertFalse(self.running(old[0]))
        self.assertEqual([r["loaded"] for r in self.launcher.rustdesk_main()], ["new.example.test"])


class IncomingSessionOpen(RunningRustDeskCase):
    rustdesk_env = {**RunningRustDeskCase.rustdesk_env, "KALMERA_DOUBLE_RUSTDESK_SESSION": "1"}

    def test_a_session_in_progress_is_not_ended(self):
        self.assertEqual(self.connect_to("old.example.test")[0], 200)
        main = self.launcher.rustdesk_main()
        self.assert_refused_on_the_old_server("È in corso una sessione RustDesk: chiudila e premi di nuovo Collegati.")
        self.assertTrue(self.running(main[0]))


class RustDeskThatCannotBeEnded(RunningRustDeskCase):
    """Its access list refuses to let it be ended, as an elevated RustDesk's would."""
    rustdesk_env = {**RunningRustDeskCase.rustdesk_env, "KALMERA_DOUBLE_RUSTDESK_PROTECTED_MS": "15000"}

    def test_the_user_is_asked_to_close_it(self):
        self.assertEqual(self.connect_to("old.example.test")[0], 200)
        main = self.launcher.rustdesk_main()
        self.assert_refused_on_the_old_server(
            "RustDesk è già aperto e non è stato possibile chiuderlo: chiudi RustDesk e riprova.")
        # It ends by itself; later tests must not find its window.
        wt.wait_for(lambda: not self.running(main[0]), 30, "the protected RustDesk to end")


class AnotherRustDeskWindow(RunningRustDeskCase):
    def test_a_start_that_gives_way_to_another_window_is_told(self):
        other = wt.temporary_folder(self) / "rustdesk.exe"
        shutil.copy2(wt.DOUBLES / "rustdesk.exe", other)
        env = {**os.environ, "KALMERA_DOUBLE_LOG": wt.win_path(other.parent / "log")}
        window = subprocess.Popen(["wine", wt.win_path(other)], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(window.wait)
        self.addCleanup(window.kill)
        wt.wait_for(lambda: (other.parent / "log").exists(), 20, "the other RustDesk")
        status, answer = self.connect_to("new.example.test")
        self.assertEqual(status, 400)
        first, _, details = answer["error"].partition("\n")
        self.assertEqual(first, "RustDesk non si è avviato: chiudi ogni finestra di RustDesk e riprova.")
        # It gave way before or after the packer that started it ended.
        self.assertTrue(details.startswith("Dettagli per il tecnico: il programma di RustDesk è terminato "), details)
        self.assertEqual(self.mock.requests(wt.REPORT), [])
        self.assertEqual([r.get("second") for r in self.launcher.records("rustdesk-inner")], [True])


class AnotherInstallationsWindow(unittest.TestCase):
    """RustDesk's real main window, of another installation, open in the session: a start of the
    managed copy would only bring it forward, so nothing is started and nothing of it is ended."""

    def test_nothing_is_started_and_the_user_is_told(self):
        wt.install_launcher()
        wt.install_rustdesk_double()
        mock = wt.Mock()
        mock.script(on_server("new.example.test"))
        display = wt.VirtualDisplay(94)
        self.addCleanup(display.stop)
        desktop = wt.desktop("altro")
        other = wt.temporary_folder(self) / "RustDesk" / "rustdesk.exe"
        other.parent.mkdir()
        shutil.copy2(wt.DOUBLES / "rustdesk.exe", other)
        log = other.parent / "log"
        window = subprocess.Popen(["wine", "explorer", desktop, wt.win_path(other)],
                                  env={**os.environ, "DISPLAY": display.name, "KALMERA_DOUBLE_LOG": wt.win_path(log),
                                       "KALMERA_DOUBLE_RUSTDESK_WINDOW": "1"},
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The desktop goes by itself once nothing runs on it: Wine would keep a killed desktop's
        # shell registered for the next desktop to find dead.
        def desktop_gone():
            try:
                window.wait(timeout=30)
            except subprocess.TimeoutExpired:
                window.kill()
                window.wait()

        self.addCleanup(desktop_gone)
        main = wt.wait_for(lambda: wt.read_log(log), 30, "the other RustDesk")[0]
        self.addCleanup(wt.windows_process, "end", main["pid"], "rustdesk.exe")
        time.sleep(1)  # its window is up by then
        with wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "120", "DISPLAY": display.name}, "explorer",
                         (desktop, wt.INSTALLED_EXE_WIN, "--open")) as launcher:
            status, _, body = wt.post(launcher.page_address(), "/connect", b'{"code":"123456"}')
            self.assertEqual((status, json.loads(body)),
                             (400, {"error": "RustDesk è già aperto da un'altra installazione: chiudilo e premi di "
                                             "nuovo Collegati."}))
            # Nothing started by the connect; the interface's warm-up only unpacks and asks the version.
            self.assertEqual([r for r in launcher.records("rustdesk") if r["args"] != ["--version"]], [])
            launcher.end_started_launchers()
        self.assertEqual(mock.requests(wt.REPORT), [])
        self.assertTrue(wt.windows_process("running", main["pid"], "rustdesk.exe"))


class InstalledRustDesk(RunningRustDeskCase):
    """RustDesk installed with its Windows service running, as its owner set it up."""
    rustdesk_env = {**RunningRustDeskCase.rustdesk_env, "KALMERA_DOUBLE_RUSTDESK_PACKED": "0"}
    FOLDER = wt.PREFIX / "drive_c" / "Program Files" / "RustDesk"

    def sc(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run(["wine", "sc", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace")

    def setUp(self):
        super().setUp()
        self.FOLDER.mkdir(parents=True, exist_ok=True)
        shutil.copy2(wt.DOUBLES / "rustdesk.exe", self.FOLDER / "rustdesk.exe")
        created = self.sc("create", "RustDesk", "binPath=", '"C:\\Program Files\\RustDesk\\rustdesk.exe" --service')
        self.assertEqual(created.returncode, 0, created.stdout + created.stderr)
        self.addCleanup(shutil.rmtree, self.FOLDER, True)
        self.addCleanup(self.sc, "delete", "RustDesk")
        self.addCleanup(self.sc, "stop", "RustDesk")
        self.sc("start", "RustDesk")
        wt.wait_for(lambda: "RUNNING" in self.sc("query", "RustDesk").stdout, 20, "the RustDesk service")

    def test_its_id_is_told_and_nothing_of_it_is_changed(self):
        self.assertEqual(self.connect_to("firm.example.test"),
                         (200, {"message": "RustDesk è già installato su questo computer con la propria "
                                           "configurazione. Comunica al tecnico questo ID: 777888999.", "ok": True}))
        self.assertEqual(self.mock.requests(wt.REPORT), [])
        self.assertEqual(len(self.mock.requests(wt.AUTHORIZE)), 1)
        self.assertFalse(any(t.exists() for t in [wt.USER_CONFIG, *wt.OTHER_CONFIGS]))
        runs = self.launcher.records("rustdesk")
        self.assertEqual([r["args"] for r in runs], [["--get-id"]])  # the managed copy was never started
        self.assertIn("Program Files\\RustDesk\\rustdesk.exe", runs[0]["command_line"])


class RemovalAfterSession(RunningRustDeskCase):
    def test_the_removal_ends_the_rustdesk_the_launcher_started(self):
        self.assertEqual(self.connect_to("firm.example.test")[0], 200)
        main = self.launcher.rustdesk_main()
        self.assertTrue(self.running(main[0]))
        # The page is closed first; only RustDesk keeps running, as after a real session.
        self.launcher.process.kill()
        self.launcher.process.wait()
        with tempfile.TemporaryDirectory() as folder:
            removal = wt.Run(wt.INSTALLED_EXE_WIN, ["--uninstall", "--quiet"], pathlib.Path(folder),
                             doubles=["powershell", "rundll32"])
            self.assertEqual(removal.wait(timeout=120), 0)
        self.assertFalse(self.running(main[0]))
        wt.wait_for(lambda: not wt.INSTALL_DIR.exists(), 60, "the install folder to go")


def loop_devices_missing() -> str:
    """Why a loop-mounted file system cannot be made here, or the empty text."""
    if os.geteuid() != 0:
        return "mounting a file system needs root"
    if not os.path.exists("/dev/loop-control"):
        return "this machine has no loop devices"
    return ""


@unittest.skipIf(loop_devices_missing(), loop_devices_missing())
class FullDisk(LauncherCase):
    """RustDesk's configuration on a full disk: a small ext2 file system with 1 KiB blocks and no
    reserved blocks, mounted over the user's configuration folder and filled up."""
    rustdesk_env = {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "777888999\r\n"}

    def setUp(self):
        super().setUp()
        self.folder = wt.USER_CONFIG.parent
        self.folder.mkdir(parents=True, exist_ok=True)
        # A run stopped midway may have left its file system mounted there.
        while os.path.ismount(self.folder):
            subprocess.run(["umount", "-l", str(self.folder)], check=True)
        self.image = tempfile.NamedTemporaryFile(suffix=".ext2")
        subprocess.run(["mkfs.ext2", "-q", "-F", "-b", "1024", "-m", "0", self.image.name, "256"], check=True)
        subprocess.run(["mount", "-o", "loop", self.image.name, str(self.folder)], check=True)
        self.addCleanup(self.image.close)
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.folder)], check=False)

    def test_a_larger_configuration_leaves_the_old_file_whole(self):
        old = wt.config_content("rd.example.test", "KEY")
        wt.USER_CONFIG.write_bytes(old)
        with open(self.folder / "filler", "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"\0" * 1024)
            except OSError:
                pass  # full
        long_key = "K" * 1024
        answer = {"ok": True, "session_token": "SECRET-TOKEN-e2e", "rustdesk": {"host": "rd.example.test", "key": long_key}}
        self.mock.script({wt.AUTHORIZE: {"status": 200, "body": json.dumps(answer)}, wt.REPORT: {"status": 204, "body": ""}})
        status, _, body = self.connect(b'{"code":"123456"}')
        # The file RustDesk reads cannot take the new server: no session is announced on the old one.
        self.assertEqual(status, 400, body)
        self.assertIn("impossibile salvare la configurazione del servizio remoto", json.loads(body)["error"])
        self.assertEqual(wt.USER_CONFIG.read_bytes(), old)
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ["RustDesk2.toml", "filler", "lost+found"],
                         [(p.name, p.stat().st_size) for p in self.folder.iterdir()])
        self.assertEqual(self.mock.requests(wt.REPORT), [])


class NoRustDesk(unittest.TestCase):
    def test_reinstall_sentence_and_no_request(self):
        wt.install_launcher()
        wt.remove_rustdesk()
        mock = wt.Mock()
        # No managed copy, none on the search path, none under Program Files.
        with wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "120"}, doubles=["rundll32", "powershell"]) as launcher:
            status, _, body = wt.post(launcher.page_address(), "/connect", b'{"code":"123456"}')
        self.assertEqual(status, 400)
        self.assertEqual(json.loads(body),
                         {"error": "componente di assistenza non disponibile: reinstalla KALMERA Assistenza Remota"})
        self.assertEqual(mock.requests(), [])


if __name__ == "__main__":
    unittest.main()

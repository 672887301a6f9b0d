"""The support service reached through a real proxy: Debian's tinyproxy, started on loopback by
the test, carries the launcher's HTTPS requests in CONNECT tunnels, with and without basic
authentication, as the proxy variables of curl and other HTTPS clients ask."""
import json
import pathlib
import shutil
import socket
import subprocess
import tempfile
import unittest

import winetools as wt

USER, PASSWORD = "kalmera", "p-a_s.s"
# The password percent-encoded, as a proxy address may carry it: only decoding lets it in.
ENCODED_PASSWORD = "p-a_s%2Es"
COMPLETE = {"ok": True, "session_token": "SECRET-TOKEN-proxy", "rustdesk": {"host": "rd.example.test", "key": "KEY"}}
READY = "Assistenza pronta. ID remoto: 777888999. Il tecnico ha ricevuto automaticamente l'ID."


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TinyProxy:
    """tinyproxy on loopback in the foreground; its log lists every CONNECT it was asked for."""

    def __init__(self, folder: pathlib.Path, basic_auth: bool):
        self.port = free_port()
        self.log = folder / "tinyproxy.log"
        config = folder / "tinyproxy.conf"
        config.write_text(
            f'Port {self.port}\nListen 127.0.0.1\nTimeout 30\nLogFile "{self.log}"\nLogLevel Connect\n'
            "MaxClients 20\nAllow 127.0.0.1\n" + (f"BasicAuth {USER} {PASSWORD}\n" if basic_auth else ""),
            encoding="utf-8")
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", str(config)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wt.wait_for(self.accepts, 10, "tinyproxy to listen")

    def accepts(self) -> bool:
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def tunnels(self) -> list[str]:
        text = self.log.read_text(encoding="utf-8", errors="replace") if self.log.exists() else ""
        return [line.split("): ", 1)[1] for line in text.splitlines() if "Request (file descriptor" in line]

    def stop(self):
        self.process.kill()
        self.process.wait()


@unittest.skipUnless(shutil.which("tinyproxy"), "tinyproxy is not installed (scripts/bootstrap installs it)")
class ThroughAProxy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wt.install_launcher()
        wt.install_rustdesk_double()
        cls.folder = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.folder.name)
        (root / "open").mkdir()
        (root / "auth").mkdir()
        cls.open_proxy = TinyProxy(root / "open", basic_auth=False)
        cls.auth_proxy = TinyProxy(root / "auth", basic_auth=True)

    @classmethod
    def tearDownClass(cls):
        cls.open_proxy.stop()
        cls.auth_proxy.stop()
        cls.folder.cleanup()

    def connect_with(self, proxy_env: dict) -> tuple[int, dict, list]:
        """One launcher with these variables, one connect with an accepted code: the answer and
        what reached the service."""
        mock = wt.Mock()
        mock.script({wt.AUTHORIZE: {"status": 200, "body": json.dumps(COMPLETE)}, wt.REPORT: {"status": 204, "body": ""}})
        # RustDesk registers anew, as on a PC where it never ran: the service's example host has no
        # address here that the launcher could ask whether a known ID is online.
        wt.remove_config_targets()
        env = {"KALMERA_TEST_LIFETIME_SECONDS": "300", "KALMERA_DOUBLE_RUSTDESK_STDOUT": "777888999\r\n", **proxy_env}
        with wt.launched(env) as launcher:
            status, _, body = wt.post(launcher.page_address(), "/connect", b'{"code":"123456"}')
        return status, json.loads(body), mock.requests()

    def test_the_proxy_variables(self):
        direct = f"http://127.0.0.1:{self.open_proxy.port}"
        cases = [
            ("HTTPS_PROXY", {"HTTPS_PROXY": direct + "/"}, True),
            ("HTTP_PROXY alone", {"HTTP_PROXY": direct}, True),
            ("NO_PROXY bypasses it", {"HTTPS_PROXY": direct, "NO_PROXY": "localhost"}, False),
        ]
        for name, env, tunnelled in cases:
            with self.subTest(name):
                before = len(self.open_proxy.tunnels())
                status, answer, requests = self.connect_with(env)
                self.assertEqual((status, answer), (200, {"message": READY, "ok": True}))
                self.assertEqual([r["path"] for r in requests], [wt.AUTHORIZE, wt.REPORT])
                # Wine keeps a tunnel open for the next request to the same host, so count at least one.
                tunnels = self.open_proxy.tunnels()[before:]
                self.assertEqual(bool(tunnels), tunnelled, tunnels)
                self.assertTrue(all(t.startswith("CONNECT localhost:47443 ") for t in tunnels), tunnels)

    def test_credentials_reach_the_proxy_apart_and_no_text(self):
        """The proxy is asked by host and port alone: with the credentials in the name, WinHTTP
        failed at once and the proxy never heard of the request. Wine 8's WinHTTP sends no
        credentials on its CONNECT and does not surface the proxy's 407 (it goes on to the TLS
        handshake), so under Wine the tunnel stays shut even with the right password; Windows
        answers the 407 with them."""
        for name, secret in [("right password", ENCODED_PASSWORD), ("wrong password", "sbagliata-segreta")]:
            with self.subTest(name):
                before = len(self.auth_proxy.tunnels())
                address = f"http://{USER}:{secret}@127.0.0.1:{self.auth_proxy.port}"
                status, answer, requests = self.connect_with({"HTTPS_PROXY": address})
                self.assertEqual(self.auth_proxy.tunnels()[before:][:1], ["CONNECT localhost:47443 HTTP/1.1"])
                self.assertEqual((status, list(answer)), (400, ["error"]))
                # Which sentence leads is Wine's doing here; the details name the request alone.
                self.assertIn("\nDettagli per il tecnico: POST https://localhost:47443/api/public/remote-assistance/"
                              "authorize?tenant=corvasi: ", answer["error"])
                for text in (secret, PASSWORD, USER):
                    self.assertNotIn(text, answer["error"])
                self.assertEqual(requests, [])


if __name__ == "__main__":
    unittest.main()

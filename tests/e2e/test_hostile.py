"""Hostile input, slow and idle clients, load and concurrent connects against the real
launcher under Wine; the server must answer each case exactly and stay up throughout."""
import concurrent.futures
import http.client
import json
import pathlib
import socket
import threading
import time
import unittest

import winetools as wt

INVALID = b'{"error":"inserisci un codice valido di 6 cifre"}\n'
REFUSED = b'{"error":"rifiutato"}\n'


def padded_object(total: int, code: str = "123456") -> bytes:
    """A JSON object of exactly `total` bytes whose closing brace is its last byte."""
    head = b'{"code":"' + code.encode() + b'","pad":"'
    return head + b"x" * (total - len(head) - 2) + b'"}'


# (name, method, body, expected status, expected body, code the service must have seen)
CORPUS = [
    ("GET", "GET", None, 405, b"", None),
    ("HEAD", "HEAD", None, 405, b"", None),
    ("PUT", "PUT", b'{"code":"123456"}', 405, b"", None),
    ("DELETE", "DELETE", None, 405, b"", None),
    ("PATCH", "PATCH", b'{"code":"123456"}', 405, b"", None),
    ("OPTIONS", "OPTIONS", None, 405, b"", None),
    ("lower-case post", "post", b'{"code":"123456"}', 405, b"", None),
    ("mixed-case post", "Post", b'{"code":"123456"}', 405, b"", None),
    ("empty body", "POST", b"", 400, INVALID, None),
    ("lone brace", "POST", b"{", 400, INVALID, None),
    ("closing brace", "POST", b"}", 400, INVALID, None),
    ("null", "POST", b"null", 400, INVALID, None),
    ("true", "POST", b"true", 400, INVALID, None),
    ("number", "POST", b"123456", 400, INVALID, None),
    ("string", "POST", b'"123456"', 400, INVALID, None),
    ("empty array", "POST", b"[]", 400, INVALID, None),
    ("array", "POST", b'["123456"]', 400, INVALID, None),
    ("empty object", "POST", b"{}", 400, INVALID, None),
    ("other member only", "POST", b'{"extra":"123456"}', 400, INVALID, None),
    ("numeric code", "POST", b'{"code":123456}', 400, INVALID, None),
    ("null code", "POST", b'{"code":null}', 400, INVALID, None),
    ("boolean code", "POST", b'{"code":true}', 400, INVALID, None),
    ("array code", "POST", b'{"code":["123","456"]}', 400, INVALID, None),
    ("object code", "POST", b'{"code":{"v":"123456"}}', 400, INVALID, None),
    ("empty code", "POST", b'{"code":""}', 400, INVALID, None),
    ("five digits", "POST", b'{"code":"12345"}', 400, INVALID, None),
    ("seven digits", "POST", b'{"code":"1234567"}', 400, INVALID, None),
    ("markup", "POST", b'{"code":"<script>"}', 400, INVALID, None),
    ("float text", "POST", b'{"code":"-12345.6e7"}', 400, INVALID, None),
    ("huge exponent", "POST", b'{"code":1e999999}', 400, INVALID, None),
    ("six digits", "POST", b'{"code":"123456"}', 400, REFUSED, "123456"),
    ("blanks inside", "POST", b'{"code":"12 34 56"}', 400, REFUSED, "123456"),
    ("letters around", "POST", b'{"code":"abc123def456"}', 400, REFUSED, "123456"),
    ("plus sign", "POST", b'{"code":"+123456"}', 400, REFUSED, "123456"),
    ("escaped digits", "POST", b'{"code":"\\u0031\\u0032\\u0033\\u0034\\u0035\\u0036"}', 400, REFUSED, "123456"),
    ("arabic-indic digits", "POST", '{"code":"١٢٣٤٥٦"}'.encode(), 400, INVALID, None),
    ("full-width digits", "POST", '{"code":"１２３４５６"}'.encode(), 400, INVALID, None),
    ("escaped NUL among five", "POST", b'{"code":"12345\\u0000"}', 400, INVALID, None),
    ("escaped NUL after six", "POST", b'{"code":"123456\\u0000"}', 400, REFUSED, "123456"),
    ("raw NUL after the value", "POST", b'{"code":"123456"}\x00', 400, REFUSED, "123456"),
    ("raw NUL before the value", "POST", b'\x00{"code":"123456"}', 400, INVALID, None),
    ("raw line break in string", "POST", b'{"code":"123\n456"}', 400, INVALID, None),
    ("Code", "POST", b'{"Code":"123456"}', 400, REFUSED, "123456"),
    ("CODE", "POST", b'{"CODE":"123456"}', 400, REFUSED, "123456"),
    ("cOdE", "POST", b'{"cOdE":"123456"}', 400, REFUSED, "123456"),
    ("key with blank", "POST", b'{"code ":"123456"}', 400, INVALID, None),
    ("longer key", "POST", b'{"codes":"123456"}', 400, INVALID, None),
    ("exact key wins over other case", "POST", b'{"Code":"111111","code":"222222"}', 400, REFUSED, "222222"),
    ("several values", "POST", b'{"code":"123456"} {"code":"654321"}', 400, REFUSED, "123456"),
    ("trailing garbage", "POST", b'{"code":"123456"}garbage', 400, REFUSED, "123456"),
    ("unterminated", "POST", b'{"code":"123456"', 400, INVALID, None),
    ("leading white space", "POST", b' \r\n\t{"code":"123456"}', 400, REFUSED, "123456"),
    ("nested extras", "POST", b'{"x":[1,{"y":[null,{}]}],"code":"123456"}', 400, REFUSED, "123456"),
    ("deep array", "POST", b"[" * 20000 + b"]" * 20000, 400, INVALID, None),
    ("deep object", "POST", b'{"a":' * 5000 + b"1" + b"}" * 5000, 400, INVALID, None),
    ("object of exactly 4096 bytes", "POST", padded_object(4096), 400, REFUSED, "123456"),
    ("object of 4097 bytes", "POST", padded_object(4097), 400, INVALID, None),
    ("invalid UTF-8 in the code", "POST", b'{"code":"123456\xff\xfe"}', 400, REFUSED, "123456"),
    ("invalid UTF-8 before the value", "POST", b'\xff\xfe{"code":"123456"}', 400, INVALID, None),
    ("byte-order mark", "POST", b'\xef\xbb\xbf{"code":"123456"}', 400, INVALID, None),
]


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wt.install_launcher()
        wt.install_rustdesk_double()
        cls.launcher = cls.enterClassContext(wt.launched({
            "KALMERA_TEST_LIFETIME_SECONDS": "900", "KALMERA_TEST_KEEPALIVE_SECONDS": "6",
            "KALMERA_TEST_STALL_SECONDS": "4", "KALMERA_TEST_BODY_SECONDS": "12",
            "KALMERA_DOUBLE_RUSTDESK_STDOUT": "700800900\r\n"}))
        cls.address = cls.launcher.page_address()
        cls.host, cls.port = wt.host_port(cls.address)
        # What the page sends with every /connect; a raw request that means to reach the workflow carries it.
        cls.secret = b"%s: %s\r\n" % (wt.PAGE_SECRET_HEADER.encode(), wt.page_secret(cls.address).encode())

    def setUp(self):
        self.mock = wt.Mock()

    def assert_page_answers(self):
        status, _, body = wt.post(self.address, "/", None, method="GET", timeout=30)
        self.assertEqual(status, 200)
        self.assertIn(b"KALMERA Assistenza Remota 1.2", body)

    def test_connect_corpus(self):
        self.assertGreaterEqual(len(CORPUS), 50)
        for name, method, body, status, expected, code in CORPUS:
            with self.subTest(name):
                self.mock.reset()
                self.mock.script({wt.AUTHORIZE: {"status": 400, "body": '{"error":"rifiutato"}'}})
                got_status, headers, got_body = wt.post(self.address, "/connect", body, method=method, timeout=60)
                self.assertEqual(got_status, status)
                self.assertEqual(headers.get("Content-Type"), "application/json")
                self.assertEqual(got_body, expected)
                sent = [json.loads(r["body"])["code"] for r in self.mock.requests(wt.AUTHORIZE)]
                self.assertEqual(sent, [code] if code else [])
        self.assert_page_answers()

    def test_chunked_body(self):
        self.mock.script({wt.AUTHORIZE: {"status": 400, "body": '{"error":"rifiutato"}'}})
        with socket.create_connection((self.host, self.port), timeout=30) as s:
            s.sendall(b"POST /connect HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sTransfer-Encoding: chunked\r\n\r\n"
                      b"9\r\n{\"code\":\"\r\n8\r\n123456\"}\r\n0\r\n\r\n" % (self.port, self.secret))
            answer = s.recv(4096)
        self.assertIn(b"400 Bad Request", answer.split(b"\r\n")[0])
        self.assertTrue(answer.endswith(REFUSED))

    def raw(self, data: bytes, timeout: float = 30) -> bytes:
        """Sends `data` as it is and returns all the server answers until it closes."""
        with socket.create_connection((self.host, self.port), timeout=timeout) as s:
            s.sendall(data)
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
        return answer

    def test_large_headers_up_to_64_kib_and_431_beyond(self):
        cookie = "c=" + "x" * 60000
        status, _, body = wt.post(self.address, "/", None, {"Cookie": cookie}, method="GET", timeout=30)
        self.assertEqual(status, 200)
        self.assertIn(b"<title>", body)
        # A megabyte of header: the answer comes while most of it is still unread, and must
        # reach the client whole rather than as a reset.
        for size in (70_000, 1_000_000):
            with self.subTest(size=size):
                answer = self.raw(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nCookie: c=%s\r\n\r\n" % (self.port, b"x" * size))
                self.assertTrue(answer.startswith(b"HTTP/1.1 431 "), answer[:80])
                self.assertTrue(answer.endswith(b"\r\n\r\n"), answer[-80:])  # an empty body, then the close
        self.assert_page_answers()

    def test_requests_the_parser_refuses_get_400_and_a_close(self):
        cases = [
            ("garbage request line", b"\x01\x02 garbage\r\n\r\n"),
            ("bad version", b"GET / HTTP/9.x\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port),
            ("bad Content-Length", b"POST /connect HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 1x\r\n\r\n" % self.port),
            ("bad chunk size", b"POST /connect HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" % self.port),
            ("two Host headers", b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nHost: evil.example\r\n\r\n" % self.port),
        ]
        for name, data in cases:
            with self.subTest(name):
                answer = self.raw(data)
                self.assertTrue(answer.startswith(b"HTTP/1.1 400 "), answer[:80])
                self.assertTrue(answer.endswith(b"\r\n\r\n"), answer[-80:])
        self.assertEqual(self.mock.requests(), [])

    def test_absolute_form_target_is_routed_by_its_path_and_its_authority_checked(self):
        logo = (pathlib.Path(__file__).resolve().parents[2] / "assets" / "logo.png").read_bytes()
        answer = self.raw(b"GET http://127.0.0.1:%d/logo.png HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                          % (self.port, self.port))
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:80])
        self.assertTrue(answer.endswith(logo))
        answer = self.raw(b"GET http://rebind.example:%d/ HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n"
                          % (self.port, self.port))
        self.assertTrue(answer.startswith(b"HTTP/1.1 403 "), answer[:80])
        self.assertTrue(answer.endswith(b'{"error":"host non consentito"}\n'))

    def test_expect_100_continue_is_answered_before_the_body(self):
        self.mock.script({wt.AUTHORIZE: {"status": 400, "body": '{"error":"rifiutato"}'}})
        body = b'{"code":"123456"}'
        with socket.create_connection((self.host, self.port), timeout=30) as s:
            s.sendall(b"POST /connect HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sExpect: 100-continue\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (self.port, self.secret, len(body)))
            interim = s.recv(4096)
            self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
            s.sendall(body)
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
        self.assertTrue(answer.endswith(REFUSED), answer)

    def test_trickling_header_is_cut_at_five_seconds(self):
        with socket.create_connection((self.host, self.port), timeout=30) as s:
            started = time.monotonic()
            closed = False
            for byte in b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % self.port + b"y" * 100:
                try:
                    s.sendall(bytes([byte]))
                except OSError:
                    closed = True
                    break
                time.sleep(0.5)  # each byte well inside the five seconds
                s.setblocking(False)
                try:
                    if s.recv(1) == b"":
                        closed = True
                        break
                except BlockingIOError:
                    pass
                except ConnectionResetError:  # closed with our bytes unread
                    closed = True
                    break
                finally:
                    s.setblocking(True)
            self.assertTrue(closed, "the server kept a trickling header open")
            self.assertLess(time.monotonic() - started, 20)
        self.assert_page_answers()

    def test_connections_past_the_limit_are_closed_and_serving_goes_on(self):
        held = []
        try:
            for _ in range(300):
                held.append(socket.create_connection((self.host, self.port), timeout=30))
            time.sleep(2)
            refused = 0
            for s in held:  # well before the five-second header deadline
                s.setblocking(False)
                try:
                    if s.recv(1) == b"":
                        refused += 1
                except (BlockingIOError, ConnectionResetError) as failure:
                    refused += isinstance(failure, ConnectionResetError)
            self.assertGreaterEqual(refused, 300 - 256)
        finally:
            for s in held:
                s.close()
        self.assert_page_answers()

    def read_until_closed(self, s: socket.socket) -> int | None:
        """The bytes the server still sends before it closes; None if it keeps the connection."""
        s.settimeout(10)
        received = 0
        try:
            while chunk := s.recv(65536):
                received += len(chunk)
        except ConnectionResetError:
            pass
        except socket.timeout:
            return None
        return received

    def test_stalled_and_trickling_bodies_free_every_slot(self):
        # The whole body must arrive within 30 s; this run's test seam makes it 12 s. Every slot is
        # taken by a request that announces a body and then sends none, or a byte every 2 s: a
        # pace that no stall bound would ever notice.
        for name, pace in [("stalled", None), ("trickling", 2.0)]:
            with self.subTest(name):
                held = []
                stop = threading.Event()
                try:
                    for _ in range(256):
                        s = socket.create_connection((self.host, self.port), timeout=30)
                        s.sendall(b"POST /connect HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 100\r\n\r\n"
                                  % self.port)
                        held.append(s)

                    def trickle():
                        while not stop.wait(pace):
                            for s in held:
                                try:
                                    s.send(b" ")
                                except OSError:
                                    pass

                    if pace:
                        threading.Thread(target=trickle, daemon=True).start()
                    time.sleep(14)
                    self.assert_page_answers()
                    stop.set()
                    self.assertNotIn(None, [self.read_until_closed(s) for s in held])
                finally:
                    stop.set()
                    for s in held:
                        s.close()
        self.assertEqual(self.mock.requests(), [])

    def test_with_every_slot_taken_the_page_keeps_its_place(self):
        # The page's own kept-alive connection has shown the secret; 256 others, which never
        # will, take every slot with bodies they never send. A new request from the page makes
        # room by closing one of those, never the page's, and both are answered.
        self.mock.script({wt.AUTHORIZE: {"status": 400, "body": '{"error":"rifiutato"}'}})
        page = http.client.HTTPConnection(self.host, self.port, timeout=30)
        headers = {wt.PAGE_SECRET_HEADER: wt.page_secret(self.address)}
        held = []
        try:
            page.request("POST", "/connect", b'{"code":"123456"}', headers)
            self.assertEqual(page.getresponse().read(), REFUSED)
            for _ in range(256):
                s = socket.create_connection((self.host, self.port), timeout=30)
                s.sendall(b"POST /connect HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: 100\r\n\r\n" % self.port)
                held.append(s)
            time.sleep(2)  # every one of them accepted and waiting for its body
            status, _, body = wt.post(self.address, "/connect", b'{"code":"123456"}', timeout=30)
            self.assertEqual((status, body), (400, REFUSED))
            page.request("POST", "/connect", b'{"code":"123456"}', headers)
            self.assertEqual(page.getresponse().read(), REFUSED)
        finally:
            page.close()
            for s in held:
                s.close()

    def test_bodies_over_64_kib_get_413(self):
        head = b"POST /connect HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.port
        huge_string = b'{"code":"' + b"1" * 200000 + b'"}'
        huge_tail = b'{"code":"123456"}' + b" " * 3_000_000
        cases = [
            ("announced", head + b"Content-Length: 70000\r\n\r\n"),
            ("huge string", head + b"Content-Length: %d\r\n\r\n" % len(huge_string) + huge_string),
            ("huge body after the value", head + b"Content-Length: %d\r\n\r\n" % len(huge_tail) + huge_tail),
            ("chunked", head + b"Transfer-Encoding: chunked\r\n\r\n" + b"4000\r\n" + b" " * 0x4000 + b"\r\n"
             + (b"4000\r\n" + b" " * 0x4000 + b"\r\n") * 4 + b"0\r\n\r\n"),
        ]
        for name, request in cases:
            with self.subTest(name):
                answer = self.raw(request)
                self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:80])
        # Up to the bound nothing changes: an object that does not end within 4,096 bytes is an invalid code.
        status, _, body = wt.post(self.address, "/connect", padded_object(60_000))
        self.assertEqual((status, body), (400, INVALID))
        self.assertEqual(self.mock.requests(), [])

    def test_with_every_slot_idle_the_longest_waiting_makes_room(self):
        # The idle bound is 120 s (this run's seam: 6 s); the page must not wait for it.
        idle = []
        try:
            for _ in range(256):
                conn = http.client.HTTPConnection(self.host, self.port, timeout=30)
                conn.request("GET", "/logo.png")
                conn.getresponse().read()
                idle.append(conn)
            started = time.monotonic()
            self.assert_page_answers()
            self.assertLess(time.monotonic() - started, 4)
            idle[0].sock.settimeout(4)
            self.assertEqual(idle[0].sock.recv(1), b"")  # the first to wait was closed
        finally:
            for conn in idle:
                conn.close()

    def test_answers_never_read_are_cut(self):
        # Pipelined requests whose answers pile up unread: the server's sends stop, then it closes.
        request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port
        with socket.create_connection((self.host, self.port), timeout=30) as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.setblocking(False)
            sent = 0
            try:
                for _ in range(2000):
                    sent += s.send(request)
            except (BlockingIOError, ConnectionResetError, BrokenPipeError):
                pass
            s.setblocking(True)
            time.sleep(6)
            received = self.read_until_closed(s)
        page = len(wt.post(self.address, "/", None, method="GET", timeout=30)[2])
        self.assertIsNotNone(received)
        self.assertLess(received, sent // len(request) * page)  # closed long before every answer went out

    def test_foreign_host_and_origin_are_refused(self):
        status, _, body = wt.post(self.address, "/connect", b'{"code":"123456"}', {"Host": "rebind.example:%d" % self.port})
        self.assertEqual((status, body), (403, b'{"error":"host non consentito"}\n'))
        status, _, body = wt.post(self.address, "/connect", b'{"code":"123456"}', {"Origin": "https://evil.example"})
        self.assertEqual((status, body), (403, b'{"error":"origine non consentita"}\n'))
        self.assertEqual(self.mock.requests(), [])

    def test_idle_clients_are_closed_while_the_page_keeps_answering(self):
        idle = [socket.create_connection((self.host, self.port), timeout=30) for _ in range(100)]
        try:
            self.assert_page_answers()
            started = time.monotonic()
            for s in idle:
                self.assertEqual(s.recv(1), b"")
            self.assertLess(time.monotonic() - started, 25)
        finally:
            for s in idle:
                s.close()
        self.assert_page_answers()

    def test_idle_kept_alive_connection_is_closed_after_its_idle_bound(self):
        # The bound is 120 s; this run's test seam makes it 6 s.
        conn = http.client.HTTPConnection(self.host, self.port, timeout=30)
        try:
            for pause in (0, 3):  # within the bound the connection serves the next request
                time.sleep(pause)
                conn.request("GET", "/logo.png")
                self.assertEqual(conn.getresponse().read()[:4], b"\x89PNG")
            started = time.monotonic()
            self.assertEqual(conn.sock.recv(1), b"")  # then the server closes it
            self.assertGreater(time.monotonic() - started, 4)
        finally:
            conn.close()

    def test_slow_body_is_not_cut(self):
        self.mock.script({wt.AUTHORIZE: {"status": 400, "body": '{"error":"rifiutato"}'}})
        body = b'{"code":"123456"}'
        with socket.create_connection((self.host, self.port), timeout=60) as s:
            s.sendall(b"POST /connect HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%sContent-Length: %d\r\n\r\n"
                      % (self.port, self.secret, len(body)))
            for i in range(len(body)):  # one byte every half second: about 8 s in all
                time.sleep(0.5)
                s.sendall(body[i:i + 1])
            answer = s.recv(4096)
        self.assertTrue(answer.endswith(REFUSED), answer)

    def test_load_of_keep_alive_clients(self):
        logo = (pathlib.Path(__file__).resolve().parents[2] / "assets" / "logo.png").read_bytes()
        start = threading.Barrier(200)

        def client(_):
            start.wait(timeout=60)
            conn = http.client.HTTPConnection(self.host, self.port, timeout=15)
            try:
                for _ in range(10):
                    for path, check in (("/", lambda b: b"<title>" in b), ("/logo.png", lambda b: b == logo)):
                        conn.request("GET", path)
                        response = conn.getresponse()
                        data = response.read()
                        if response.status != 200 or not check(data):
                            return f"{path}: {response.status}"
                return None
            except OSError as failure:
                return f"{type(failure).__name__}: {failure}"
            finally:
                conn.close()

        with concurrent.futures.ThreadPoolExecutor(max_workers=200) as pool:
            failures = [f for f in pool.map(client, range(200)) if f]
        self.assertEqual(failures, [])

    def test_concurrent_connects_leave_whole_configurations(self):
        answers = [json.dumps({"ok": True, "session_token": f"SECRET-TOKEN-{i}",
                               "rustdesk": {"host": f"host-{i}.example" + ".xxxxxxxxxx" * i, "key": f"key-{i}"}})
                   for i in range(20)]
        self.mock.script({wt.AUTHORIZE: {"status": 200, "sequence": answers}, wt.REPORT: {"status": 204, "body": ""}})
        wt.remove_config_targets()

        def connect(i):
            return wt.post(self.address, "/connect", b'{"code":"%06d"}' % (100000 + i), timeout=120)

        with concurrent.futures.ThreadPoolExecutor(max_workers=20) as pool:
            results = list(pool.map(connect, range(20)))
        for status, _, body in results:
            self.assertEqual(status, 200, body)
            self.assertIn(b"700800900", body)
        possible = {wt.config_content(json.loads(a)["rustdesk"]["host"], json.loads(a)["rustdesk"]["key"])
                    for a in answers}
        self.assertIn(wt.USER_CONFIG.read_bytes(), possible)
        self.assertEqual(len(self.mock.requests(wt.REPORT)), 20)
        self.assert_page_answers()


class PipeliningClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        wt.install_launcher()
        wt.install_rustdesk_double()
        cls.launcher = cls.enterClassContext(wt.launched({
            "KALMERA_TEST_LIFETIME_SECONDS": "300", "KALMERA_TEST_STALL_SECONDS": "60"}))
        cls.address = cls.launcher.page_address()
        cls.host, cls.port = wt.host_port(cls.address)

    def setUp(self):
        self.mock = wt.Mock()

    def test_pipelining_connections_that_never_read_cannot_keep_the_page_out(self):
        # Every slot taken by a connection that sends request after request and reads no answer,
        # while the server would wait a minute on each answer it cannot send: such a connection
        # has one request in flight at most, and may be closed whatever it is doing.
        self.mock.script({wt.AUTHORIZE: {"status": 400, "body": '{"error":"rifiutato"}'}})
        request = b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % self.port
        held = []
        try:
            for _ in range(256):
                s = socket.create_connection((self.host, self.port), timeout=30)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.setblocking(False)
                try:
                    for _ in range(50):
                        s.send(request)
                except (BlockingIOError, ConnectionResetError, BrokenPipeError):
                    pass
                held.append(s)
            time.sleep(2)
            status, _, body = wt.post(self.address, "/connect", b'{"code":"123456"}', timeout=30)
            self.assertEqual((status, body), (400, REFUSED))
            for s in held[:20]:
                s.setblocking(True)
                s.settimeout(10)
                answers = b""
                try:
                    while chunk := s.recv(65536):
                        answers += chunk
                except ConnectionResetError:
                    pass
                self.assertLessEqual(answers.count(b"HTTP/1.1 200 "), 1)
        finally:
            for s in held:
                s.close()


if __name__ == "__main__":
    unittest.main()

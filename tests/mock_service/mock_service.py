#!/usr/bin/env python3
"""The support service and the release server, mocked for tests and the demo.

Serves HTTPS on localhost. Each answer follows the script file (JSON), read afresh for
every request, so a test changes the answers by rewriting that file:

    {"routes": {"/api/public/remote-assistance/authorize": {
        "status": 200, "body": "...", "headers": {"Name": "value"},
        "delay": 0.0,             # seconds before the status line
        "endless": false,         # after the headers, trickle body bytes for ever
        "size": 0, "rate": 0,     # generated body of `size` bytes, at most `rate` bytes/s, in pieces of a tenth of a second
        "file": "", "pad_to": 0,  # body read from a file, padded with zeros to `pad_to` bytes ("rate" applies too)
        "cut_after": 0,           # with "size": close the connection after this many body bytes
        "chunked": false,         # with "size": send the body in chunked transfer coding, no Content-Length
        "stall_after": 0, "stall": 0,  # with "size": after this many body bytes, pause this many seconds
        "sequence": ["...", ...]  # bodies answered in turn, one per request to the route
    }}}

Two more route settings: "reset": true closes the connection at once with a reset, before any
answer, as a service that is down behind its address does. A top-level "certificate" of
"expired" or "future" makes the next handshakes present a certificate out of its dates (made
beside the server's by make_certs.sh).

A route is matched by path without the query; "*" answers every other path. Unscripted
paths get 404. Every request is appended to requests.jsonl in the state folder, except
those to /__health. With --demo the script defaults to accepting the demo code, whose session
names the rendezvous stand-in on localhost. With --rendezvous-port a rendezvous stand-in
(rendezvous.py) accepting every registration runs beside the service.
"""
import argparse
import json
import pathlib
import socket
import ssl
import struct
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from rendezvous import Rendezvous

DEMO_CODE = "246810"
DEMO_SCRIPT = {
    "routes": {
        "/api/public/remote-assistance/authorize": {
            "demo": True,
        },
        "/api/public/remote-assistance/report": {"status": 204, "body": ""},
    }
}

write_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KalmeraMock/1.0"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = urlsplit(self.path)
        if parts.path == "/__health":
            return self.answer(200, {}, b"ok")
        record = {
            "method": self.command,
            "path": parts.path,
            "query": parts.query,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with write_lock, open(self.server.state / "requests.jsonl", "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")

        routes = self.server.script().get("routes", {})
        route = routes.get(parts.path) or routes.get("*")
        if route is None:
            return self.answer(404, {}, b"not scripted")
        if route.get("demo"):
            return self.demo_authorize(body)
        if route.get("reset"):
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
            return
        time.sleep(float(route.get("delay", 0)))
        headers = route.get("headers", {})
        status = int(route.get("status", 200))
        if route.get("endless"):
            return self.endless(status, headers)
        if route.get("file"):
            data = pathlib.Path(route["file"]).read_bytes()
            data += b"\0" * max(0, int(route.get("pad_to", 0)) - len(data))
            return self.answer(status, headers, data, float(route.get("rate", 0)))
        if route.get("size"):
            return self.generated(status, headers, int(route["size"]), float(route.get("rate", 0)),
                                  int(route.get("cut_after", 0)), bool(route.get("chunked")),
                                  int(route.get("stall_after", 0)), float(route.get("stall", 0)))
        body = route.get("body", "")
        if route.get("sequence"):
            with write_lock:
                turn = self.server.turns.get(parts.path, 0)
                self.server.turns[parts.path] = turn + 1
            body = route["sequence"][turn % len(route["sequence"])]
        return self.answer(status, headers, body.encode("utf-8"))

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    def demo_authorize(self, body: bytes):
        try:
            code = json.loads(body).get("code")
        except (ValueError, AttributeError):
            code = None
        if code != DEMO_CODE:
            payload = {"ok": False, "error": "Codice non valido o scaduto."}
            return self.answer(403, {"Content-Type": "application/json"}, json.dumps(payload).encode())
        payload = {"ok": True, "session_token": "demo-session-token",
                   "rustdesk": {"host": "localhost",
                                "key": "pnfDe0ArsZ4jBPsAf80HqBBNQna5ag09Zhlfo02lWoY="}}
        return self.answer(200, {"Content-Type": "application/json"}, json.dumps(payload).encode())

    def answer(self, status: int, headers: dict, body: bytes, rate: float = 0):
        """The body at most `rate` bytes a second when a rate is given, in pieces of a tenth of a second."""
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if not rate:
            self.wfile.write(body)
            return
        step, started = max(1, int(rate / 10)), time.monotonic()
        try:
            for sent in range(0, len(body), step):
                self.wfile.write(body[sent:sent + step])
                ahead = (sent + step) / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)
        except OSError:
            pass

    def endless(self, status: int, headers: dict):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(1 << 40))
        self.end_headers()
        try:
            while True:
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(0.5)
        except OSError:
            pass

    def generated(self, status: int, headers: dict, size: int, rate: float, cut_after: int, chunked: bool,
                  stall_after: int, stall: float):
        """Body byte i is i % 256 unless a rate or a stall splits it into other pieces."""
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        stalled = False
        chunk = bytes(range(256)) * 256  # 64 KiB
        sent, started = 0, time.monotonic()
        try:
            while sent < size:
                if cut_after and sent >= cut_after:
                    self.close_connection = True
                    self.connection.close()
                    return
                if stall_after and sent >= stall_after and not stalled:
                    stalled = True
                    self.wfile.flush()
                    time.sleep(stall)
                step = max(1, int(rate / 10)) if rate else len(chunk)
                limits = [cut_after - sent if cut_after else len(chunk), stall_after - sent if stall_after > sent else len(chunk)]
                piece = chunk[: min(len(chunk), step, size - sent, *limits)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                sent += len(piece)
                if rate:
                    ahead = sent / rate - (time.monotonic() - started)
                    if ahead > 0:
                        time.sleep(ahead)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass


class MockServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port: int, state: pathlib.Path, demo: bool):
        super().__init__(("127.0.0.1", port), Handler)
        self.state = state
        self.demo = demo
        self.turns = {}

    def script(self) -> dict:
        path = self.state / "script.json"
        try:
            return json.loads(path.read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return DEMO_SCRIPT if self.demo else {}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--state", required=True, help="folder for script.json and requests.jsonl")
    parser.add_argument("--demo", action="store_true", help="accept the demo code when no script is given")
    parser.add_argument("--rendezvous-port", type=int, help="also run a rendezvous stand-in on this UDP port")
    args = parser.parse_args()
    if args.rendezvous_port:
        Rendezvous(args.rendezvous_port)

    state = pathlib.Path(args.state)
    state.mkdir(parents=True, exist_ok=True)
    server = MockServer(args.port, state, args.demo)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # Certificates out of their dates, chosen per handshake by the script.
    dated = {}
    for name in ("expired", "future"):
        path = pathlib.Path(args.cert).with_name(f"{name}.crt")
        if path.exists():
            dated[name] = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            dated[name].load_cert_chain(str(path), args.key)

    def choose_certificate(connection, server_name, _):
        wanted = server.script().get("certificate")
        if wanted in dated:
            connection.context = dated[wanted]

    context.sni_callback = choose_certificate
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

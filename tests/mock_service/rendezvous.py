"""A stand-in for RustDesk's rendezvous server (hbbs), on loopback: the registration over UDP on
its port and the question of which IDs are online over TCP on the port before it, in RustDesk's
own protocol (rendezvous.proto, framed on TCP as hbb_common's BytesCodec frames it).

Modes:
  ok        accepts every registration; asks a RustDesk it does not know for its key
  conflict  answers the first key it is sent with UUID_MISMATCH (another PC holds that ID), then
            accepts, as a server that knew the ID from a cloned PC would
  silent    never answers, on either port: a network that lets nothing back through

Settings:
  window           seconds an ID counts as online after it registered (30, as on the real server)
  held_elsewhere   IDs another machine holds on this server: online whatever this PC does; this
                   PC's registration of one is answered with request_pk (hbbs does so when the
                   ID registers from another address, which loopback never shows), and its key
                   with UUID_MISMATCH once an online question about that ID has been answered
  block_registrations (attribute) True: registrations get nothing back and count for nothing,
                   while online questions are still answered (a network that blocks UDP only)
Run alone: python3 rendezvous.py --port 21116 [--mode ok]"""
import argparse
import socket
import threading
import time

REGISTER_PEER, REGISTER_PEER_RESPONSE = 6, 7
REGISTER_PK, REGISTER_PK_RESPONSE = 15, 16
ONLINE_REQUEST, ONLINE_RESPONSE = 23, 24
OK, UUID_MISMATCH = 0, 2


def varint(value: int) -> bytes:
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def field(number: int, payload: bytes) -> bytes:
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def varint_field(number: int, value: int) -> bytes:
    return varint(number << 3) + varint(value) if value else b""


def fields(message: bytes) -> list[tuple[int, int | bytes]]:
    """The (number, value) pairs of one message: varints as ints, length-delimited as bytes."""
    out, at = [], 0

    def take() -> int:
        nonlocal at
        value, shift = 0, 0
        while True:
            byte = message[at]
            at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value

    while at < len(message):
        key = take()
        if key & 7 == 0:
            out.append((key >> 3, take()))
        elif key & 7 == 2:
            length = take()
            out.append((key >> 3, message[at:at + length]))
            at += length
        else:
            raise ValueError("wire type %d" % (key & 7))
    return out


def frame(message: bytes) -> bytes:
    """BytesCodec's header: the length shifted left by two, its own size less one in the low bits."""
    n = len(message)
    if n <= 0x3F:
        return bytes([n << 2]) + message
    if n <= 0x3FFF:
        return ((n << 2) | 1).to_bytes(2, "little") + message
    return ((n << 2) | 2).to_bytes(3, "little") + message


class Rendezvous:
    """One server on UDP `port` and TCP `port` - 1; port 0 picks a free pair."""

    def __init__(self, port: int = 0, mode: str = "ok", known: tuple[str, ...] = (), window: float = 30,
                 held_elsewhere: tuple[str, ...] = ()):
        self.mode = mode
        self.window = window
        self.known = set(known)  # IDs whose key the server holds
        self.held_elsewhere = set(held_elsewhere)
        self.asked_about: set[str] = set()  # IDs an online question was answered for
        self.block_registrations = False
        self.last_registration: dict[str, float] = {}
        self.requests: list[dict] = []
        self.lock = threading.Lock()
        self.conflicted = False
        self.tcp, self.udp = self._bind(port)
        self.port = self.udp.getsockname()[1]
        self.running = True
        self.threads = [threading.Thread(target=self._serve_udp, daemon=True),
                        threading.Thread(target=self._serve_tcp, daemon=True)]
        for thread in self.threads:
            thread.start()

    @staticmethod
    def _bind(port: int):
        for _ in range(50):
            tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                tcp.bind(("127.0.0.1", port - 1 if port else 0))
                udp.bind(("127.0.0.1", port or tcp.getsockname()[1] + 1))
            except OSError:
                tcp.close()
                udp.close()
                if port:
                    raise
                continue
            tcp.listen(16)
            tcp.settimeout(0.2)
            udp.settimeout(0.2)
            return tcp, udp
        raise OSError("no free pair of ports")

    @property
    def host(self) -> str:
        """The host a session names to reach this server: loopback by name, and its port."""
        return f"localhost:{self.port}"

    def online(self, peer: str) -> bool:
        with self.lock:
            seen = self.last_registration.get(peer)
            elsewhere = peer in self.held_elsewhere
        return elsewhere or seen is not None and time.monotonic() - seen < self.window

    def seen(self, kind: str) -> list[dict]:
        with self.lock:
            return [r for r in self.requests if r["kind"] == kind]

    def stop(self):
        self.running = False
        for thread in self.threads:
            thread.join()
        self.tcp.close()
        self.udp.close()

    def _note(self, record: dict):
        with self.lock:
            self.requests.append(record)

    def _serve_udp(self):
        while self.running:
            try:
                datagram, sender = self.udp.recvfrom(65536)
            except (socket.timeout, ConnectionError):
                continue
            if self.block_registrations:
                continue
            try:
                answer = self._answer_registration(dict(fields(datagram)))
            except (ValueError, IndexError):
                continue
            if answer is not None and self.mode != "silent":
                self.udp.sendto(answer, sender)

    def _answer_registration(self, message: dict) -> bytes | None:
        if REGISTER_PEER in message:
            peer = dict(fields(message[REGISTER_PEER]))
            peer_id = peer.get(1, b"").decode()
            self._note({"kind": "register_peer", "id": peer_id})
            with self.lock:
                known = peer_id in self.known and peer_id not in self.held_elsewhere
                if known:
                    self.last_registration[peer_id] = time.monotonic()
            return field(REGISTER_PEER_RESPONSE, varint_field(2, 0 if known else 1))
        if REGISTER_PK in message:
            pk = dict(fields(message[REGISTER_PK]))
            peer_id = pk.get(1, b"").decode()
            self._note({"kind": "register_pk", "id": peer_id})
            if self.mode == "conflict" and not self.conflicted:
                self.conflicted = True
                return field(REGISTER_PK_RESPONSE, varint_field(1, UUID_MISMATCH))
            if peer_id in self.held_elsewhere:
                with self.lock:
                    asked = peer_id in self.asked_about
                return field(REGISTER_PK_RESPONSE, varint_field(1, UUID_MISMATCH)) if asked else None
            with self.lock:
                self.known.add(peer_id)
                self.last_registration[peer_id] = time.monotonic()
            return field(REGISTER_PK_RESPONSE, varint_field(1, OK))
        return None

    def _serve_tcp(self):
        while self.running:
            try:
                connection, _ = self.tcp.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._serve_connection, args=(connection,), daemon=True).start()

    def _serve_connection(self, connection: socket.socket):
        with connection:
            connection.settimeout(5)
            received = b""
            try:
                while True:
                    chunk = connection.recv(4096)
                    if not chunk:
                        return
                    received += chunk
                    size = (received[0] & 3) + 1
                    if len(received) < size:
                        continue
                    length = int.from_bytes(received[:size], "little") >> 2
                    if len(received) >= size + length:
                        break
                message = dict(fields(received[size:size + length]))
            except (OSError, ValueError, IndexError):
                return
            if ONLINE_REQUEST not in message:
                return
            request = fields(message[ONLINE_REQUEST])
            peers = [value.decode() for number, value in request if number == 2]
            asker = next((value.decode() for number, value in request if number == 1), "")
            self._note({"kind": "online_request", "id": asker, "peers": peers})
            if self.mode == "silent":
                time.sleep(30)
                return
            states = bytearray((len(peers) + 7) // 8)
            for i, peer in enumerate(peers):
                if self.online(peer):
                    states[i // 8] |= 1 << (7 - i % 8)
            try:
                connection.sendall(frame(field(ONLINE_RESPONSE, field(1, bytes(states)))))
            except OSError:
                return
            with self.lock:
                self.asked_about.update(peers)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=21116)
    parser.add_argument("--mode", choices=["ok", "conflict", "silent"], default="ok")
    args = parser.parse_args()
    Rendezvous(args.port, args.mode)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()

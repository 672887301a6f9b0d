#!/usr/bin/env python3
"""Measures the launcher against its yardsticks and prints each figure with its target.
Comparisons alternate the two sides in one run and report medians of several runs."""
import concurrent.futures
import contextlib
import datetime
import http.client
import json
import os
import pathlib
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[1]
RELEASE = ROOT / "build" / "release" / "KALMERA_Assistenza_Remota.exe"
TEST = ROOT / "build" / "test"
BENCH = TEST / "bench"
MOCK = ROOT / "build" / "bench" / "mock"
RUNS = 5

# The launcher runs here as the end-to-end tests run it.
os.environ.setdefault("KALMERA_BUILD_DIR", str(TEST))
os.environ.setdefault("KALMERA_MOCK_STATE", str(MOCK))
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "mock_service"))
import winetools as wt  # noqa: E402
from rendezvous import Rendezvous  # noqa: E402

mock = wt.Mock()
# Where RustDesk's packer unpacks the program, with its meta.toml.
UNPACKED = wt.PREFIX / "drive_c" / "users" / wt.USER / "AppData" / "Local" / "rustdesk"


def report(name: str, value: str, target: str, met: bool | None):
    verdict = "" if met is None else ("  [met]" if met else "  [MISSED]")
    print(f"{name:<44} {value:<40} target: {target}{verdict}")


def end_powershell_runs(run: wt.Run):
    """Ends the PowerShell doubles that `run` started, by their Windows id: a slow one must
    not compete with the next measurement."""
    for record in run.records("powershell"):
        wt.windows_process("end", record["pid"], "powershell.exe")


def listening_ports() -> set[int]:
    out = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True).stdout
    return {int(m) for m in re.findall(r"127\.0\.0\.1:(\d+)\s", out)}


def get(url: str, timeout: float = 10) -> bytes:
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read()


def page_request(page: str, path: str, data: bytes | None = None) -> urllib.request.Request:
    """A request to `path` as the page sends it (a POST when it has `data`), with the secret of the
    address the launcher opened."""
    return urllib.request.Request(page.partition("#")[0] + path, data=data, method="POST" if data else "GET",
                                  headers={wt.PAGE_SECRET_HEADER: wt.page_secret(page)})


def connect_request(page: str, code: str) -> urllib.request.Request:
    return page_request(page, "connect", b'{"code":"%s"}' % code.encode())


class Launcher:
    """The real launcher at its installed path, or the bare server, under Wine."""

    def __init__(self, bare: bool, env: dict | None = None):
        self.dir = pathlib.Path(tempfile.mkdtemp())
        self.bare = bare
        exe, args = ((wt.win_path(BENCH / "bare_server.exe"), [wt.win_path(self.dir / "pid")]) if bare
                     else (wt.INSTALLED_EXE_WIN, ["--open"]))
        self.before = listening_ports()
        self.started = time.monotonic()
        # The launcher as the user runs it, unelevated (Wine gives every process an administrator's token).
        self.run = wt.Run(exe, args, self.dir, env={"KALMERA_TEST_LIFETIME_SECONDS": "600", "KALMERA_TEST_UNELEVATED": "1",
                                                    **(env or {})})
        self.address, self.first_answer = self._address()
        # The address the launcher opened carries the page's secret, which /connect needs.
        self.page = self.address if bare else self.run.page_address()

    def _address(self) -> tuple[str, float]:
        """The new loopback listener that answers "/", found the same way for both sides,
        and the seconds from the start to its first answer."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for port in sorted(listening_ports() - self.before):
                address = f"http://127.0.0.1:{port}/"
                try:
                    get(address, timeout=2)
                    return address, time.monotonic() - self.started
                except OSError:
                    pass
            time.sleep(0.002)
        raise RuntimeError("no answer")

    def windows_id(self) -> int:
        """The bare server writes its own; the launcher is the program that opened the browser."""
        if self.bare:
            return int(wt.wait_for(lambda: (self.dir / "pid").exists() and (self.dir / "pid").read_text(), 10,
                                   "the bare server's process id"))
        return self.run.page_record()["parent_pid"]

    def memory(self) -> tuple[int, int]:
        """Private bytes (resident anonymous memory of the Wine process: Wine does not report
        another process's private bytes) and the working set as GetProcessMemoryInfo gives it."""
        image = "bare_server.exe" if self.bare else "KALMERA_Assistenza_Remota.exe"
        out = subprocess.run(["wine", wt.win_path(wt.DOUBLES / "helpers" / "process.exe"), "memory",
                              str(self.windows_id()), image], capture_output=True, text=True, check=True).stdout
        working = int(out.split()[1])
        # Wine runs the Windows process in the very Linux process the benchmark started.
        status = pathlib.Path(f"/proc/{self.run.process.pid}/status").read_text()
        private = int(re.search(r"RssAnon:\s+(\d+) kB", status).group(1)) * 1024
        return private, working

    def stop(self):
        self.run.stop()
        end_powershell_runs(self.run)
        shutil.rmtree(self.dir, ignore_errors=True)


def contributors(link_map: pathlib.Path) -> list[tuple[str, int]]:
    """Bytes of the exe by what put them there, read from the link map: the launcher's own code
    (whole-program optimised, or its library's objects), each library, the resources."""
    text = link_map.read_text(errors="replace")
    # What the link kept: the sections it discarded are listed before the memory map.
    lines = text[text.find("Linker script and memory map"):].splitlines()
    sizes: dict[str, int] = {}
    for i, line in enumerate(lines):
        entry = re.match(r"^ (\.text|\.rdata|\.data|\.xdata|\.pdata|\.rsrc)\S*(?:\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+(\S+))?$",
                         line)
        if not entry:
            continue
        if not entry.group(2):  # a long section name puts the rest on the next line
            rest = re.match(r"^\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+(\S+)", lines[i + 1] if i + 1 < len(lines) else "")
            if not rest:
                continue
            size, source = rest.groups()
        else:
            size, source = entry.group(2), entry.group(3)
        name = re.sub(r"\(.*", "", source.rsplit("/", 1)[-1])
        if ".ltrans" in name or name in ("libkalmera.a", "main.cpp.obj"):
            name = "the launcher's own code"
        elif name.endswith(".res"):
            name = "resources (icon, logo, page, manifest)"
        sizes[name] = sizes.get(name, 0) + int(size, 16)
    return sorted(sizes.items(), key=lambda item: -item[1])


def size():
    data = RELEASE.read_bytes()
    report("size of the stripped release exe", f"{len(data):,} bytes ({1_048_576 - len(data):+,} left)",
           "<= 1,048,576 bytes", len(data) <= 1_048_576)
    biggest = contributors(RELEASE.with_suffix(".map"))[:3]
    print("    biggest contributors: " + "; ".join(f"{name} {bytes_:,}" for name, bytes_ in biggest))


def rustdesk_unpacked(fresh: bool):
    """The managed copy with RustDesk's unpack as a day's start finds it (done at an earlier start),
    or as the first start after setup or an update finds it (older than the copy, so the
    interface's warm-up unpacks beside the page). Set before each run: a warm-up that finished,
    or one ended midway, would leave the next run whatever it left."""
    wt.install_rustdesk_double()
    copy = wt.INSTALL_DIR / "rustdesk.exe"
    UNPACKED.mkdir(parents=True, exist_ok=True)
    shutil.copy2(copy, UNPACKED / "rustdesk.exe")
    meta = UNPACKED / "meta.toml"
    # The stand-in's packer unpacks again when the stamp differs from its own size.
    meta.write_text(str(copy.stat().st_size) if fresh else "0")
    stamp = copy.stat().st_mtime + (60 if fresh else -60)
    os.utime(meta, (stamp, stamp))


def start_and_memory_runs(fresh: bool) -> tuple[dict, dict, dict]:
    """Per side (False: the launcher, True: the bare server), the seconds to the first answered
    page and the memory after 100 page loads, and the runs repeated after a stalled connection;
    `fresh` as for rustdesk_unpacked."""
    times = {False: [], True: []}
    memory = {False: [], True: []}
    stalls = {False: 0, True: 0}
    while min(len(times[False]), len(times[True])) < RUNS:
        for bare in (False, True):
            if not bare:
                rustdesk_unpacked(fresh)
            launcher = Launcher(bare)
            try:
                # One kept-alive connection, as a browser holds it.
                host, port = wt.host_port(launcher.address)
                conn = http.client.HTTPConnection(host, int(port), timeout=10)
                for _ in range(100):
                    conn.request("GET", "/")
                    conn.getresponse().read()
                conn.close()
                times[bare].append(launcher.first_answer)
                memory[bare].append(launcher.memory())
            except TimeoutError:
                # Under Wine a fresh connection now and then goes unserved, by either server.
                stalls[bare] += 1
            finally:
                launcher.stop()
    return times, memory, stalls


def startup_and_memory():
    wt.install_launcher()
    for fresh in (True, False):
        times, memory, stalls = start_and_memory_runs(fresh)
        ours, theirs = statistics.median(times[False]), statistics.median(times[True])
        private = statistics.median(m[0] for m in memory[False])
        bare_private = statistics.median(m[0] for m in memory[True])
        working = statistics.median(m[1] for m in memory[False])
        bare_working = statistics.median(m[1] for m in memory[True])
        figures = [
            ("start to first answered page", f"{ours * 1000:.0f} ms vs bare {theirs * 1000:.0f} ms", ours / theirs),
            ("private bytes after 100 page loads",
             f"{private / 2**20:.1f} MiB vs bare {bare_private / 2**20:.1f} MiB", private / bare_private),
            ("working set after 100 page loads",
             f"{working / 2**20:.1f} MiB vs bare {bare_working / 2**20:.1f} MiB", working / bare_working)]
        if not fresh:
            print("    the first start after setup or an update, its warm-up unpacking RustDesk beside the page; under\n"
                  "    Wine a thread waiting for a child holds about a megabyte, a few kilobytes on Windows:")
        for name, value, ratio in figures:
            if fresh:
                report(name, f"{value} ({ratio:.2f}x)", "<= 1.2x bare", ratio <= 1.2)
            else:
                report("  " + name, f"{value} ({ratio:.2f}x)", "none, for comparison", None)
        print(f"    runs repeated after a stalled connection: {stalls[False]} (bare {stalls[True]})")
    rustdesk_unpacked(True)


def slow_powershell(milliseconds: int) -> dict:
    """A PowerShell that takes as long to start as Windows PowerShell does on a real PC."""
    return {"KALMERA_DOUBLE_POWERSHELL_START_DELAY_MS": str(milliseconds)}


def to_browser(env: dict) -> float:
    """Seconds from the launcher's start to the page address handed to the browser (the
    rundll32 double's run), the log polled from the start."""
    started = time.monotonic()
    with wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "600", **env}) as run:
        try:
            while time.monotonic() - started < 30:
                if run.records("rundll32"):
                    return time.monotonic() - started
                time.sleep(0.002)
            raise RuntimeError("the browser was never opened")
        finally:
            end_powershell_runs(run)


def page_with_slow_powershell():
    wt.install_launcher()
    rustdesk_unpacked(True)
    slow, instant, served, bare = [], [], [], []
    for _ in range(RUNS):
        slow.append(to_browser(slow_powershell(1500)))
        instant.append(to_browser(slow_powershell(0)))
        for side, env, into in ((False, slow_powershell(1500), served), (True, {}, bare)):
            launcher = Launcher(side, env)
            into.append(launcher.first_answer)
            launcher.stop()
    slow, instant = statistics.median(slow), statistics.median(instant)
    served, bare = statistics.median(served), statistics.median(bare)
    report("start to page address, PowerShell 1.5 s", f"{slow * 1000:.0f} ms (PowerShell 0 s {instant * 1000:.0f} ms, "
           f"bare server's first answer {bare * 1000:.0f} ms; {slow / bare:.2f}x)", "<= 1.2x bare", slow / bare <= 1.2)
    print("    the address reaches the browser after the fixed 100 ms pause, through a rundll32 stand-in whose own start\n"
          "    under Wine is part of the figure; the bare server has neither")
    report("start to first answered page, PowerShell 1.5 s", f"{served * 1000:.0f} ms vs bare {bare * 1000:.0f} ms "
           f"({served / bare:.2f}x)", "<= 1.2x bare", served / bare <= 1.2)


def id_queries_ms(lines: list[str]) -> list[int]:
    """The launcher's own timing of each RustDesk ID query, from its log lines."""
    return [int(m.group(1)) for line in lines if (m := re.search(r"\| ID \| \d+ \| (\d+) ms", line))]


def connect_walls(env: dict) -> tuple[list[float], list[int]]:
    """The press-to-answer times of connects to a rendezvous server that answers at once, each on
    a server of its own (so RustDesk starts and registers every time), and the ID queries' times."""
    # A RustDesk whose ID query answers at once: the figure is the launcher's own share.
    launcher = Launcher(False, {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "123456789\r\n", "KALMERA_DOUBLE_RUSTDESK_PACKED": "1",
                                "KALMERA_DOUBLE_RUSTDESK_INNER_DELAY_MS": "0",
                                **env})
    # As on a PC where RustDesk never ran: each server sees a first registration.
    wt.remove_config_targets()
    logged = len(wt.USER_LOG.read_text(errors="replace").splitlines()) if wt.USER_LOG.exists() else 0
    try:
        walls = []
        for run in range(RUNS):
            # Every name reaches the rendezvous stand-in beside the mock, which accepts at once.
            mock.script({
                "/api/public/remote-assistance/authorize": {"status": 200, "body": json.dumps(
                    {"ok": True, "session_token": "bench", "rustdesk": {"host": f"h{run}.bench.test", "key": "k"}})},
                "/api/public/remote-assistance/report": {"status": 204, "body": ""}})
            request = connect_request(launcher.page, "123456")
            started = time.monotonic()
            with urllib.request.urlopen(request, timeout=60) as answer:
                assert b"Assistenza pronta. ID remoto: 123456789" in answer.read()
            walls.append(time.monotonic() - started)
        return walls, id_queries_ms(wt.USER_LOG.read_text(errors="replace").splitlines()[logged:])
    finally:
        launcher.stop()


def connect_overhead():
    wt.install_launcher()
    wt.install_rustdesk_double()
    instant, queries = connect_walls(slow_powershell(0))
    slow, _ = connect_walls(slow_powershell(1500))
    instant, slow = statistics.median(instant), statistics.median(slow)
    # Until RustDesk's registration was waited for, every connect paused 2 s before its ID query.
    bound = 2.0 + statistics.median(queries) / 1000
    report("connect, press to answer (server at once)", f"{instant * 1000:.0f} ms vs 2 s pause + ID query "
           f"{bound * 1000:.0f} ms", "<= 2 s pause + ID query", instant <= bound)
    # The removal of RustDesk's shortcuts begins with its start and the answer waits for it no more:
    # a slow PowerShell should cost a connect nothing.
    report("connect, PowerShell 1.5 s", f"{slow * 1000:.0f} ms vs 2 s pause + ID query {bound * 1000:.0f} ms "
           f"({(slow - instant) * 1000:+.0f} ms over PowerShell 0 s)", "<= 2 s pause + ID query", slow <= bound)


def download():
    size = 50 * 2**20
    mock.script({
        "/repos/rustdesk/rustdesk/releases/latest": {"status": 200, "body": json.dumps({"assets": [
            {"name": "rustdesk-x86_64.exe", "browser_download_url": "https://localhost:47443/dl/big.exe"}]})},
        "/dl/big.exe": {"status": 200, "size": size}})
    ours, curl, memory = [], [], []
    for _ in range(RUNS):
        with tempfile.TemporaryDirectory() as folder:
            out = subprocess.run(["wine", wt.win_path(BENCH / "download_bench.exe"), wt.win_path(pathlib.Path(folder))],
                                 capture_output=True, text=True, check=True).stdout.split()
            seconds, written, idle, peak = float(out[0]), int(out[1]), int(out[2]), int(out[3])
            assert written == size
            ours.append(size / seconds)
            memory.append(peak - idle)
        started = time.monotonic()
        subprocess.run(["curl", "-sf", "--cacert", str(MOCK / "certs" / "ca.crt"), "-o", "/dev/null",
                        "https://localhost:47443/dl/big.exe"], check=True)
        curl.append(size / (time.monotonic() - started))
    ratio = statistics.median(ours) / statistics.median(curl)
    report("download throughput", f"{statistics.median(ours) / 2**20:.1f} MiB/s vs curl "
           f"{statistics.median(curl) / 2**20:.1f} MiB/s ({ratio:.2f}x)", "information (Wine's WinHTTP bounds it)", None)
    grown = statistics.median(memory)
    report("download peak private bytes above idle", f"{grown / 2**20:.2f} MiB (idle after a first download)",
           "<= 2 MiB", grown <= 2 * 2**20)


def wrk():
    results = {False: [], True: []}
    errors = {False: 0, True: 0}
    for _ in range(3):
        for bare in (False, True):
            launcher = Launcher(bare)
            try:
                out = subprocess.run(["wrk", "-c", "50", "-t", "2", "-d", "10s", launcher.address],
                                     capture_output=True, text=True).stdout
                results[bare].append(float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)))
                failed = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
                non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
                errors[bare] += sum(int(n) for n in failed.groups()) if failed else 0
                errors[bare] += int(non2xx.group(1)) if non2xx else 0
            finally:
                launcher.stop()
    ours, theirs = statistics.median(results[False]), statistics.median(results[True])
    report("wrk, 50 keep-alive connections, 10 s, \"/\"", f"{ours:.0f} req/s vs bare {theirs:.0f} ({ours / theirs:.2f}x)",
           "information (Wine's sockets bound it)", None)
    report("wrk errors", f"{errors[False]} (bare {errors[True]})", "0", errors[False] == 0)


LINE_RATE = 1_250_000  # bytes a second: a 10 Mbit/s line
ASSET_SIZE = 23 * 10**6
STAND_IN_ANSWER = 0.4  # the unpacked RustDesk stand-in's pause before it prints the ID


@contextlib.contextmanager
def running_desktop():
    """The desktop a double-click happens on. Wine starts its desktop process only when a
    program first needs it, and the program waits for it; on a PC it is long running."""
    desktop = subprocess.Popen(["wine", "explorer.exe", "/desktop"], start_new_session=True,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        started = time.monotonic()
        while subprocess.run(["pgrep", "-g", str(desktop.pid), "-f", r"explorer\.exe /desktop"],
                             capture_output=True).returncode != 0:
            if time.monotonic() - started > 30:
                raise RuntimeError("Wine's desktop never started")
            time.sleep(0.05)
        time.sleep(1)  # its window made
        yield
    finally:
        os.killpg(desktop.pid, signal.SIGKILL)
        desktop.wait()


class Timeline:
    """When each record first appeared in the doubles' log and the mock's request log, polled
    every few milliseconds from the launcher's start."""

    def __init__(self, log: pathlib.Path):
        self.log, self.started, self.events = log, time.monotonic(), []
        self.wall = time.time()
        self.seen_runs = self.seen_requests = 0

    def poll(self):
        now = time.monotonic() - self.started
        runs = wt.read_log(self.log)
        for run in runs[self.seen_runs:]:
            script = run["args"][3] if run["program"] == "POWERSHELL" and len(run["args"]) > 3 else ""
            kind = ("creation" if "WScript.Shell" in script else "clean-up" if "KALMERA*" in script
                    else "RustDesk-shortcut removal" if script else " ".join([run["program"].lower(), *run["args"][:1]]))
            self.events.append((now, kind))
        self.seen_runs = len(runs)
        paths = [request["path"] for request in mock.requests()]
        for path in paths[self.seen_requests:]:
            self.events.append((now, f"request {path}"))
        self.seen_requests = len(paths)

    def launcher_steps(self) -> list[tuple[float, str]]:
        """The launcher's own lines of this run, from its two logs: each step when it ended."""
        steps = []
        for log in (wt.PF_LOG, wt.USER_LOG):
            with contextlib.suppress(OSError):
                for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
                    fields = line.split(" | ")
                    if len(fields) < 6:
                        continue
                    written = datetime.datetime.strptime(fields[0], "%Y-%m-%dT%H:%M:%S.%fZ")
                    at = written.replace(tzinfo=datetime.timezone.utc).timestamp() - self.wall
                    if at >= 0:
                        steps.append((at, f"{fields[2]}: {fields[3]}, {fields[5]}"))
        return steps

    def first(self, kind: str) -> float | None:
        return next((t for t, k in self.events if k.startswith(kind)), None)


TYPING = 8.0  # seconds from the page to the posted code, as a customer reads the technician's digits
CHAIN = BENCH / "bare_chain.exe"
CHAIN_DIR = wt.PREFIX / "drive_c" / "Program Files" / "KALMERA bare chain"


def registered(record: pathlib.Path) -> bool:
    """Whether RustDesk's record says some server accepted its registration."""
    with contextlib.suppress(OSError):
        return "= true" in record.read_text(errors="replace").partition("[keys_confirmed]")[2]
    return False


def fresh_pc():
    """A new customer's PC: nothing installed, RustDesk never ran nor unpacked, so it registers anew."""
    for folder in (wt.INSTALL_DIR, CHAIN_DIR, UNPACKED):
        shutil.rmtree(folder, ignore_errors=True)
    wt.remove_config_targets()
    mock.reset()
    mock.script({
        "/repos/rustdesk/rustdesk/releases/latest": {"status": 200, "body": json.dumps({"assets": [
            {"name": "rustdesk-1.4.6-x86_64.exe", "browser_download_url": "https://localhost:47443/dl/rustdesk.exe",
             "size": ASSET_SIZE}]})},
        "/dl/rustdesk.exe": {"status": 200, "file": str(wt.DOUBLES / "rustdesk.exe"), "pad_to": ASSET_SIZE,
                             "rate": LINE_RATE},
        "/api/public/remote-assistance/authorize": {"demo": True},
        "/api/public/remote-assistance/report": {"status": 204, "body": ""}})


def one_first_session(bare: bool) -> dict:
    """One first session, the launcher's or the bare chain's, from the double-click in Downloads:
    the page, the code posted TYPING seconds later, the answer. Seconds from the double-click to
    each, and RustDesk's own share: from the connect's start of the packer to its registration on
    the server, plus its answer to the ID query."""
    fresh_pc()
    downloads = wt.PREFIX / "drive_c" / "users" / wt.USER / "Downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    name = "bare_chain.exe" if bare else "KALMERA_Assistenza_Remota.exe"
    shutil.copy2(CHAIN if bare else wt.EXE, downloads / name)
    folder = pathlib.Path(tempfile.mkdtemp())
    timeline = Timeline(folder / "doubles.log")
    setup = wt.Run(wt.DOWNLOADED_EXE_WIN.replace("KALMERA_Assistenza_Remota.exe", name),
                   ["localhost:47443"] if bare else [], folder, env={
                       "KALMERA_TEST_UNELEVATED": "1",
                       "KALMERA_TEST_LIFETIME_SECONDS": "600", "KALMERA_DOUBLE_RUSTDESK_STDOUT": "123456789\r\n",
                       **slow_powershell(1500)})
    interface_pid = None
    try:
        while (page := timeline.first("rundll32")) is None:
            if time.monotonic() - timeline.started > 180:
                raise RuntimeError("the page address never reached the browser")
            timeline.poll()
            time.sleep(0.005)
        record = setup.page_record()
        interface_pid, address = record["parent_pid"], record["args"][1]
        while time.monotonic() - timeline.started < page + TYPING:
            timeline.poll()
            time.sleep(0.005)
        posted = time.monotonic() - timeline.started
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            answered = pool.submit(lambda: urllib.request.urlopen(connect_request(address, "246810"), timeout=90).read())
            registered_at = None
            while not answered.done():
                timeline.poll()
                if registered_at is None and registered(wt.USER_RECORD):
                    registered_at = time.monotonic() - timeline.started
                time.sleep(0.005)
            assert b"123456789" in answered.result(), answered.result()
        answer = time.monotonic() - timeline.started
        timeline.poll()
    finally:
        # The interface that opened the page, by its own image: the run's stop knows the launcher's only.
        if interface_pid:
            wt.windows_process("end", interface_pid, name)
        setup.stop()
        end_powershell_runs(setup)
        shutil.rmtree(folder, ignore_errors=True)
    packer = next((t for t, kind in timeline.events if kind == "rustdesk" and t >= posted), None)
    if packer is None or registered_at is None:
        raise RuntimeError("the connect's start of RustDesk or its registration was never seen")
    return {"page": page, "posted": posted, "answer": answer, "connect": answer - posted,
            "rustdesk": registered_at - packer + STAND_IN_ANSWER, "timeline": timeline}


def line_seconds() -> float:
    """The simulated line's time for the asset, as curl takes it."""
    started = time.monotonic()
    subprocess.run(["curl", "-sf", "--cacert", str(MOCK / "certs" / "ca.crt"), "-o", "/dev/null",
                    "https://localhost:47443/dl/rustdesk.exe"], check=True)
    return time.monotonic() - started


@running_desktop()
def first_session():
    """From the double-click on the downloaded launcher to the technician holding the ID, beside
    the bare chain in alternating pairs: setup over a 10 Mbit/s line with a 1.5 s PowerShell, the
    page, the code typed for TYPING seconds, one connect."""
    sessions = {False: [], True: []}
    lines = []
    for _ in range(RUNS):
        for bare in (False, True):
            sessions[bare].append(one_first_session(bare))
        lines.append(line_seconds())
    line = statistics.median(lines)

    def share(session: dict) -> float:
        # What is neither the line's, the customer's typing nor RustDesk's own.
        return session["answer"] - line - TYPING - session["rustdesk"]

    ours, floor = (statistics.median(share(s) for s in sessions[b]) for b in (False, True))
    total, floor_total = (statistics.median(s["answer"] for s in sessions[b]) for b in (False, True))
    rustdesk = statistics.median(s["rustdesk"] for s in sessions[False])
    report("first session, launcher's share vs bare chain", f"{ours:.2f} s vs {floor:.2f} s ({ours / floor:.2f}x)",
           "<= 1.2x bare chain", ours / floor <= 1.2)
    report("first session, total vs bare chain", f"{total:.1f} s vs {floor_total:.1f} s ({total / floor_total:.3f}x)",
           "<= 1.05x bare chain", total / floor_total <= 1.05)
    print(f"    medians of {RUNS} alternating pairs: line {line:.1f} s, typing {TYPING:.0f} s, RustDesk's own "
          f"{rustdesk:.1f} s; page {statistics.median(s['page'] for s in sessions[False]):.1f} s "
          f"(bare {statistics.median(s['page'] for s in sessions[True]):.1f} s), connect "
          f"{statistics.median(s['connect'] for s in sessions[False]):.1f} s "
          f"(bare {statistics.median(s['connect'] for s in sessions[True]):.1f} s)")
    last = sessions[False][-1]["timeline"]
    print("    the launcher's last run, seen from the logs (the launcher's lines when each step ended):")
    for at, kind in sorted(last.events + last.launcher_steps()):
        print(f"      {at:6.2f} s  {kind}")


UNPACK_MS = 5000  # RustDesk's packer writing tens of MB, scanned as they land, on a real PC


def first_connect_after_setup():
    """With a real PC's unpack, the connect of the interface that setup opened (it warms the unpack
    up while the customer types) against one of an interface opened another day, RustDesk already
    unpacked. Each is a new interface's first connect, RustDesk not running and registering anew,
    so that only the unpack tells them apart."""
    wt.install_launcher()
    wt.install_rustdesk_double()
    walls = {"after setup": [], "another day": []}
    for _ in range(RUNS):
        for kind in walls:
            if kind == "after setup":
                shutil.rmtree(UNPACKED, ignore_errors=True)
                # Newer than any unpack, as a copy setup has just put in place.
                os.utime(wt.INSTALL_DIR / "rustdesk.exe")
            wt.remove_config_targets()
            mock.reset()
            mock.script({"/api/public/remote-assistance/authorize": {"demo": True},
                         "/api/public/remote-assistance/report": {"status": 204, "body": ""}})
            launcher = Launcher(False, {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "123456789\r\n",
                                        "KALMERA_DOUBLE_RUSTDESK_UNPACK_MS": str(UNPACK_MS)})
            try:
                time.sleep(TYPING)  # from the page's first answer
                started = time.monotonic()
                with urllib.request.urlopen(connect_request(launcher.page, "246810"), timeout=90) as answer:
                    assert b"Assistenza pronta. ID remoto: 123456789" in answer.read()
                walls[kind].append(time.monotonic() - started)
            finally:
                launcher.stop()
    first, later = (statistics.median(walls[kind]) for kind in walls)
    report(f"first connect after setup, {UNPACK_MS / 1000:.0f} s unpack", f"{first * 1000:.0f} ms vs another day's "
           f"{later * 1000:.0f} ms ({first / later:.2f}x)", "<= 1.1x a later connect", first / later <= 1.1)


def restart_cost():
    """A connect that finds RustDesk running on another server ends it and starts it again on
    the new one; measured against a connect with no RustDesk running, with the packer-shaped
    double and a new server each time."""
    wt.install_launcher()
    wt.install_rustdesk_double()
    # Each server sees a first registration, accepted at once by the rendezvous stand-in.
    wt.remove_config_targets()
    launcher = Launcher(False, {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "123456789\r\n",
                                "KALMERA_DOUBLE_RUSTDESK_PACKED": "1"})
    walls = {"none running": [], "restart": []}
    try:
        for i in range(2 * RUNS):
            kind = "none running" if i % 2 == 0 else "restart"
            if kind == "none running":
                launcher.run.end_rustdesk()
            mock.script({
                "/api/public/remote-assistance/authorize": {"status": 200, "body": json.dumps(
                    {"ok": True, "session_token": "bench", "rustdesk": {"host": f"h{i}", "key": "k"}})},
                "/api/public/remote-assistance/report": {"status": 204, "body": ""}})
            request = connect_request(launcher.page, "123456")
            started = time.monotonic()
            with urllib.request.urlopen(request, timeout=60) as answer:
                assert b"Assistenza pronta. ID remoto: 123456789" in answer.read()
            walls[kind].append(time.monotonic() - started)
    finally:
        launcher.stop()
    none, restart = statistics.median(walls["none running"]), statistics.median(walls["restart"])
    report("connect that restarts a running RustDesk vs none running", f"{restart * 1000:.0f} ms vs "
           f"{none * 1000:.0f} ms ({(restart - none) * 1000:+.0f} ms)", "<= +2000 ms", restart - none <= 2.0)


def repeat_connects():
    """What a connect asks of RustDesk and the server when RustDesk's record already confirms the
    server: a repeat connect to the RustDesk that runs (one ID query, one online question), and a
    repeat customer's first connect in a logon, RustDesk not running (one more of each, before the
    start). The server forgets an ID 16 s after its registration (RustDesk renews it every 15 s),
    so that the RustDesk ended here is not taken for another machine holding its ID."""
    wt.install_launcher()
    wt.install_rustdesk_double()
    wt.remove_config_targets()
    server = Rendezvous(window=16)
    launcher = Launcher(False, {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "123456789\r\n", "KALMERA_DOUBLE_RUSTDESK_PACKED": "1",
                                "KALMERA_DOUBLE_RUSTDESK_INNER_DELAY_MS": "0"})
    mock.script({
        "/api/public/remote-assistance/authorize": {"status": 200, "body": json.dumps(
            {"ok": True, "session_token": "bench", "rustdesk": {"host": server.host, "key": "k"}})},
        "/api/public/remote-assistance/report": {"status": 204, "body": ""}})

    def one() -> tuple[float, int, int]:
        logged = len(wt.USER_LOG.read_text(errors="replace").splitlines())
        asked = len(server.seen("online_request"))
        started = time.monotonic()
        with urllib.request.urlopen(connect_request(launcher.page, "123456"), timeout=60) as answer:
            assert b"Assistenza pronta. ID remoto: 123456789" in answer.read()
        wall = time.monotonic() - started
        queries = id_queries_ms(wt.USER_LOG.read_text(errors="replace").splitlines()[logged:])
        return wall, len(queries), len(server.seen("online_request")) - asked

    try:
        one()  # the first registration, which the record then keeps
        seen = {"repeat, RustDesk running": [], "first in a logon, record true": []}
        for _ in range(RUNS):
            for kind in seen:
                if kind.startswith("first"):
                    launcher.run.end_rustdesk()
                    time.sleep(16.5)
                seen[kind].append(one())
    finally:
        launcher.stop()
        server.stop()
    for (kind, runs), most in zip(seen.items(), (1, 2)):
        wall = statistics.median(r[0] for r in runs)
        queries, questions = max(r[1] for r in runs), max(r[2] for r in runs)
        report(f"connect, {kind}", f"{wall * 1000:.0f} ms, {queries} ID queries, {questions} online questions",
               f"<= {most} of each", queries <= most and questions <= most)


def page_left_open():
    """A page left open on a running assistance, polling "/session" every 2 s as the page does, for
    a test lifetime: the launcher's memory and threads stay flat, and its CPU time per poll."""
    wt.install_launcher()
    wt.install_rustdesk_double()
    wt.remove_config_targets()
    launcher = Launcher(False, {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "123456789\r\n"})
    mock.script({"/api/public/remote-assistance/authorize": {"demo": True},
                 "/api/public/remote-assistance/report": {"status": 204, "body": ""}})
    try:
        with urllib.request.urlopen(connect_request(launcher.page, "246810"), timeout=90) as answer:
            assert b"Assistenza pronta" in answer.read()
        pid = launcher.windows_id()
        # Wine runs the Windows process in the very Linux process the benchmark started.
        linux = launcher.run.process.pid

        def sample() -> tuple[int, int, float]:
            private, _ = launcher.memory()
            threads = len(os.listdir(f"/proc/{linux}/task"))
            stat = pathlib.Path(f"/proc/{linux}/stat").read_text().rsplit(")", 1)[1].split()
            return private, threads, (int(stat[11]) + int(stat[12])) / os.sysconf("SC_CLK_TCK")

        request = page_request(launcher.page, "session")
        polls, seconds = 0, 180
        first = sample()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with urllib.request.urlopen(request, timeout=10) as answer:
                assert json.loads(answer.read())["state"] == "waiting"
            polls += 1
            time.sleep(2)
        last = sample()
        launcher.run.end_rustdesk()
    finally:
        launcher.stop()
    report(f"page left open, {polls} polls in {seconds} s", f"private {first[0]:,} -> {last[0]:,} bytes, "
           f"threads {first[1]} -> {last[1]}", "flat", last[0] <= first[0] * 1.05 and last[1] <= first[1])
    print(f"    CPU per poll: {(last[2] - first[2]) / max(polls, 1) * 1000:.2f} ms (launcher {pid})")


def main():
    first_session()
    first_connect_after_setup()
    wt.INSTALL_DIR.mkdir(parents=True, exist_ok=True)
    size()
    startup_and_memory()
    page_with_slow_powershell()
    connect_overhead()
    repeat_connects()
    page_left_open()
    restart_cost()
    download()
    wrk()


if __name__ == "__main__":
    main()

"""Helpers for end-to-end tests that run the real launcher under Wine."""
import contextlib
import http.client
import json
import os
import pathlib
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BUILD = pathlib.Path(os.environ["KALMERA_BUILD_DIR"])
PREFIX = pathlib.Path(os.environ["WINEPREFIX"])
EXE = BUILD / "KALMERA_Assistenza_Remota.exe"
DOUBLES = BUILD / "tests" / "doubles"
INSTALL_DIR = PREFIX / "drive_c" / "Program Files" / "KALMERA" / "Assistenza Remota"
INSTALLED_EXE_WIN = r"C:\Program Files\KALMERA\Assistenza Remota\KALMERA_Assistenza_Remota.exe"
USER = os.environ.get("USER", "root")
DOWNLOADED_EXE_WIN = r"C:\users\%s\Downloads\KALMERA_Assistenza_Remota.exe" % USER
# The logs: an elevated run's (every run under Wine unless a test reads it as unelevated) and the user's.
PF_LOG_WIN = r"C:\Program Files\KALMERA\log\KALMERA_Assistenza_Remota.log"
PF_LOG = PREFIX / "drive_c" / "Program Files" / "KALMERA" / "log" / "KALMERA_Assistenza_Remota.log"
USER_LOG_WIN = r"C:\users\%s\AppData\Local\KALMERA\Assistenza Remota\log\KALMERA_Assistenza_Remota.log" % USER
USER_LOG = (PREFIX / "drive_c" / "users" / USER / "AppData" / "Local" / "KALMERA" / "Assistenza Remota" / "log" /
            "KALMERA_Assistenza_Remota.log")
SETUP_SUCCESS = ("Installazione KALMERA Assistenza Remota 1.2 completata.\n\nI vecchi collegamenti sono stati rimossi. "
                 "Sul Desktop deve restare solo KALMERA Assistenza Remota.\n\nLa nuova interfaccia si apre nel browser "
                 "locale e verifica il codice solo quando premi Collegati.")


def win_path(path: pathlib.Path) -> str:
    """The Windows form of a Linux path, through Wine's Z: drive."""
    return "Z:" + str(path).replace("/", "\\")


def read_log(log: pathlib.Path) -> list[dict]:
    if not log.exists():
        return []
    # A double may be writing its line right now: only whole lines count. Wine may leave a gap of
    # zero bytes where two doubles appended at once; as the unit tests' reader does, it is skipped.
    text = log.read_text(encoding="utf-8", errors="replace")
    records = []
    for line in text[:text.rfind("\n") + 1].splitlines():
        with contextlib.suppress(ValueError):
            records.append(json.loads(line.strip("\0 \t\r")))
    return records


def temporary_folder(test) -> pathlib.Path:
    """A fresh folder removed once the test and all its clean-ups have run: a run's log must
    outlive the clean-ups that read it."""
    folder = tempfile.TemporaryDirectory()
    test.addCleanup(folder.cleanup)
    return pathlib.Path(folder.name)


def wait_for(predicate, timeout: float, what: str, interval: float = 0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")


class Run:
    """One launcher process under Wine, with the doubles first on its search path."""

    def __init__(self, exe_win: str, args: list[str], workdir: pathlib.Path, env: dict | None = None,
                 doubles: list[str] | None = None):
        """`doubles` limits the stand-ins on the search path to those named (all by default)."""
        self.log = workdir / "doubles.log"
        search = DOUBLES
        if doubles is not None:
            search = workdir / "doubles"
            search.mkdir(exist_ok=True)
            for name in doubles:
                shutil.copy2(DOUBLES / f"{name}.exe", search / f"{name}.exe")
        full_env = dict(os.environ)
        full_env["WINEPATH"] = win_path(search)
        full_env["KALMERA_DOUBLE_LOG"] = win_path(self.log)
        # Shaped like RustDesk's released exe: the ID comes from the program it unpacks and starts.
        full_env["KALMERA_DOUBLE_RUSTDESK_PACKED"] = "1"
        full_env.update(env or {})
        # What Wine says goes to a file, so that a run that never got going can say why.
        self.wine_output = workdir / "wine-output.txt"
        self.command = (["wine", exe_win, *args], full_env, workdir)
        self.started_again = False
        self.since = 0  # records before this line belong to earlier tests
        self.start()

    def start(self):
        command, env, workdir = self.command
        with open(self.wine_output, "wb") as output:
            self.process = subprocess.Popen(command, env=env, cwd=workdir, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT)

    def runs(self) -> list[dict]:
        """What the doubles recorded since the last forget_runs."""
        return read_log(self.log)[self.since:]

    def records(self, program: str) -> list[dict]:
        return [r for r in self.runs() if r["program"] == program.upper()]

    def forget_runs(self):
        """Later calls of runs and records see only what runs from now on; the log itself
        stays, so that what this run started can still be ended."""
        self.since = len(read_log(self.log))

    def rustdesk_main(self) -> list[dict]:
        """RustDesk's main processes started since the last forget_runs, first starts only."""
        return [r for r in self.runs() if r["program"].startswith("RUSTDESK") and r["args"] == []
                and "loaded" in r]

    def end_rustdesk(self):
        """RustDesk's main process and its session helper run until they are ended, as the real
        ones do: every one this run's doubles recorded is ended by its id."""
        for r in read_log(self.log):
            if r["program"].startswith("RUSTDESK") and ("loaded" in r or r["args"] == ["--cm"]):
                windows_process("end", r["pid"], "rustdesk.exe")

    def page_record(self, timeout: float = 30) -> dict:
        """The rundll32 run by which a launcher opened the browser: its parent is that launcher."""
        def opened():
            if self.never_ran() and not self.started_again:
                print(f"winetools: the launcher ended with status {self.process.returncode} before it did anything; "
                      "starting it once more", file=sys.stderr)
                self.started_again = True
                # Counted for the whole suite: a start-up crash that comes now and then must not hide here.
                if os.environ.get("KALMERA_RESTART_LOG"):
                    with open(os.environ["KALMERA_RESTART_LOG"], "a", encoding="utf-8") as log:
                        log.write(f"winetools {self.command[0]}\n")
                self.start()
            return self.records("rundll32")

        try:
            record = wait_for(opened, timeout, "the browser to be opened")[0]
        except AssertionError as timed_out:
            raise AssertionError(f"{timed_out}; {self.state()}") from None
        assert record["args"][0] == "url.dll,FileProtocolHandler", record
        return record

    def page_address(self, timeout: float = 30) -> str:
        """The address the launcher asked rundll32 to open."""
        return self.page_record(timeout)["args"][1]

    def never_ran(self) -> bool:
        """Very rarely Wine ends a process before it has run at all: a failing status, no
        output and nothing started. A launcher always ends with status 0, so that run did
        nothing and may be started again."""
        return (self.process.poll() not in (None, 0) and not self.wine_output.read_bytes()
                and not read_log(self.log))

    def state(self) -> str:
        """How the run stands, for a failure message: running or its exit status, what the
        doubles recorded and what Wine printed."""
        status = self.process.poll()
        programs = [r["program"] for r in read_log(self.log)]
        output = self.wine_output.read_bytes()[-2000:].decode("utf-8", "replace")
        return (f"the launcher {'is still running' if status is None else f'ended with status {status}'}, "
                f"the doubles ran {programs}, Wine printed {output!r}")

    def end_started_launchers(self):
        """Ends the launchers this run started (an installed launcher after setup), known as the
        programs that opened the browser."""
        for record in self.records("rundll32"):
            windows_process("end", record["parent_pid"], "KALMERA_Assistenza_Remota.exe")

    def finish(self, timeout: float = 90):
        """Waits for the setup this run started to end (one still waiting for its last
        PowerShell run holds the setup mutex), ending every launcher it starts meanwhile, then
        ends what is left of the run. A setup is known as a program that started PowerShell and
        opened no page; Wine's desktop host may have gone long before it."""
        def setups_running() -> bool:
            interfaces = {r["parent_pid"] for r in self.records("rundll32")}
            return any(windows_process("running", r["parent_pid"], "KALMERA_Assistenza_Remota.exe")
                       for r in self.records("powershell") if r["parent_pid"] not in interfaces)

        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and (self.process.poll() is None or setups_running()):
            self.end_started_launchers()
            time.sleep(0.5)
        # The installed launcher, started last, may open the browser a moment after setup ended.
        for _ in range(6):
            self.end_started_launchers()
            time.sleep(0.5)
        self.stop()

    def wait(self, timeout: float) -> int:
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        keep_logs()
        self.end_rustdesk()
        # One interface runs per session: the next test's must not find this one still going,
        # whether it was this run's process or one it started.
        self.end_started_launchers()
        for pid in {r["parent_pid"] for r in read_log(self.log) if r["program"] == "RUNDLL32"}:
            wait_for(lambda: not windows_process("running", pid, "KALMERA_Assistenza_Remota.exe"), 10,
                     "the interface to end")


# Every log a run left, kept before a removal deletes it: the suite's last checks read them all.
KEPT_LOGS = BUILD / "kept-logs"


def keep_logs():
    KEPT_LOGS.mkdir(exist_ok=True)
    for log in [PF_LOG, USER_LOG]:
        for path in [log, log.with_name(log.name + ".1")]:
            with contextlib.suppress(OSError):
                shutil.copyfile(path, KEPT_LOGS / f"{time.monotonic_ns()}-{path.name}")


def windows_process(command: str, pid: int, image: str) -> bool:
    """Asks after ("running") or ends ("end") a process of this run's Wine prefix by its
    Windows process id, provided its image still has this file name."""
    return subprocess.run(["wine", win_path(DOUBLES / "helpers" / "process.exe"), command, str(pid), image],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def read_shortcut(path: str) -> dict | None:
    """What a Windows shortcut holds, read through the shell's own IShellLinkW; None when it
    cannot be read."""
    done = subprocess.run(["wine", win_path(DOUBLES / "helpers" / "linkreader.exe"), path], stdin=subprocess.DEVNULL,
                          capture_output=True)
    return json.loads(done.stdout) if done.returncode == 0 else None


def move_file(source: str, target: str) -> int:
    """Renames a file from the Windows side; the error Windows gave, 0 when it was done."""
    return subprocess.run(["wine", win_path(DOUBLES / "helpers" / "movefile.exe"), source, target],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def hold_file(test, path_win: str, milliseconds: int) -> subprocess.Popen:
    """Holds the file at `path_win` open without sharing for `milliseconds`, as a scanner may,
    and returns once the holder has it; `test` ends the holder at its clean-up."""
    holder = subprocess.Popen(["wine", win_path(DOUBLES / "helpers" / "holdfile.exe"), path_win, str(milliseconds)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    test.addCleanup(holder.stdout.close)
    test.addCleanup(holder.wait)
    test.addCleanup(holder.kill)
    said = holder.stdout.readline() if select.select([holder.stdout], [], [], 60)[0] else b""
    test.assertEqual(said.strip(), b"held", f"the holder did not hold {path_win}")
    return holder


ALL_USERS_DESKTOP_WIN = r"C:\users\Public\Desktop"
ALL_USERS_PROGRAMS_WIN = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"


def restart_wine_server():
    """Ends this run's Wine prefix server and starts it again, its streams closed and in a session
    of its own (CTest would otherwise wait on it), as scripts/test first started it. Every
    desktop earlier tests made goes with it: Wine lets each desktop's shell answer for the
    session's shell, where Windows has one."""
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["wineserver", "-k"], **quiet)
    subprocess.run(["wineserver", "-w"], **quiet)
    subprocess.Popen(["wineserver", "-p"], start_new_session=True, **quiet)
    subprocess.run(["wine", "cmd", "/c", "exit"], **quiet)


class VirtualDisplay:
    def __init__(self, number: int):
        self.name = f":{number}"
        self.process = subprocess.Popen(["Xvfb", self.name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A display killed earlier leaves its socket file behind: only one that takes a
        # connection is this server's.
        path = f"/tmp/.X11-unix/X{number}"
        wait_for(lambda: self.process.poll() is None and accepts(path), 20, "the virtual display")

    def stop(self):
        # Ended, not killed, it removes its socket and lock.
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def accepts(path: str) -> bool:
    """Whether a server listens on the Unix socket at `path`."""
    with socket.socket(socket.AF_UNIX) as probe:
        try:
            probe.connect(path)
            return True
        except OSError:
            return False


def desktop(name: str) -> str:
    """A Wine virtual desktop of its own for one test: a desktop outlives its display while
    anything still runs on it, and would show nothing to the next test on another display."""
    return f"/desktop=kalmera-{name},1280x800"


@contextlib.contextmanager
def launched(env: dict, exe_win: str = INSTALLED_EXE_WIN, args: tuple[str, ...] = ("--open",),
             doubles: list[str] | None = None):
    """A launcher run in a folder of its own, by default the installed one in interface mode;
    it is stopped and its folder removed on leaving (a test's or a class's context)."""
    # Wine gives every process an administrator's token: an interface runs as the user, as the
    # desktop icon starts it, unless the test says otherwise.
    if "--open" in args:
        env = {"KALMERA_TEST_UNELEVATED": "1", **env}
    with tempfile.TemporaryDirectory() as workdir:
        run = Run(exe_win, list(args), pathlib.Path(workdir), env=env, doubles=doubles)
        try:
            yield run
        finally:
            run.stop()


@contextlib.contextmanager
def launched_on_desktop(name: str, display: int, env: dict):
    """An installed launcher in interface mode on a Wine desktop of its own on a virtual display,
    where RustDesk shows its main window. On leaving, RustDesk and the launcher are ended first,
    so that the desktop goes by itself: Wine would keep a killed desktop's shell registered for
    the next desktop to find dead."""
    screen = VirtualDisplay(display)
    try:
        with launched({**env, "DISPLAY": screen.name}, "explorer",
                      (desktop(name), INSTALLED_EXE_WIN, "--open")) as run:
            try:
                yield run
            finally:
                run.since = 0  # the launcher opened its page before any test forgot the runs
                run.end_rustdesk()
                run.end_started_launchers()
                with contextlib.suppress(subprocess.TimeoutExpired):
                    run.wait(timeout=30)
    finally:
        screen.stop()


def install_launcher():
    INSTALL_DIR.mkdir(parents=True, exist_ok=True)
    shutil.copy2(EXE, INSTALL_DIR / "KALMERA_Assistenza_Remota.exe")


MOCK_STATE = pathlib.Path(os.environ.get("KALMERA_MOCK_STATE", BUILD / "mock"))
AUTHORIZE = "/api/public/remote-assistance/authorize"
REPORT = "/api/public/remote-assistance/report"
WINDOWS = PREFIX / "drive_c" / "windows"
# The one RustDesk2.toml the launcher writes: the user's own, which a RustDesk the user starts reads.
USER_CONFIG = PREFIX / "drive_c" / "users" / USER / "AppData" / "Roaming" / "RustDesk" / "config" / "RustDesk2.toml"
# RustDesk's own record beside it, of its ID and its registration with a server: RustDesk's to write.
USER_RECORD = USER_CONFIG.with_name("RustDesk.toml")
# Read by an installed RustDesk's service (LocalService) or by nobody: never the launcher's to write.
OTHER_CONFIGS = [
    PREFIX / "drive_c" / "ProgramData" / "RustDesk" / "config" / "RustDesk2.toml",
    WINDOWS / "ServiceProfiles" / "LocalService" / "AppData" / "Roaming" / "RustDesk" / "config" / "RustDesk2.toml",
    WINDOWS / "system32" / "config" / "systemprofile" / "AppData" / "Roaming" / "RustDesk" / "config" / "RustDesk2.toml",
]
# The header in which the page sends the secret of its address's fragment.
PAGE_SECRET_HEADER = "X-Kalmera-Pagina"


class Mock:
    """The mock support service started by the test script; answers follow script.json."""

    def __init__(self):
        self.reset()

    def script(self, routes: dict, certificate: str | None = None):
        """The answers by path; `certificate` "expired" or "future" makes the next handshakes
        present a certificate out of its dates."""
        script = {"routes": routes, **({"certificate": certificate} if certificate else {})}
        (MOCK_STATE / "script.json").write_text(json.dumps(script), encoding="utf-8")

    def requests(self, path: str | None = None) -> list[dict]:
        log = MOCK_STATE / "requests.jsonl"
        if not log.exists():
            return []
        records = [json.loads(l) for l in log.read_text(encoding="utf-8").splitlines() if l.strip()]
        return [r for r in records if path is None or r["path"] == path]

    def reset(self):
        for name in ("requests.jsonl", "script.json"):
            (MOCK_STATE / name).unlink(missing_ok=True)


def install_rustdesk_double():
    INSTALL_DIR.mkdir(parents=True, exist_ok=True)
    shutil.copy2(DOUBLES / "rustdesk.exe", INSTALL_DIR / "rustdesk.exe")


def remove_rustdesk():
    (INSTALL_DIR / "rustdesk.exe").unlink(missing_ok=True)


def remove_config_targets():
    """As on a PC where RustDesk never ran: no configuration, no ID of an earlier test's server."""
    for target in [USER_CONFIG, USER_RECORD, *OTHER_CONFIGS]:
        target.unlink(missing_ok=True)


def config_content(host: str, key: str) -> bytes:
    return (f"rendezvous_server = '{host}:21116'\r\nnat_type = 1\r\nserial = 0\r\n\r\n[options]\r\n"
            f"custom-rendezvous-server = '{host}'\r\nrelay-server = '{host}'\r\nkey = '{key}'\r\n").encode()


def host_port(address: str) -> tuple[str, int]:
    """The host and port of a page address, its fragment left out."""
    host, port = address.removeprefix("http://").split("/")[0].split(":")
    return host, int(port)


def page_secret(address: str) -> str:
    """The secret the launcher put in the fragment of the address it opened."""
    return address.partition("#")[2]


def post(address: str, path: str, body: bytes | None, headers: dict | None = None, method: str = "POST",
         timeout: float = 120):
    """One request on a connection of its own: its status, headers and whole body. It carries the
    page's secret, as the page does, unless `headers` names that header (None: not sent)."""
    host, port = host_port(address)
    headers = {PAGE_SECRET_HEADER: page_secret(address), **(headers or {})}
    headers = {name: value for name, value in headers.items() if value is not None}
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    conn.request(method, path, body=body, headers=headers)
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, dict(response.getheaders()), data

"""Helpers for end-to-end tests that run the real launcher under Wine."""
import json
import os
import pathlib
import shutil
import subprocess
import time

BUILD = pathlib.Path(os.environ["KALMERA_BUILD_DIR"])
PREFIX = pathlib.Path(os.environ["WINEPREFIX"])
EXE = BUILD / "KALMERA_Assistenza_Remota.exe"
DOUBLES = BUILD / "tests" / "doubles"
INSTALL_DIR = PREFIX / "drive_c" / "Program Files" / "KALMERA" / "Assistenza Remota"
INSTALLED_EXE_WIN = r"C:\Program Files\KALMERA\Assistenza Remota\KALMERA_Assistenza_Remota.exe"


def win_path(path: pathlib.Path) -> str:
    """The Windows form of a Linux path, through Wine's Z: drive."""
    return "Z:" + str(path).replace("/", "\\")


def read_log(log: pathlib.Path) -> list[dict]:
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text(encoding="utf-8").splitlines() if line.strip()]


def wait_for(predicate, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


class Run:
    """One launcher process under Wine, with the doubles first on its search path."""

    def __init__(self, exe_win: str, args: list[str], workdir: pathlib.Path, env: dict | None = None):
        self.log = workdir / "doubles.log"
        full_env = dict(os.environ)
        full_env["WINEPATH"] = win_path(DOUBLES)
        full_env["KALMERA_DOUBLE_LOG"] = win_path(self.log)
        full_env.update(env or {})
        self.process = subprocess.Popen(["wine", exe_win, *args], env=full_env, cwd=workdir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def records(self, program: str) -> list[dict]:
        return [r for r in read_log(self.log) if r["program"] == program.upper()]

    def page_address(self, timeout: float = 30) -> str:
        """The address the launcher asked rundll32 to open."""
        record = wait_for(lambda: self.records("rundll32"), timeout, "the browser to be opened")[0]
        assert record["args"][0] == "url.dll,FileProtocolHandler", record
        return record["args"][1]

    def wait(self, timeout: float) -> int:
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def install_launcher():
    INSTALL_DIR.mkdir(parents=True, exist_ok=True)
    shutil.copy2(EXE, INSTALL_DIR / "KALMERA_Assistenza_Remota.exe")

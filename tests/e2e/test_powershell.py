"""The launcher's PowerShell scripts, exactly as it sends them, run by real PowerShell 7 against
temporary folders: the removals delete the shortcuts and program groups of the folders they
name and nothing of the user's, never through a link.

The scripts are taken from a setup run under a Program Files folder whose name holds every
character that closes a PowerShell single-quoted string (Wine sets ProgramFiles at every
process start from the registry, so the prefix's registry names it for that run). Where a script asks Windows for a
special folder, a temporary folder takes its place in the text; nothing else of it changes."""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

import winetools as wt

# Every character that ends a single-quoted string in PowerShell: ’ ‘ ‚ ‛ and the apostrophe.
PROGRAM_FILES = "C:\\Programmi \u2019di\u2018 Mario\u201a \u201bprova' x"
SPECIAL_FOLDERS = ["CommonDesktopDirectory", "DesktopDirectory", "CommonPrograms", "Programs"]


def find_pwsh() -> str | None:
    return shutil.which("pwsh") or next(
        (str(p) for p in [pathlib.Path.home() / ".dotnet" / "tools" / "pwsh"] if p.exists()), None)


def with_folders(script: str, folders: dict[str, pathlib.Path]) -> str:
    """The script with each special-folder query it makes replaced by a temporary folder."""
    for name in SPECIAL_FOLDERS:
        query = f"[Environment]::GetFolderPath('{name}')"
        if query in script:
            script = script.replace(query, "'" + str(folders[name]).replace("'", "''") + "'")
    assert "GetFolderPath" not in script, script
    return script


def set_program_files(folder: str, workdir: pathlib.Path):
    text = ("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion]\r\n"
            '"ProgramFilesDir"="' + folder.replace("\\", "\\\\").replace('"', '\\"') + '"\r\n')
    entry = workdir / "program-files.reg"
    entry.write_bytes(b"\xff\xfe" + text.encode("utf-16-le"))
    # Once in a while regedit fails at once as the previous test's Wine processes are going; the
    # import is tried again, and a last failure says what regedit said.
    for attempt in range(3):
        done = subprocess.run(["wine", "regedit", "/S", wt.win_path(entry)], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace")
        if done.returncode == 0:
            return
        time.sleep(2)
    raise AssertionError(f"regedit could not import {entry}: {done.stdout}{done.stderr}")


def tree(root: pathlib.Path) -> set[str]:
    return {str(p.relative_to(root)) for p in root.rglob("*")}


class RealPowerShell(unittest.TestCase):
    maxDiff = None
    @classmethod
    def setUpClass(cls):
        cls.pwsh = find_pwsh()
        if not cls.pwsh:
            if os.environ.get("CI") == "true":
                raise AssertionError("PowerShell 7 (pwsh) is missing: scripts/bootstrap installs it with the .NET SDK")
            raise unittest.SkipTest("no PowerShell 7 (pwsh) here: it installs as a .NET tool where the .NET SDK is")
        cls.scripts = cls.scripts_as_sent()

    @classmethod
    def scripts_as_sent(cls) -> dict[str, str]:
        wt.Mock().script({
            "/repos/rustdesk/rustdesk/releases/latest": {"status": 200, "body": json.dumps({"assets": [
                {"name": "rustdesk-1.4.6-x86_64.exe", "browser_download_url": "https://localhost:47443/dl/rustdesk.exe"}]})},
            "/dl/rustdesk.exe": {"status": 200, "file": str(wt.DOUBLES / "rustdesk.exe"), "pad_to": 1_100_000},
        })
        windows_root = wt.PREFIX / "drive_c" / PROGRAM_FILES[3:]
        with tempfile.TemporaryDirectory() as workdir:
            workdir = pathlib.Path(workdir)
            shutil.copy2(wt.EXE, workdir / "KALMERA_Assistenza_Remota.exe")
            # The prefix is shared: whatever an earlier run left is undone first.
            shutil.rmtree(windows_root, ignore_errors=True)
            set_program_files(PROGRAM_FILES, workdir)
            try:
                # Setup through the hand-over: the user's clean-up and the interface's removal at its
                # start; the elevated copy handles the all-users shortcuts in its own process.
                setup = wt.Run(wt.win_path(workdir / "KALMERA_Assistenza_Remota.exe"), [], workdir,
                               env={"KALMERA_TEST_LIFETIME_SECONDS": "60", "KALMERA_TEST_UNELEVATED": "1"},
                               doubles=["powershell", "rundll32"])
                try:
                    setup.wait(timeout=180)
                    setup.page_address()  # the installed launcher it started
                finally:
                    setup.stop()
                    setup.end_started_launchers()
            finally:
                set_program_files("C:\\Program Files", workdir)
                shutil.rmtree(windows_root, ignore_errors=True)
            sent = [r["args"] for r in setup.records("powershell")]
        for args in sent:
            assert args[:3] == ["-NoProfile", "-NonInteractive", "-Command"], args
        removals = sorted({args[3] for args in sent})
        assert len(removals) == 2 and not any("WScript.Shell" in s for s in removals), removals
        return {"removals": removals}

    def run_pwsh(self, script: str):
        done = subprocess.run([self.pwsh, "-NoProfile", "-NonInteractive", "-Command", script],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def folders(self, root: pathlib.Path) -> dict[str, pathlib.Path]:
        folders = {name: root / name for name in SPECIAL_FOLDERS}
        for folder in folders.values():
            folder.mkdir()
        return folders

    def user_desktops(self, folders: dict[str, pathlib.Path], outside: pathlib.Path):
        """Shortcuts of RustDesk and of older launchers beside the user's own files, and links a
        user's program may have made: a program group that is a link, a link inside a group, a
        shortcut that is a link."""
        files = {
            "DesktopDirectory": ["RustDesk.lnk", "rustdesk.URL", "Note RustDesk.docx", "rustdesk-1.4.6-x86_64.exe",
                                 "Altro.lnk", "KALMERA Assistenza Remota.lnk", "KALMERA Assistenza Remota guida.pdf",
                                 "RustDesk/dentro.lnk"],
            "CommonDesktopDirectory": ["RUSTDESK Remoto.LNK", "RustDesk Aiuto.url", "KALMERA Assistenza Remota 1.1.URL"],
            "Programs": ["RustDesk/RustDesk.lnk", "RustDesk/Disinstalla RustDesk.lnk", "RustDesk Tray.lnk",
                         "Note RustDesk.docx", "KALMERA Assistenza Remota/KALMERA Assistenza Remota.lnk",
                         "RustDesk Extra/RustDesk.lnk"],
            "CommonPrograms": ["rustdesk/RustDesk.lnk", "Accessori/Blocco note.lnk"],
        }
        for name, paths in files.items():
            for relative in paths:
                path = folders[name] / relative
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(b"x")
        for name in ("group", "inner"):
            (outside / name).mkdir()
            (outside / name / "RustDesk.lnk").write_bytes(b"theirs")
        (outside / "file.lnk").write_bytes(b"theirs")
        (folders["Programs"] / "RustDesk Link").symlink_to(outside / "group", target_is_directory=True)
        (folders["Programs"] / "RustDesk Extra" / "inner").symlink_to(outside / "inner", target_is_directory=True)
        (folders["DesktopDirectory"] / "RustDesk Link.lnk").symlink_to(outside / "file.lnk")

    def expected_deleted(self, script: str) -> set[str]:
        """The shortcuts and program groups a removal deletes: those of the folders it names."""
        launcher_too = "KALMERA*Assistenza*Remota" in script
        named = {name for name in SPECIAL_FOLDERS if f"GetFolderPath('{name}')" in script}
        deletable = {
            "DesktopDirectory": ["RustDesk.lnk", "rustdesk.URL"],
            "CommonDesktopDirectory": ["RUSTDESK Remoto.LNK", "RustDesk Aiuto.url"],
            "Programs": ["RustDesk", "RustDesk/RustDesk.lnk", "RustDesk/Disinstalla RustDesk.lnk", "RustDesk Tray.lnk",
                         # Its shortcut goes; the group keeps the link inside it, and so stays.
                         "RustDesk Extra/RustDesk.lnk"],
            "CommonPrograms": ["rustdesk", "rustdesk/RustDesk.lnk"],
        }
        if launcher_too:
            deletable["DesktopDirectory"] += ["KALMERA Assistenza Remota.lnk"]
            deletable["CommonDesktopDirectory"] += ["KALMERA Assistenza Remota 1.1.URL"]
            deletable["Programs"] += ["KALMERA Assistenza Remota",
                                      "KALMERA Assistenza Remota/KALMERA Assistenza Remota.lnk"]
        return {f"{name}/{item}" for name in named for item in deletable[name]}

    def test_removals_delete_only_shortcuts_and_program_groups_of_their_folders(self):
        scopes = set()
        for script in self.scripts["removals"]:
            named = tuple(name for name in SPECIAL_FOLDERS if f"GetFolderPath('{name}')" in script)
            scopes.add((named, "KALMERA*Assistenza*Remota" in script))
            with self.subTest(named=named), tempfile.TemporaryDirectory() as root, \
                    tempfile.TemporaryDirectory() as outside:
                root, outside = pathlib.Path(root), pathlib.Path(outside)
                folders = self.folders(root)
                self.user_desktops(folders, outside)
                before = tree(root)
                self.run_pwsh(with_folders(script, folders))
                self.assertEqual(tree(root), before - self.expected_deleted(script))
                # Nothing a link points to is touched.
                self.assertEqual(tree(outside), {"group", "group/RustDesk.lnk", "inner", "inner/RustDesk.lnk",
                                                 "file.lnk"})
        # The user's run and the interface.
        self.assertEqual(scopes, {
            (("DesktopDirectory", "Programs"), True),
            (tuple(SPECIAL_FOLDERS), False),
        })


if __name__ == "__main__":
    unittest.main()

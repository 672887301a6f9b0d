"""Setup mode end to end under a virtual display: the real exe started from a download
folder installs itself, downloads the RustDesk stand-in from the mock, configures it,
shows its message box (read and closed by a helper, as a user would) and starts the
installed launcher, which serves the page."""
import json
import os
import pathlib
import shutil
import subprocess
import unittest
import urllib.request

import winetools as wt

ARTWORK = pathlib.Path(__file__).resolve().parents[2] / "assets"
GRAMMAR = pathlib.Path(__file__).resolve().parents[1] / "powershell" / "check.mjs"


def powershell_faults(scripts: list[str]) -> list[list[str]]:
    """The ERROR and MISSING nodes of each script's parse tree under the PowerShell grammar."""
    out = subprocess.run(["node", str(GRAMMAR)], input=json.dumps(scripts), capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


class PowerShellGrammar(unittest.TestCase):
    def test_the_check_catches_a_broken_script(self):
        broken = "foreach($d in $dirs){if($d -and (Test-Path -LiteralPath $d)){Remove-Item $d"
        quote_closed_early = "$s.TargetPath='C:\\Prog\u2019rams';calc;\u2019'"
        faults = powershell_faults(["$a='it''s';Write-Output $a", broken, quote_closed_early])
        self.assertEqual(faults[0], [])
        self.assertNotEqual(faults[1], [])
        self.assertNotEqual(faults[2], [])


class SetupFromDownloads(unittest.TestCase):
    def test_installs_downloads_and_has_the_shell_start_the_interface(self):
        # The headless desktop that earlier tests' message boxes made has a shell too, which
        # Wine would let answer for this session's: only this test's desktop may have one.
        wt.restart_wine_server()
        shutil.rmtree(wt.INSTALL_DIR, ignore_errors=True)
        wt.remove_config_targets()
        # An installed RustDesk's own file (its service stopped), and RustDesk's folder under
        # ProgramData made beforehand by a standard user as a link to a folder of theirs.
        local_service = wt.OTHER_CONFIGS[1]
        local_service.parent.mkdir(parents=True, exist_ok=True)
        owners = wt.config_content("owner.example.net", "OWNER")
        local_service.write_bytes(owners)
        self.addCleanup(local_service.unlink, True)
        theirs = wt.temporary_folder(self)
        (theirs / "victim.txt").write_text("kept")
        program_data = wt.PREFIX / "drive_c" / "ProgramData" / "RustDesk"
        shutil.rmtree(program_data, ignore_errors=True)
        program_data.symlink_to(theirs, target_is_directory=True)
        self.addCleanup(program_data.unlink)
        downloads = wt.PREFIX / "drive_c" / "users" / wt.USER / "Downloads"
        downloads.mkdir(parents=True, exist_ok=True)
        shutil.copy2(wt.EXE, downloads / "KALMERA_Assistenza_Remota.exe")

        stand_in = wt.DOUBLES / "rustdesk.exe"
        mock = wt.Mock()
        mock.script({
            "/repos/rustdesk/rustdesk/releases/latest": {"status": 200, "body": json.dumps({"assets": [
                {"name": "rustdesk-1.3.0-x86_64.msi", "browser_download_url": "https://localhost:47443/dl/wrong"},
                {"name": "rustdesk-1.3.0-x86_64.exe", "browser_download_url": "https://localhost:47443/dl/rustdesk.exe"},
            ]})},
            "/dl/rustdesk.exe": {"status": 200, "file": str(stand_in), "pad_to": 1_100_000},
        })

        display = wt.VirtualDisplay(93)
        self.addCleanup(display.stop)
        workdir = wt.temporary_folder(self)  # removed after every clean-up below
        boxes = workdir / "boxes.jsonl"
        env = {"DISPLAY": display.name, "KALMERA_TEST_LIFETIME_SECONDS": "120"}
        # Both run on one virtual desktop of the display: the persistent wineserver's
        # own desktop was made without a display and shows no windows.
        # The first program on the desktop makes its shell, whose environment a program the shell
        # starts inherits: the interface finds the doubles and records into this run's log.
        shell_env = {"WINEPATH": wt.win_path(wt.DOUBLES), "KALMERA_DOUBLE_LOG": wt.win_path(workdir / "doubles.log"),
                     "KALMERA_DOUBLE_RUSTDESK_PACKED": "1"}
        reader = subprocess.Popen(
            ["wine", "explorer", wt.desktop("setup"), wt.win_path(wt.DOUBLES / "helpers" / "boxreader.exe"),
             "KALMERA Assistenza Remota", wt.win_path(boxes), "180"],
            env={**os.environ, **env, **shell_env}, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(reader.kill)
        setup = wt.Run("explorer", [wt.desktop("setup"), wt.DOWNLOADED_EXE_WIN],
                       workdir, env=env, doubles=["powershell", "rundll32"])
        self.addCleanup(setup.finish)

        # The desktop's host process lives as long as anything runs on that desktop, the
        # interface started after setup included: follow the run by what it leaves behind.
        wt.wait_for(lambda: boxes.exists() and boxes.read_text(encoding="utf-8").strip(), 240, "the message box")
        shown = [json.loads(l) for l in boxes.read_text(encoding="utf-8").splitlines()]
        self.assertEqual(shown, [{"caption": "KALMERA Assistenza Remota", "text": wt.SETUP_SUCCESS,
                                  "progress_window": False}])

        installed = wt.INSTALL_DIR / "KALMERA_Assistenza_Remota.exe"
        self.assertEqual(installed.read_bytes(), wt.EXE.read_bytes())
        # The artwork byte for byte: the icon is rebuilt from the exe's own icon resource.
        self.assertEqual((wt.INSTALL_DIR / "KALMERA_Assistenza_Remota.ico").read_bytes(),
                         (ARTWORK / "kalmera.ico").read_bytes())
        self.assertEqual((wt.INSTALL_DIR / "KALMERA_Assistenza_Remota.png").read_bytes(),
                         (ARTWORK / "logo.png").read_bytes())
        managed = (wt.INSTALL_DIR / "rustdesk.exe").read_bytes()
        self.assertEqual(len(managed), 1_100_000)
        self.assertTrue(managed.startswith(stand_in.read_bytes()))
        # RustDesk's configuration is the user's: an elevated setup writes none, and touches no
        # installed RustDesk's file and nothing through a user's link.
        self.assertFalse(wt.USER_CONFIG.exists())
        self.assertEqual(local_service.read_bytes(), owners)
        self.assertEqual(sorted(p.name for p in local_service.parent.iterdir()), ["RustDesk2.toml"])
        self.assertEqual(sorted(p.name for p in theirs.iterdir()), ["victim.txt"])

        # The installed launcher, started with --open by the desktop shell after the box was
        # closed, serves the page: the setup is not its parent.
        page = setup.page_record(timeout=60)
        address = page["args"][1]
        # The elevated copy made the all-users shortcuts itself and started no PowerShell: the one
        # script run is the interface's removal at its start, well formed, from the interface.
        installed_win = wt.INSTALLED_EXE_WIN
        folder_win = installed_win.rsplit("\\", 1)[0]
        for folder in (wt.ALL_USERS_DESKTOP_WIN, wt.ALL_USERS_PROGRAMS_WIN):
            self.assertEqual(wt.read_shortcut(folder + "\\KALMERA Assistenza Remota.lnk"), {
                "target": installed_win, "arguments": "", "working_folder": folder_win,
                "icon": folder_win + "\\KALMERA_Assistenza_Remota.ico", "icon_index": 0,
                "description": "KALMERA Assistenza Remota 1.2"})
        runs = wt.wait_for(lambda: setup.records("powershell"), 30, "the interface's removal")
        self.assertEqual({r["parent_pid"] for r in runs}, {page["parent_pid"]})
        self.assertEqual(powershell_faults([r["args"][3] for r in runs]), [[]] * len(runs))
        with urllib.request.urlopen(address, timeout=20) as page:
            self.assertEqual(page.status, 200)
            self.assertIn(b"KALMERA Assistenza Remota 1.2", page.read())


if __name__ == "__main__":
    unittest.main()

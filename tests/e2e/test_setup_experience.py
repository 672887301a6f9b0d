"""What a person sees and can undo of setup, end to end under Wine: the progress window
during a slow download, one setup at a time, and removal through the uninstall entry."""
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import winetools as wt

UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\KALMERA Assistenza Remota"
RELEASE = "/repos/rustdesk/rustdesk/releases/latest"
ARTIFACTS = wt.BUILD / "artifacts"


def bmp_to_png(bmp: bytes) -> bytes:
    """A 32-bit top-down BMP (as the progress reader saves it) as a PNG."""
    offset = struct.unpack_from("<I", bmp, 10)[0]
    width, height = struct.unpack_from("<ii", bmp, 18)
    height = abs(height)
    rows = []
    for y in range(height):
        row = bmp[offset + y * width * 4: offset + (y + 1) * width * 4]
        rows.append(b"\0" + b"".join(bytes((row[i + 2], row[i + 1], row[i])) for i in range(0, len(row), 4)))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")


def fresh_setup_copy() -> pathlib.Path:
    shutil.rmtree(wt.INSTALL_DIR, ignore_errors=True)
    downloads = wt.PREFIX / "drive_c" / "users" / wt.USER / "Downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    shutil.copy2(wt.EXE, downloads / "KALMERA_Assistenza_Remota.exe")
    return downloads / "KALMERA_Assistenza_Remota.exe"


def script_slow_release(mock: wt.Mock, size: int, rate: int):
    mock.script({
        RELEASE: {"status": 200, "body": json.dumps({"assets": [
            {"name": "rustdesk-1.4.0-x86_64.exe", "browser_download_url": "https://localhost:47443/dl/rustdesk.exe",
             "size": size}]})},
        "/dl/rustdesk.exe": {"status": 200, "size": size, "rate": rate},
    })


def reg_query(key: str) -> subprocess.CompletedProcess:
    return subprocess.run(["wine", "reg", "query", key], capture_output=True, text=True, errors="replace")


# What a user can set in HKCU\Environment to load a DLL of theirs into a .NET program.
PROFILER = {"COR_ENABLE_PROFILING": "1", "COR_PROFILER": "{0B8A0F9A-1111-2222-3333-444455556666}",
            "COR_PROFILER_PATH": "C:\\users\\Public\\profiler.dll"}


class ProgressWindow(unittest.TestCase):
    def test_window_follows_the_download_and_goes_before_the_closing_box(self):
        fresh_setup_copy()
        mock = wt.Mock()
        script_slow_release(mock, 3_000_000, 300_000)  # about ten seconds of download
        display = wt.VirtualDisplay(94)
        self.addCleanup(display.stop)
        workdir = wt.temporary_folder(self)  # removed after every clean-up below
        # Both readers write to one file, so its lines show what came first.
        states, picture = workdir / "seen.jsonl", workdir / "progress.bmp"
        env = {"DISPLAY": display.name, "KALMERA_TEST_LIFETIME_SECONDS": "60"}
        helpers = wt.DOUBLES / "helpers"
        # The first program on the desktop makes its shell, which starts the interface after setup
        # with its own environment: the doubles and this run's log, so the run can end it.
        shell_env = {"WINEPATH": wt.win_path(wt.DOUBLES), "KALMERA_DOUBLE_LOG": wt.win_path(workdir / "doubles.log")}
        readers = [subprocess.Popen(["wine", "explorer", wt.desktop("progress"), wt.win_path(helpers / exe), *args],
                                    env={**os.environ, **env, **shell_env}, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for exe, args in [("progressreader.exe", ["KALMERA Assistenza Remota", wt.win_path(states),
                                                             wt.win_path(picture), "180"]),
                                     ("boxreader.exe", ["KALMERA Assistenza Remota", wt.win_path(states), "180"])]]
        for reader in readers:
            self.addCleanup(reader.kill)
        setup = wt.Run("explorer", [wt.desktop("progress"), wt.DOWNLOADED_EXE_WIN],
                       workdir, env=env, doubles=["powershell", "rundll32"])
        self.addCleanup(setup.finish)

        wt.wait_for(lambda: states.exists() and '"caption"' in states.read_text(encoding="utf-8"), 240, "the closing box")
        # The two readers poll on their own: the progress reader may write the window's end just
        # after the box reader wrote the box (which says whether the window was still there).
        wt.wait_for(lambda: '"gone"' in states.read_text(encoding="utf-8"), 10, "the progress window's end")
        lines = [json.loads(line) for line in states.read_text(encoding="utf-8").splitlines()]
        # The window was gone when the box came: the box reader looked for it at that moment.
        boxes = [line for line in lines if "caption" in line]
        self.assertEqual(boxes, [{"caption": "KALMERA Assistenza Remota", "text": wt.SETUP_SUCCESS,
                                  "progress_window": False}])
        self.assertIn({"gone": True}, lines)
        seen = [line for line in lines if "position" in line]
        self.assertTrue(seen, "no sample of the window was kept")
        downloading = [s for s in seen if s["text"].startswith("Download del componente di assistenza: ")]
        self.assertTrue(downloading, seen)
        middle = [s for s in downloading if 0 < s["position"] < 100]
        self.assertTrue(middle, downloading)
        self.assertRegex(middle[0]["text"], r"^Download del componente di assistenza: \d+,\d MB di 2,9 MB$")
        self.assertFalse(middle[0]["marquee"])
        self.assertTrue(all(not s["close_enabled"] for s in seen))
        # What follows the download (the shortcuts, made in the process) now takes milliseconds, too
        # short for a sample to catch its word; whatever was seen after the download is that word.
        after = [s["text"] for s in seen[seen.index(downloading[-1]) + 1:]]
        self.assertTrue(all(text == "Configurazione del componente di assistenza\u2026" for text in after), after)

        ARTIFACTS.mkdir(exist_ok=True)
        (ARTIFACTS / "progress-window.png").write_bytes(bmp_to_png(picture.read_bytes()))


class QuietSetup(unittest.TestCase):
    def test_a_quiet_setup_shows_no_window_opens_no_page_and_returns_its_code(self):
        copy = fresh_setup_copy()
        mock = wt.Mock()
        script_slow_release(mock, 1_200_000, 400_000)  # a download the progress window would follow
        display = wt.VirtualDisplay(97)
        self.addCleanup(display.stop)
        workdir = wt.temporary_folder(self)
        seen = workdir / "seen.jsonl"
        env = {"DISPLAY": display.name, "KALMERA_TEST_LIFETIME_SECONDS": "5", "KALMERA_TEST_UNELEVATED": "1"}
        helpers = wt.DOUBLES / "helpers"
        readers = [subprocess.Popen(["wine", "explorer", wt.desktop("quiet"), wt.win_path(helpers / exe), *args],
                                    env={**os.environ, **env}, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for exe, args in [("progressreader.exe", ["KALMERA Assistenza Remota", wt.win_path(seen),
                                                             wt.win_path(workdir / "progress.bmp"), "60"]),
                                     ("boxreader.exe", ["KALMERA Assistenza Remota", wt.win_path(seen), "60"])]]
        for reader in readers:
            self.addCleanup(reader.kill)
        logged = wt.USER_LOG.stat().st_size if wt.USER_LOG.exists() else 0

        def this_runs_log() -> str:
            with open(wt.USER_LOG, "rb") as log:
                log.seek(logged)
                return log.read().decode("utf-8", errors="replace")

        # Through the hand-over a deployment tool starts: the run it waits for, then its elevated copy.
        setup = wt.Run("explorer", [wt.desktop("quiet"), wt.win_path(copy), "--quiet"], workdir, env=env,
                       doubles=["powershell", "rundll32"])
        self.addCleanup(setup.finish)
        wt.wait_for(lambda: (wt.INSTALL_DIR / "rustdesk.exe").exists(), 120, "the installation")
        wt.wait_for(lambda: wt.USER_LOG.exists() and "| esito | codice " in this_runs_log(), 60, "the run's outcome")
        self.assertIn("| esito | codice 0 |", this_runs_log())
        self.assertFalse(seen.exists() and seen.read_text(encoding="utf-8").strip(),
                         "a window was shown: " + (seen.read_text(encoding="utf-8") if seen.exists() else ""))
        self.assertEqual(setup.records("rundll32"), [])
        self.assertIn("| avvio interfaccia | no: nessuno vede la pagina |", this_runs_log())


class AnInstalledRustDesk(unittest.TestCase):
    def test_its_shortcuts_stay_at_setup_and_at_the_interfaces_start(self):
        installed = wt.PREFIX / "drive_c" / "Program Files" / "RustDesk" / "RustDesk.exe"
        installed.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(wt.DOUBLES / "rustdesk.exe", installed)
        self.addCleanup(shutil.rmtree, installed.parent, True)
        desktop = wt.PREFIX / "drive_c" / "users" / "Public" / "Desktop"
        programs = wt.PREFIX / "drive_c" / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
        theirs = [desktop / "RustDesk.lnk", programs / "RustDesk" / "RustDesk.lnk", programs / "RustDesk Tray.lnk"]
        for shortcut in theirs:
            shortcut.parent.mkdir(parents=True, exist_ok=True)
            shortcut.write_bytes(b"L\0\0\0")
            self.addCleanup(shortcut.unlink, missing_ok=True)
        self.addCleanup(shutil.rmtree, programs / "RustDesk", True)
        copy = fresh_setup_copy()
        mock = wt.Mock()
        script_slow_release(mock, 1_100_000, 4_000_000)
        with tempfile.TemporaryDirectory() as folder:
            # Through the hand-over: the user's run cleans the user's folders up and opens the page.
            setup = wt.Run(wt.win_path(copy), [], pathlib.Path(folder),
                           env={"KALMERA_TEST_LIFETIME_SECONDS": "5", "KALMERA_TEST_UNELEVATED": "1"},
                           doubles=["powershell", "rundll32"])
            self.addCleanup(setup.end_started_launchers)
            self.assertEqual(setup.wait(timeout=120), 0)
            # The interface setup opened has started; its start removes nothing of RustDesk's either.
            setup.page_record(timeout=60)
            time.sleep(2)
            scripts = [r["args"][3] for r in setup.records("powershell")]
        self.assertEqual([shortcut for shortcut in theirs if not shortcut.exists()], [])
        self.assertTrue((desktop / "KALMERA Assistenza Remota.lnk").exists())
        self.assertTrue(scripts, "the user's clean-up ran no PowerShell")
        self.assertEqual([script for script in scripts if "RustDesk" in script], [])


class OneSetupAtATime(unittest.TestCase):
    def test_two_setups_started_together_install_once(self):
        copy = fresh_setup_copy()
        mock = wt.Mock()
        script_slow_release(mock, 1_500_000, 300_000)  # the first holds on for about five seconds
        with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
            # Through the hand-over: the run that installs starts an interface this test ends.
            runs = [wt.Run(wt.win_path(copy), [], pathlib.Path(folder),
                           env={"KALMERA_TEST_LIFETIME_SECONDS": "5", "KALMERA_TEST_UNELEVATED": "1"},
                           doubles=["powershell", "rundll32"]) for folder in (first, second)]
            try:
                # One installs, the other finds it at work: 1618, which Wine hands to Linux modulo 256.
                self.assertEqual(sorted(run.wait(timeout=120) for run in runs), [0, 1618 % 256])
            finally:
                for run in runs:
                    run.stop()
                    run.end_started_launchers()
        self.assertEqual(len(mock.requests(RELEASE)), 1)
        self.assertTrue((wt.INSTALL_DIR / "rustdesk.exe").exists())


class WhatTheCustomerConsentedTo(unittest.TestCase):
    def test_the_installed_exe_is_the_one_started_though_renamed_and_replaced_meanwhile(self):
        copy = fresh_setup_copy()
        mock = wt.Mock()
        script_slow_release(mock, 1_200_000, 400_000)  # the run lasts about three seconds
        aside = copy.with_name("scaricato.exe")
        # The installed exe is held (a scanner), so the copy is tried again until the swap is done.
        wt.INSTALL_DIR.mkdir(parents=True)
        (wt.INSTALL_DIR / "KALMERA_Assistenza_Remota.exe").write_bytes(b"old")
        holder = wt.hold_file(self, wt.INSTALLED_EXE_WIN, 60000)
        with tempfile.TemporaryDirectory() as folder:
            setup = wt.Run(wt.win_path(copy), [], pathlib.Path(folder), env={"KALMERA_TEST_LIFETIME_SECONDS": "3"},
                           doubles=["powershell", "rundll32"])
            self.addCleanup(setup.end_started_launchers)
            # The download starts once the run holds its own file and its copy has begun.
            wt.wait_for(lambda: mock.requests("/dl/rustdesk.exe"), 60, "the download to start", interval=0.02)
            # From Windows' side a program of the user's cannot rename the file away (a sharing
            # violation); from the Linux side Wine lets it through, and another file takes its name.
            self.assertEqual(wt.move_file(wt.win_path(copy), wt.win_path(aside)), 32)
            os.rename(copy, aside)
            shutil.copy2(wt.DOUBLES / "taskkill.exe", copy)
            holder.kill()  # the copy now goes through, from the file the run holds
            self.assertEqual(setup.wait(timeout=120), 0)
        self.assertEqual((wt.INSTALL_DIR / "KALMERA_Assistenza_Remota.exe").read_bytes(), wt.EXE.read_bytes())


    def test_a_setup_started_by_a_short_name_or_another_drive_installs(self):
        # Explorer hands a file it extracted from a ZIP to %TEMP% by its short name; a mapped
        # drive names the same file by another letter. Either way the image is the held file.
        copy = fresh_setup_copy()
        short = subprocess.run(["wine", wt.win_path(wt.DOUBLES / "helpers" / "shortpath.exe"), wt.DOWNLOADED_EXE_WIN],
                               capture_output=True, text=True, check=True).stdout
        self.assertIn("~", short)
        drive = wt.PREFIX / "dosdevices" / "k:"
        drive.unlink(missing_ok=True)
        drive.symlink_to(copy.parent, target_is_directory=True)
        self.addCleanup(drive.unlink, missing_ok=True)
        for started in [short, "K:\\" + copy.name]:
            with self.subTest(started), tempfile.TemporaryDirectory() as folder:
                shutil.rmtree(wt.INSTALL_DIR, ignore_errors=True)
                mock = wt.Mock()
                script_slow_release(mock, 1_100_000, 4_000_000)
                setup = wt.Run(started, [], pathlib.Path(folder), env={"KALMERA_TEST_LIFETIME_SECONDS": "3"},
                               doubles=["powershell", "rundll32"])
                self.addCleanup(setup.end_started_launchers)
                self.assertEqual(setup.wait(timeout=120), 0)
                self.assertEqual((wt.INSTALL_DIR / "KALMERA_Assistenza_Remota.exe").read_bytes(), wt.EXE.read_bytes())

    def test_a_powershell_in_downloads_is_neither_run_nor_in_the_way(self):
        copy = fresh_setup_copy()
        mock = wt.Mock()
        script_slow_release(mock, 1_200_000, 0)
        # Started from a folder of the user's, as a double-click in Downloads starts it, which holds
        # a program named like the one setup runs.
        here = copy.parent / "kalmera-test-run"
        here.mkdir(exist_ok=True)
        self.addCleanup(shutil.rmtree, here, True)
        shutil.copy2(wt.DOUBLES / "taskkill.exe", here / "powershell.exe")
        setup = wt.Run(wt.win_path(copy), [], here,
                       env={"KALMERA_TEST_LIFETIME_SECONDS": "3", "KALMERA_TEST_UNELEVATED": "1"},
                       doubles=["powershell", "rundll32"])
        self.addCleanup(setup.end_started_launchers)
        self.assertEqual(setup.wait(timeout=120), 0)
        runs = setup.records("powershell")
        self.assertTrue(runs)
        for run in runs:
            self.assertNotIn("kalmera-test-run\\powershell", run["command_line"].lower())
            self.assertEqual(run["cwd"].lower().rstrip("\\"), "c:\\windows\\system32")


class Uninstall(unittest.TestCase):
    """Setup and removal through the hand-over a standard user goes through: the run the user
    started reads as unelevated (a test setting: Wine gives every process an administrator's
    token), asks for an elevated copy (Wine starts it as a plain child) and waits for its code."""
    UNELEVATED = {"KALMERA_TEST_UNELEVATED": "1"}

    def test_entry_lists_the_launcher_and_quiet_removal_takes_everything_of_its_own(self):
        copy = fresh_setup_copy()
        mock = wt.Mock()
        script_slow_release(mock, 1_200_000, 0)
        wt.remove_config_targets()
        with tempfile.TemporaryDirectory() as folder:
            # A user's own environment reaches the elevated copy too, a profiler for .NET programs
            # (Windows PowerShell) included.
            setup = wt.Run(wt.win_path(copy), [], pathlib.Path(folder),
                           env={"KALMERA_TEST_LIFETIME_SECONDS": "3", **self.UNELEVATED, **PROFILER},
                           doubles=["powershell", "rundll32"])
            # The elevated copy's code reached the run the user started.
            self.assertEqual(setup.wait(timeout=120), 0)
            # That run, not the elevated copy, started the interface and did the user's part; the
            # elevated copy made the all-users shortcuts itself and started no Windows program.
            powershell = setup.records("powershell")
            self.assertEqual(len(powershell), 1, setup.runs())
            self.assertIn("'DesktopDirectory'", powershell[0]["args"][3])
            self.assertNotIn("Common", powershell[0]["args"][3])
            users_run = powershell[0]["parent_pid"]
            interface = setup.page_record()["parent_pid"]
            self.assertNotEqual(interface, users_run)
            self.assertEqual({r["parent_pid"] for r in setup.runs()}, {users_run, interface})
            self.assertEqual({r["parent_pid"] for r in setup.runs() if r["profiler"]}, {users_run, interface})
            for folder_win in (wt.ALL_USERS_DESKTOP_WIN, wt.ALL_USERS_PROGRAMS_WIN):
                self.assertEqual(wt.read_shortcut(folder_win + "\\KALMERA Assistenza Remota.lnk")["target"],
                                 wt.INSTALLED_EXE_WIN)
            setup.end_started_launchers()
        self.assertEqual(wt.USER_CONFIG.read_bytes(),
                         wt.config_content("rustdesk.demo.example.com", "pnfDe0ArsZ4jBPsAf80HqBBNQna5ag09Zhlfo02lWoY="))
        self.assertFalse(any(t.exists() for t in wt.OTHER_CONFIGS))

        entry = reg_query(UNINSTALL_KEY)
        self.assertEqual(entry.returncode, 0, entry.stderr)
        for name, value in [("DisplayName", "KALMERA Assistenza Remota"), ("DisplayVersion", "1.2.0"),
                            ("Publisher", "KALMERA"), ("NoModify", "0x1"), ("NoRepair", "0x1"),
                            ("UninstallString", f'"{wt.INSTALLED_EXE_WIN}" --uninstall'),
                            ("QuietUninstallString", f'"{wt.INSTALLED_EXE_WIN}" --uninstall --quiet')]:
            self.assertRegex(entry.stdout, rf"{name}\s+REG_\w+\s+{re.escape(value)}\s", name)
        size_kib = int(next(line.split()[-1] for line in entry.stdout.splitlines() if "EstimatedSize" in line), 16)
        # Measured once RustDesk is in place: the launcher, its icon and logo, and the managed copy.
        self.assertGreaterEqual(size_kib, (wt.EXE.stat().st_size + 1_200_000) // 1024)

        # A program of the same file name elsewhere (a download of the launcher) is not the
        # installed launcher and survives the removal.
        downloads = wt.PREFIX / "drive_c" / "users" / wt.USER / "Downloads" / "altro"
        downloads.mkdir(parents=True, exist_ok=True)
        shutil.copy2(wt.DOUBLES / "taskkill.exe", downloads / "KALMERA_Assistenza_Remota.exe")
        namesake_log = downloads / "log.jsonl"
        namesake = subprocess.Popen(["wine", wt.win_path(downloads / "KALMERA_Assistenza_Remota.exe")],
                                    env={**os.environ, "KALMERA_DOUBLE_KALMERA_ASSISTENZA_REMOTA_SLEEP_MS": "120000",
                                         "KALMERA_DOUBLE_LOG": wt.win_path(namesake_log)},
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(namesake.wait)
        self.addCleanup(namesake.kill)
        wt.wait_for(lambda: wt.read_log(namesake_log), 20, "the namesake to start")

        # A file in the folder held open without sharing, as a scanner may, until well after the removal ended.
        held = wt.INSTALL_DIR / "in uso.txt"
        holder = wt.hold_file(self, "C:\\Program Files\\KALMERA\\Assistenza Remota\\in uso.txt", 10000)
        with tempfile.TemporaryDirectory() as folder:
            # The run Settings starts is the installed launcher itself, waiting for its elevated copy,
            # which ends every other process of that image.
            removal = wt.Run(wt.INSTALLED_EXE_WIN, ["--uninstall", "--quiet"], pathlib.Path(folder),
                             env=self.UNELEVATED, doubles=["powershell", "rundll32"])
            self.assertEqual(removal.wait(timeout=120), 0)
            scripts = [r["args"][3] for r in removal.records("powershell")]
            # The elevated copy clears the all-users folders itself; the user's own go as the user.
            self.assertEqual(len(scripts), 1, scripts)
            self.assertIn("'DesktopDirectory'", scripts[0])
            self.assertNotIn("Common", scripts[0])
            self.assertFalse(pathlib.Path(wt.PREFIX / "drive_c" / "users" / "Public" / "Desktop" /
                                          "KALMERA Assistenza Remota.lnk").exists())
        self.assertIsNone(namesake.poll(), "a program of the same name elsewhere was ended")
        self.assertNotEqual(reg_query(UNINSTALL_KEY).returncode, 0)
        self.assertIsNone(holder.poll(), "the file was let go before the removal ended")
        self.assertTrue(held.exists())
        wt.wait_for(lambda: not wt.INSTALL_DIR.exists(), 60, "the install folder to go")
        self.assertEqual(holder.wait(timeout=30), 0)
        self.assertTrue(wt.USER_CONFIG.exists())  # RustDesk's own configuration stays


if __name__ == "__main__":
    unittest.main()

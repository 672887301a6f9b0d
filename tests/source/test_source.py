"""Checks of the source tree itself: one format, and layers whose includes point down."""
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CLANG_FORMAT = "clang-format-14"  # the one Debian ships: another version formats differently

# What each folder of src/ may include of the others.
LAYERS = {
    "base": {"base"},
    "platform": {"base", "platform"},
    "core": {"base", "platform", "core"},
    "shell": {"base", "platform", "core", "shell"},
    "rustdesk": {"base", "platform", "core", "rustdesk"},
    "service": {"base", "platform", "core", "shell", "rustdesk", "service"},
    "setup": {"base", "platform", "core", "shell", "rustdesk", "setup"},
    "webui": {"base", "platform", "core", "rustdesk", "service", "webui"},
}
WINDOWS_HEADER = re.compile(r"#include <(windows|win\w*|ws2\w*|shellapi|shlobj|shobjidl|commctrl|bcrypt|sddl|tlhelp32|"
                            r"objbase|ole\w*|rpc\w*|userenv|knownfolders|aclapi)\.h>", re.IGNORECASE)


def cpp_files(*folders: str) -> list[pathlib.Path]:
    return sorted(p for folder in folders for p in (ROOT / folder).rglob("*")
                  if p.suffix in (".cpp", ".h") and "node_modules" not in p.parts)


class Format(unittest.TestCase):
    def test_every_source_file_is_formatted(self):
        if shutil.which(CLANG_FORMAT) is None:
            self.fail(f"{CLANG_FORMAT} is missing: scripts/bootstrap installs it")
        unformatted = []
        for path in cpp_files("src", "tests", "bench"):
            run = subprocess.run([CLANG_FORMAT, "--style=file", "--dry-run", "--Werror", str(path)], cwd=ROOT,
                                 capture_output=True, text=True)
            if run.returncode != 0:
                unformatted.append(str(path.relative_to(ROOT)))
        self.assertEqual(unformatted, [], f"run: {CLANG_FORMAT} -i " + " ".join(unformatted))


class Layers(unittest.TestCase):
    def test_each_folder_includes_only_the_layers_below_it(self):
        for folder, allowed in LAYERS.items():
            for path in cpp_files("src/" + folder):
                for included in re.findall(r'#include "(\w+)/', path.read_text(encoding="utf-8")):
                    with self.subTest(file=str(path.relative_to(ROOT)), includes=included):
                        self.assertIn(included, allowed)

    def test_windows_headers_only_in_the_platform_layer(self):
        for path in cpp_files("src"):
            if "platform" in path.relative_to(ROOT / "src").parts:
                continue
            with self.subTest(file=str(path.relative_to(ROOT))):
                self.assertIsNone(WINDOWS_HEADER.search(path.read_text(encoding="utf-8")))

    def test_no_windows_header_reaches_another_folder_through_a_platform_header(self):
        def platform_headers(text: str) -> set[str]:
            return set(re.findall(r'#include "(platform/\w+\.h)"', text))

        for path in cpp_files("src"):
            if "platform" in path.relative_to(ROOT / "src").parts:
                continue
            seen, todo = set(), platform_headers(path.read_text(encoding="utf-8"))
            while todo:
                header = todo.pop()
                seen.add(header)
                todo |= platform_headers((ROOT / "src" / header).read_text(encoding="utf-8")) - seen
            for header in sorted(seen):
                with self.subTest(file=str(path.relative_to(ROOT)), header=header):
                    self.assertIsNone(WINDOWS_HEADER.search((ROOT / "src" / header).read_text(encoding="utf-8")))

    def test_every_folder_has_its_layer(self):
        folders = {p.name for p in (ROOT / "src").iterdir() if p.is_dir()}
        self.assertEqual(folders, set(LAYERS))



class BuildDate(unittest.TestCase):
    """The build's date, read at every build: from SOURCE_DATE_EPOCH or the commit, written only
    when it changes, and never silently unknown in a release build."""

    def generate(self, folder: pathlib.Path, source: pathlib.Path, required: bool, epoch: str | None):
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        if epoch is not None:
            env["SOURCE_DATE_EPOCH"] = epoch
        return subprocess.run(["cmake", f"-DSOURCE_DIR={source}", f"-DTEMPLATE={ROOT / 'src/core/build_date.h.in'}",
                               f"-DOUTPUT={folder / 'build_date.h'}", f"-DREQUIRED={'ON' if required else 'OFF'}",
                               "-P", str(ROOT / "cmake/build_date.cmake")], env=env, capture_output=True, text=True)

    def test_the_date_is_written_only_when_it_changes(self):
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder)
            self.assertEqual(self.generate(out, ROOT, True, "1797000000").returncode, 0)
            header = out / "build_date.h"
            self.assertIn("commitTime = 1797000000;", header.read_text())
            before = header.stat().st_mtime_ns
            time.sleep(0.05)
            self.assertEqual(self.generate(out, ROOT, True, "1797000000").returncode, 0)
            self.assertEqual(header.stat().st_mtime_ns, before)
            # Without the variable, the commit's own time.
            self.assertEqual(self.generate(out, ROOT, True, None).returncode, 0)
            commit = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=ROOT, capture_output=True, text=True)
            self.assertIn(f"commitTime = {commit.stdout.strip()};", header.read_text())

    def test_a_release_build_that_cannot_find_it_fails(self):
        with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as no_git:
            out = pathlib.Path(folder)
            failed = self.generate(out, pathlib.Path(no_git), True, None)
            self.assertNotEqual(failed.returncode, 0)
            self.assertIn("SOURCE_DATE_EPOCH", failed.stderr)
            self.assertFalse((out / "build_date.h").exists())
            # A test build goes on without judging any clock.
            self.assertEqual(self.generate(out, pathlib.Path(no_git), False, None).returncode, 0)
            self.assertIn("commitTime = 0;", (out / "build_date.h").read_text())


class BuildSettings(unittest.TestCase):
    """What the configure step accepts of the build-time settings."""

    def check_version(self, version: str) -> subprocess.CompletedProcess:
        with tempfile.TemporaryDirectory() as folder:
            script = pathlib.Path(folder) / "check.cmake"
            script.write_text(f'include("{ROOT / "cmake" / "settings_checks.cmake"}")\n'
                              f'kalmera_check_rustdesk_version("{version}")\n')
            return subprocess.run(["cmake", "-P", str(script)], capture_output=True, text=True)

    def check_signing(self, timestamp: str, without: str, support_host: str) -> subprocess.CompletedProcess:
        with tempfile.TemporaryDirectory() as folder:
            script = pathlib.Path(folder) / "check.cmake"
            script.write_text(f'include("{ROOT / "cmake" / "settings_checks.cmake"}")\n'
                              f'kalmera_check_signing("/secure/k.p12" "{timestamp}" "{without}" "{support_host}")\n')
            return subprocess.run(["cmake", "-P", str(script)], capture_output=True, text=True)

    def test_a_certificate_signs_only_with_a_time_stamp_but_in_a_test_build(self):
        for timestamp, without, host in [("http://ts.example.net", "OFF", "assistenza.example.net"),
                                         ("", "ON", "localhost:47443"), ("", "ON", "localhost")]:
            with self.subTest(timestamp=timestamp, host=host):
                self.assertEqual(self.check_signing(timestamp, without, host).returncode, 0)
        refused = self.check_signing("", "OFF", "localhost:47443")
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("KALMERA_SIGN_PKCS12 needs KALMERA_SIGN_TIMESTAMP_URL: without a time-stamp Windows refuses the "
                      "signature once the certificate expires, and setup then refuses itself", " ".join(refused.stderr.split()))
        for host in ["assistenza.example.net", "localhost.example.net", "localhost:47443.example.net"]:
            with self.subTest(host=host):
                refused = self.check_signing("", "ON", host)
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn("KALMERA_SIGN_WITHOUT_TIMESTAMP", refused.stderr)

    def test_a_pinned_rustdesk_release_is_a_plain_tag(self):
        for version in ["", "1.4.6", "1.3.9-2", "2", "10.20.30.40"]:
            with self.subTest(version):
                self.assertEqual(self.check_version(version).returncode, 0)
        for version in ["nightly", "v1.4.6", "1.4.6-beta", "1..4", "1.4.", "1.4.6/../latest", "1.4.6 ", "-1"]:
            with self.subTest(version):
                refused = self.check_version(version)
                self.assertNotEqual(refused.returncode, 0)
                self.assertIn("KALMERA_RUSTDESK_VERSION", refused.stderr)

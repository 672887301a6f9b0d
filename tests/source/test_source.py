"""Checks of the source tree itself: one format, and layers whose includes point down."""
import pathlib
import re
import shutil
import subprocess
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

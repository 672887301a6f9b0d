"""Checks made from Linux on the built launcher and on the suite's own output."""
import os
import pathlib
import re
import subprocess
import unittest

BUILD = pathlib.Path(os.environ["KALMERA_BUILD_DIR"])

# DLLs that Windows always loads from System32 (the Known DLLs) or that are part of every process.
KNOWN_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll",
              "ws2_32.dll", "msvcrt.dll", "gdi32.dll", "comdlg32.dll", "shlwapi.dll", "rpcrt4.dll",
              "sechost.dll", "combase.dll", "imm32.dll", "psapi.dll", "setupapi.dll", "normaliz.dll",
              "nsi.dll", "wldap32.dll", "imagehlp.dll", "ntdll.dll"}


def launcher_link_map(test: unittest.TestCase) -> str:
    """The link map of the built launcher: it names every library member and symbol linked in,
    stripped build or not."""
    linked = (BUILD / "KALMERA_Assistenza_Remota.map").read_text(errors="replace")
    test.assertIn("json_reader.cpp", linked)  # the map is the launcher's
    return linked


class Imports(unittest.TestCase):
    def test_only_known_dlls_are_imported(self):
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(BUILD / "KALMERA_Assistenza_Remota.exe")],
                              check=True, capture_output=True, text=True).stdout
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertTrue(imported)
        self.assertLessEqual(imported, KNOWN_DLLS)
        self.assertNotIn("winhttp.dll", imported)


class NoLocaleCode(unittest.TestCase):
    """libstdc++'s locale machinery costs about 0.8 MB that the linker cannot drop again; it
    comes in with std::regex, iostreams or Boost.JSON's stream functions."""

    def test_no_locale_code_is_linked(self):
        linked = launcher_link_map(self)
        self.assertEqual(re.findall(r"\S*(?:St6locale|locale_init\.o|locale-inst\.o)\S*", linked), [])


class Size(unittest.TestCase):
    """The stripped exe stays within 1 MiB. This build is stripped too and carries the test
    seams beside the product's code, so within the bound here the release exe is as well."""

    def test_the_exe_stays_within_a_mebibyte(self):
        size = (BUILD / "KALMERA_Assistenza_Remota.exe").stat().st_size
        self.assertLessEqual(size, 1_048_576, f"{size:,} bytes")

    def test_the_demangler_is_not_linked(self):
        # libstdc++'s verbose terminate handler brings it, 45 KB, to name an exception on a
        # console a windowed program does not have.
        linked = launcher_link_map(self)
        self.assertEqual(re.findall(r"\S*cp-demangle\.o\S*", linked), [])


class NoTokenInOutput(unittest.TestCase):
    """Every session token the tests hand out starts with SECRET-TOKEN; none may show up in
    anything the launcher or the tests printed."""

    def test_tokens_never_printed(self):
        # CTest writes the running suite's log here and renames it only when the run ends.
        log = BUILD / "Testing" / "Temporary" / "LastTest.log.tmp"
        self.assertTrue(log.exists(), "run this test through CTest")
        text = log.read_text(encoding="utf-8", errors="replace")
        if "e2e.test_connect" not in text:
            self.skipTest("run the whole suite: this run handed out no tokens")
        self.assertNotIn("SECRET-TOKEN", text)


class NoSecretInLogs(unittest.TestCase):
    """No log the suite's runs left holds a session token, a server key, a page's secret or a
    whole code the tests used."""

    def test_logs_hold_no_secret(self):
        logs = [*(BUILD / "kept-logs").glob("*.log*"), *BUILD.glob("**/drive_c/**/KALMERA_Assistenza_Remota.log*")]
        if not logs:
            self.skipTest("run the whole suite: no run left a log")
        # The tests' tokens, every server key they hand out, page secrets (32 hex digits) and codes.
        secret = re.compile(r"SECRET-TOKEN|KEY/|pnfDe0ArsZ4jBPsAf80HqBBNQna5ag09Zhlfo02lWoY=|\b[0-9a-f]{32}\b"
                            r"|(?<![\w.:/-])\d{6}(?![\w.:/-])")
        for log in logs:
            for line in log.read_text(encoding="utf-8", errors="replace").splitlines():
                # The time and the process id lead every line; a number there is no code.
                rest = line.split(" | ", 2)[-1]
                self.assertIsNone(secret.search(rest), f"{log.name}: {line}")


class Restarts(unittest.TestCase):
    """A Wine start that ended before the program did anything is run once more (tests/wine-run,
    winetools); more than one such restart in a suite is a crash that keeps coming back."""

    def test_at_most_one_restart_in_the_suite(self):
        log = os.environ.get("KALMERA_RESTART_LOG")
        if not log:
            self.skipTest("run the whole suite through scripts/test: only it counts the restarts")
        restarts = pathlib.Path(log).read_text(encoding="utf-8").splitlines() if os.path.exists(log) else []
        print(f"restarts of a Wine start that did nothing: {len(restarts)}", restarts)
        self.assertLessEqual(len(restarts), 1, restarts)


if __name__ == "__main__":
    unittest.main()

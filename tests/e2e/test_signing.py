"""A release build given a code-signing certificate comes out signed, still runs, and installs itself
only from a file that bears that signature."""
import json
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import winetools as wt

ROOT = pathlib.Path(__file__).resolve().parents[2]


def make_certificate(work: pathlib.Path, name: str) -> tuple[pathlib.Path, pathlib.Path]:
    """A throwaway code-signing certificate, and it with its key as PKCS#12 under the test password."""
    key, cert, p12 = (work / f"{name}{suffix}" for suffix in (".key", ".pem", ".p12"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
                    "-days", "2", "-subj", f"/CN=KALMERA test {name}", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(cert), "-out", str(p12),
                    "-passout", "pass:throwaway-pass"], check=True, capture_output=True)
    return cert, p12


def setup_from_downloads(exe: pathlib.Path, workdir: pathlib.Path) -> int:
    """Runs `exe` as a setup downloaded by the customer; its exit code."""
    shutil.rmtree(wt.INSTALL_DIR, ignore_errors=True)
    downloads = wt.PREFIX / "drive_c" / "users" / wt.USER / "Downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    shutil.copy2(exe, downloads / "KALMERA_Assistenza_Remota.exe")
    run = wt.Run(wt.win_path(downloads / "KALMERA_Assistenza_Remota.exe"), [], workdir,
                 env={"KALMERA_TEST_LIFETIME_SECONDS": "3"})
    try:
        return run.wait(timeout=120)
    finally:
        run.stop()
        run.end_started_launchers()


class SignedBuild(unittest.TestCase):
    def test_throwaway_certificate_signs_a_build_that_verifies_and_runs(self):
        work = wt.BUILD / "signing"
        shutil.rmtree(work, ignore_errors=True)  # a new certificate signs a new build
        work.mkdir()
        password = work / "password.txt"
        password.write_text("throwaway-pass\n")
        cert, p12 = make_certificate(work, "sign")

        build = work / "build"
        subprocess.run(["cmake", "--preset", "test", "-B", str(build), "-DKALMERA_BUILD_TESTS=OFF",
                        f"-DKALMERA_SIGN_PKCS12={p12}", f"-DKALMERA_SIGN_PASSWORD_FILE={password}",
                        # No time-stamp server is reachable here; the throwaway certificate lasts two days.
                        "-DKALMERA_SIGN_WITHOUT_TIMESTAMP=ON"],
                       cwd=ROOT, check=True, capture_output=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "KALMERA_Assistenza_Remota"], check=True,
                       capture_output=True)
        exe = build / "KALMERA_Assistenza_Remota.exe"

        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(exe)],
                                  capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        self.assertRegex(verified.stdout, r"Message digest algorithm\s*:\s*SHA256")
        unsigned = subprocess.run(["osslsigncode", "verify", "-in", str(wt.EXE)], capture_output=True, text=True)
        self.assertNotEqual(unsigned.returncode, 0)  # without a certificate nothing is signed

        # The signed exe still runs in interface mode and serves its page.
        wt.INSTALL_DIR.mkdir(parents=True, exist_ok=True)
        (wt.INSTALL_DIR / "KALMERA_Assistenza_Remota.exe").write_bytes(exe.read_bytes())
        with wt.launched({"KALMERA_TEST_LIFETIME_SECONDS": "30"}) as run:
            address = run.page_address(timeout=60)
            status, _, body = wt.post(address, "/", None, method="GET", timeout=30)
            self.assertEqual(status, 200)
            self.assertIn(b"<title>KALMERA Assistenza Remota 1.2</title>", body)

        # Before it installs itself, setup checks its own file's signature and signer: the build as
        # signed installs; the same build signed by another certificate installs nothing.
        wt.Mock().script({
            "/repos/rustdesk/rustdesk/releases/latest": {"status": 200, "body": json.dumps({"assets": [
                {"name": "rustdesk-1.4.6-x86_64.exe", "browser_download_url": "https://localhost:47443/dl/rustdesk.exe"}]})},
            "/dl/rustdesk.exe": {"status": 200, "file": str(wt.DOUBLES / "rustdesk.exe"), "pad_to": 1_100_000},
        })
        _, other_p12 = make_certificate(work, "other")
        unsigned, resigned = work / "unsigned.exe", work / "resigned.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(exe), "-out", str(unsigned)], check=True,
                       capture_output=True)
        subprocess.run(["osslsigncode", "sign", "-pkcs12", str(other_p12), "-pass", "throwaway-pass", "-h", "sha256",
                        "-in", str(unsigned), "-out", str(resigned)], check=True, capture_output=True)
        for candidate, code in [(resigned, 1603 % 256), (unsigned, 1603 % 256), (exe, 0)]:
            with self.subTest(candidate.name), tempfile.TemporaryDirectory() as folder:
                self.assertEqual(setup_from_downloads(candidate, pathlib.Path(folder)), code)
                installed = wt.INSTALL_DIR / "KALMERA_Assistenza_Remota.exe"
                self.assertEqual(installed.exists() and installed.read_bytes() == exe.read_bytes(), code == 0)


if __name__ == "__main__":
    unittest.main()

"""A release build given a code-signing certificate comes out signed, and still runs."""
import pathlib
import shutil
import subprocess
import unittest

import winetools as wt

ROOT = pathlib.Path(__file__).resolve().parents[2]


class SignedBuild(unittest.TestCase):
    def test_throwaway_certificate_signs_a_build_that_verifies_and_runs(self):
        work = wt.BUILD / "signing"
        shutil.rmtree(work, ignore_errors=True)  # a new certificate signs a new build
        work.mkdir()
        key, cert, p12, password = (work / n for n in ("key.pem", "cert.pem", "sign.p12", "password.txt"))
        password.write_text("throwaway-pass\n")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
                        "-days", "2", "-subj", "/CN=KALMERA test signing", "-addext", "extendedKeyUsage=codeSigning"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(cert), "-out", str(p12),
                        "-passout", "pass:throwaway-pass"], check=True, capture_output=True)

        build = work / "build"
        subprocess.run(["cmake", "--preset", "test", "-B", str(build), "-DKALMERA_BUILD_TESTS=OFF",
                        f"-DKALMERA_SIGN_PKCS12={p12}", f"-DKALMERA_SIGN_PASSWORD_FILE={password}"],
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


if __name__ == "__main__":
    unittest.main()

"""The secret scan finds a planted secret in every form it claims to, says
where, never prints the secret, and passes a tree that only looks alike."""
import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "secret_scan.py")
SECRET = 'pa/ss"w\u00f6rd+Tok=1'
OTHER = "session-token-0123456789"


def run(*args):
    done = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


class SecretScanTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tarv-scan-")
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def put(self, rel, data):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path

    def test_planted_forms_are_found_with_file_and_offset(self):
        raw = SECRET.encode()
        planted = {
            "client.log": (b"12:00 [auth] [info] header " + raw + b"\n", 27),
            "data/blob.bin": (b"\0\1\2\3" + SECRET.encode("utf-16-le") + b"\0", 4),
            "cache/.hidden/b64.txt": (b"x=" + base64.b64encode(b"ab" + raw + b"zz"), None),
            "cache/b64url.txt": (base64.urlsafe_b64encode(b"q" + raw).rstrip(b"="), None),
            "config/url.txt": (b"https://h/?p=" + urllib.parse.quote(raw, safe="").encode(), 13),
            "config/form.txt": (b"a=1&p=" + urllib.parse.quote_plus(raw, safe="").encode(), 6),
            "run/state.json": (json.dumps({"k": SECRET}, ensure_ascii=False).encode(), 7),
            "run/state-ascii.json": (json.dumps({"k": SECRET}, ensure_ascii=True).encode(), 7),
            "run/slashes.json": (json.dumps([SECRET]).replace("/", "\\/").encode(), 2),
            "run/hex.txt": (b"digest " + raw.hex().encode(), 7),
        }
        for rel, (data, _) in planted.items():
            self.put(rel, data)
        self.put("token.txt", "Bearer " + OTHER)
        code, out, err = run("--secret", SECRET, "--secret", OTHER, self.root)
        self.assertEqual(code, 1, out + err)
        self.assertNotIn(SECRET, out + err)
        self.assertNotIn(OTHER, out + err)
        lines = out.splitlines()
        for rel, (_, offset) in planted.items():
            path = os.path.join(self.root, rel)
            mine = [l for l in lines if l.startswith(path + ":") and "secret 1" in l]
            self.assertTrue(mine, "%s not found in:\n%s" % (rel, out))
            if offset is not None:
                self.assertTrue(mine[0].startswith("%s:%d: " % (path, offset)), mine)
        self.assertIn(os.path.join(self.root, "token.txt") + ":7: secret 2 as raw", lines)

    def test_look_alikes_links_and_allowed_files_pass(self):
        self.put("log.txt", SECRET[:-1] + " " + SECRET[1:] + " " + SECRET.upper())
        outside = tempfile.NamedTemporaryFile(delete=False)
        self.addCleanup(os.unlink, outside.name)
        outside.write(SECRET.encode())
        outside.close()
        os.symlink(outside.name, os.path.join(self.root, "link"))
        config = self.put("data/sing-box/config.json", json.dumps({"secret": SECRET}))
        code, out, err = run("--secret", SECRET, "--allow", "*/sing-box/config.json", self.root)
        self.assertEqual(code, 0, out + err)
        self.assertIn(config + ":", out)  # listed, yet allowed
        self.assertIn("(allowed)", out)

    def test_bad_arguments(self):
        self.assertEqual(run("--secret", "abc", self.root)[0], 2)  # would match anywhere
        self.assertEqual(run("--secret", SECRET, os.path.join(self.root, "missing"))[0], 2)
        self.assertEqual(run(self.root)[0], 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)

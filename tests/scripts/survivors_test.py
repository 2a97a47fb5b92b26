#!/usr/bin/env python3
"""The last step of make test (scripts/survivors.py) against processes of its
own: each kind of survivor is named, ended by pid, and fails the step."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "survivors.py"
MARK = "survivors-test-%d" % os.getpid()


class Survivors(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="tarv survivors ")
        self.addCleanup(shutil.rmtree, self.tree)
        os.mkdir(os.path.join(self.tree, "bin"))
        shutil.copy("/bin/sleep", os.path.join(self.tree, "bin", "sleep"))

    def check(self):
        return subprocess.run([sys.executable, str(SCRIPT), self.tree, MARK, "0"], capture_output=True, text=True,
                              timeout=60)

    @staticmethod
    def exec_done(pid, command):
        """True once the child runs `command` (not yet the forked test itself)."""
        want = ("\0".join(command) + "\0").encode()
        for _ in range(500):
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if f.read() == want:
                    return True
            time.sleep(0.01)
        return False

    def test_each_kind_of_survivor_is_named_and_ended(self):
        env = {k: v for k, v in os.environ.items() if k != "TARV_TEST_RUN"}
        cases = [
            ("carries the run's mark", ["sleep", "300"], dict(env, TARV_TEST_RUN=MARK)),
            ("runs a program from the tree", [os.path.join(self.tree, "bin", "sleep"), "301"], env),
            ("names the tree", ["sh", "-c", "sleep 302; : %s/bin" % self.tree], env),
        ]
        for name, command, environment in cases:
            with self.subTest(name):
                proc = subprocess.Popen(command, env=environment)
                try:
                    self.assertTrue(self.exec_done(proc.pid, command), command)
                    done = self.check()
                    self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                    self.assertIn("%d " % proc.pid, done.stdout)
                    self.assertEqual(proc.wait(10), -9, "the survivor was not ended")
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()

    def test_nothing_left_passes(self):
        unmarked = subprocess.Popen(["sleep", "303"], env={"PATH": os.environ.get("PATH", "/bin")})
        try:
            done = self.check()
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIsNone(unmarked.poll(), "a process of another run was ended")
        finally:
            unmarked.kill()
            unmarked.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""Quit through the real GTK shell's status bar while a VPN status report is
on its way to the main thread: the process ends with status 0 instead of
hanging. Needs a session bus and an X display (the CTest runs it in
dbus-run-session); it starts its own X server.

Argument: the tarv_quit_probe program."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from processes import end_process, start_xvfb  # noqa: E402

import tsan_env  # noqa: E402,F401

PROBE = sys.argv[1]


class QuitHang(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, os.environ["DISPLAY"] = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        end_process(cls.xvfb)

    def test_quit_with_a_report_on_its_way_ends_the_process(self):
        with tempfile.TemporaryDirectory() as scratch:
            # Every directory the client uses lies in the scratch directory.
            env = dict(os.environ, HOME=scratch, XDG_DATA_HOME=os.path.join(scratch, "data"),
                       XDG_CACHE_HOME=os.path.join(scratch, "cache"), XDG_CONFIG_HOME=os.path.join(scratch, "config"))
            try:
                done = subprocess.run([PROBE, scratch], capture_output=True, text=True, timeout=60, env=env)
            except subprocess.TimeoutExpired:
                self.fail("the client hung on quit")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("exited 0", done.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

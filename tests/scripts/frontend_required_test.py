#!/usr/bin/env python3
"""A client build without the built front end stops and says how to build it;
a native-only test build switches the front end off and goes ahead.

Arguments: the source directory and the asset generator."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SOURCE, GENERATOR = sys.argv[1], sys.argv[2]
COMMANDS = ("make build", "cd frontend && npm ci && npm run build", "TARV_EMBED_FRONTEND=OFF")


def configure(scratch, *options):
    return subprocess.run(
        ["cmake", "-S", SOURCE, "-B", str(scratch / "build"), "-G", "Ninja",
         "-DTARV_FRONTEND_DIST=%s" % (scratch / "dist"), "-DTARV_BUILD_TESTS=OFF", *options],
        capture_output=True, text=True, timeout=240)


class FrontendRequired(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.scratch = pathlib.Path(self._tmp.name)
        (self.scratch / "dist").mkdir()  # an empty output folder: never built

    def tearDown(self):
        self._tmp.cleanup()

    def test_configure_fails_naming_the_build_command(self):
        done = configure(self.scratch)
        self.assertNotEqual(done.returncode, 0, done.stdout)
        for command in COMMANDS:
            self.assertIn(command, done.stderr)
        self.assertIn(str(self.scratch / "dist" / "index.html"), done.stderr)

    def test_switched_off_configures_with_the_entry_page(self):
        done = configure(self.scratch, "-DTARV_EMBED_FRONTEND=OFF")
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_generator_fails_when_the_output_went_away_after_configuring(self):
        out = self.scratch / "assets.cpp"
        entry = pathlib.Path(SOURCE) / "resources" / "entry"
        done = subprocess.run([GENERATOR, "--require-first", "build it with `make build`", str(out),
                               str(self.scratch / "assets.d"), str(self.scratch / "dist"), str(entry)],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn("no built front end", done.stderr)
        self.assertIn("make build", done.stderr)
        self.assertFalse(out.exists())
        # Without the requirement the entry page is embedded as before.
        done = subprocess.run([GENERATOR, str(out), str(self.scratch / "assets.d"), str(self.scratch / "dist"),
                               str(entry)], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(out.exists())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""`cmake --install` lays the client out as a desktop expects it: the
executable, its resource folder where it looks for it, the icon in every
freedesktop size and the launcher's entry naming that icon.

Argument: the build directory."""
import configparser
import pathlib
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


class InstallLayout(unittest.TestCase):
    def test_install_layout(self):
        with tempfile.TemporaryDirectory() as prefix:
            root = pathlib.Path(prefix)
            done = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertTrue((root / "bin" / "tarv").is_file())
            # bin/../share/tarv/resources is where the client finds its resources.
            resources = root / "share" / "tarv" / "resources"
            self.assertTrue((resources / "entry" / "index.html").is_file())
            for size in SIZES:
                for base in (root / "share" / "icons" / "hicolor", resources / "app-icon" / "hicolor"):
                    png = base / ("%dx%d" % (size, size)) / "apps" / "tarv.png"
                    self.assertEqual(png.read_bytes()[:8], PNG_MAGIC, png)
            entry = configparser.ConfigParser(interpolation=None)
            entry.optionxform = str
            entry.read(root / "share" / "applications" / "tarv.desktop")
            desktop = entry["Desktop Entry"]
            self.assertEqual((desktop["Type"], desktop["Name"], desktop["Exec"], desktop["Icon"]),
                             ("Application", "TARV", "tarv", "tarv"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

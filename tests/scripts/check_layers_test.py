#!/usr/bin/env python3
"""The include-rank check against small source trees of its own."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layers.py"


def run(files: dict[str, str]) -> tuple[int, list[str]]:
    with tempfile.TemporaryDirectory() as root:
        src = pathlib.Path(root) / "src"
        for name, text in files.items():
            path = src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), str(src)], capture_output=True, text=True)
        return done.returncode, done.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_allowed_includes_pass(self):
        code, lines = run({
            "core/a.h": '#include "core/b.h"\n#include <vector>\n',
            "store/s.cpp": '#include "store/s.h"\n#include "platform/shell.h"\n#include "core/a.h"\n',
            "platform/linux/gtk/shell.cpp": '#include "platform/linux/opener.h"\n#include "platform/webview/assets.h"\n',
            "app/bridge/x.cpp": '#include "tray/refresh.h"\n#include "runtime/selectors.h"\n#include "helper.h"\n',
            "app/bridge/helper.h": "",
            "main.cpp": '#include "platform/linux/gtk/shell.h"\n#include "app/hooks.h"\n',
        })
        self.assertEqual((code, lines), (0, ["0 upward includes"]))

    def test_each_kind_of_violation_is_reported_with_its_line(self):
        code, lines = run({
            "core/a.cpp": '#include "core/a.h"\n#include "store/store.h"\n',
            "net/http.h": '#include "store/store.h"\n',  # same rank, other folder
            "window/w.cpp": '/* #include "app/x.h" */\n#include "app/app_config.h"\n',
            "platform/linux/leaf.cpp": '#include "net/url.h"\n',
            "runtime/r.cpp": '#include "platform/linux/process.h"\n',
            "extra/e.cpp": '#include "core/a.h"\n',
        })
        self.assertEqual(code, 1)
        self.assertEqual(lines[-1], "6 upward includes")
        found = "\n".join(lines)
        for where in ("src/core/a.cpp:2:", "src/net/http.h:1:", "src/window/w.cpp:2:",
                      "src/platform/linux/leaf.cpp:1:", "src/runtime/r.cpp:1:", "src/extra/e.cpp:1:"):
            self.assertIn(where, found)
        self.assertNotIn("src/window/w.cpp:1:", found)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""The GTK shell reports its status-bar item as on screen only while a host
shows it: a StatusNotifierWatcher took it, or an X tray manager would show the
legacy fallback. Needs a session bus (the CTest runs it in dbus-run-session);
it starts its own X server.

Argument: the tarv_tray_probe program."""
import os
import subprocess
import sys
import unittest

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from processes import end_process, start_xvfb  # noqa: E402

import tsan_env  # noqa: E402,F401

PROBE = sys.argv[1]
WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "status_notifier_watcher.py")
# Stands in for a legacy tray: owns the screen's tray selection, as an X tray
# manager does, until it is ended.
TRAY_MANAGER = """
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
w = Gtk.Invisible()
w.realize()
atom = Gdk.atom_intern("_NET_SYSTEM_TRAY_S0", False)
ok = Gdk.selection_owner_set(w.get_window(), atom, Gdk.CURRENT_TIME, False)
Gdk.flush()
print("ready" if ok else "failed", flush=True)
Gtk.main()
"""


def probe(count, pause_ms=100):
    """The probe's answer: all it writes to its output, which is one line (a
    warning of the shell's, such as a missing icon, would stand before it)."""
    done = subprocess.run([PROBE, str(count), str(pause_ms)], capture_output=True, text=True, timeout=120)
    return done.stdout.strip() or done.stderr


class Helper:
    def __init__(self, *command):
        self.proc = subprocess.Popen(list(command), stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError("%s did not start: %s" % (command, line))

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class TrayShown(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, os.environ["DISPLAY"] = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        end_process(cls.xvfb)

    def test_no_host_means_not_shown(self):
        self.assertFalse(dbus.SessionBus().name_has_owner("org.kde.StatusNotifierWatcher"))
        self.assertEqual(probe(10), "not shown")

    def test_a_watcher_takes_the_item(self):
        watcher = Helper(sys.executable, WATCHER)
        try:
            self.assertEqual(probe(100), "shown")
            bus = dbus.SessionBus()
            items = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher").Get(
                "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                dbus_interface="org.freedesktop.DBus.Properties")
            self.assertEqual(len(items), 1, items)
        finally:
            watcher.close()

    def test_a_legacy_tray_shows_the_fallback(self):
        manager = Helper(sys.executable, "-c", TRAY_MANAGER)
        try:
            self.assertEqual(probe(10), "shown")
        finally:
            manager.close()
        self.assertEqual(probe(3), "not shown")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

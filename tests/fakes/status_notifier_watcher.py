"""A StatusNotifierWatcher on the session bus as a process of its own (the
watcher of tests/e2e/sni_host.py): the part of a desktop's status bar that
status-bar items register with.

Prints "ready" once it owns the watcher's name, and ends on SIGTERM. Needs
python3-dbus and python3-gi.
"""
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from sni_host import Watcher  # noqa: E402


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    watcher = Watcher(dbus.SessionBus())
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()
    del watcher
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""A screenshot of the status-bar item under a real panel: Debian's
status-notifier-watcher and gtk-sni-tray-standalone under Xvfb show the
client's icon and traffic label (connected to a loopback control API), then
its menu opened by a synthetic click. Writes artifacts/tray/panel*.png.
Run by scripts/tray-panel-screenshot.sh; not part of make test (it needs the
two panel packages and takes about half a minute)."""
import ctypes
import os
import subprocess
import sys
import time

import dbus
import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tray_dbus_test import ARTIFACTS, BINARY, FakeControlApi, scratch_env  # noqa: E402
from webdriver import Driver, Session, free_port  # noqa: E402
from window_lifecycle_test import invoke_js, start_xvfb, wait_for  # noqa: E402


def shoot(path):
    Gdk.init([])
    root = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), 64)
    shot.savev(path, "png", [], [])


def registered_items():
    bus = dbus.SessionBus()
    watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    return watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                       dbus_interface=dbus.PROPERTIES_IFACE)


def click(display, x, y, button=1):
    xlib = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    dpy = xlib.XOpenDisplay(display.encode())
    xtst.XTestFakeMotionEvent(ctypes.c_void_p(dpy), -1, x, y, 0)
    xlib.XFlush(ctypes.c_void_p(dpy))
    time.sleep(0.3)
    xtst.XTestFakeButtonEvent(ctypes.c_void_p(dpy), button, 1, 0)
    xtst.XTestFakeButtonEvent(ctypes.c_void_p(dpy), button, 0, 0)
    xlib.XFlush(ctypes.c_void_p(dpy))
    xlib.XCloseDisplay(ctypes.c_void_p(dpy))


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    env = scratch_env()
    env["DISPLAY"] = display
    port = free_port()
    env["SINGBOX_CLASH_API_URL"] = "http://127.0.0.1:%d" % port
    env["SINGBOX_CLASH_API_SECRET"] = "screenshot"
    api = FakeControlApi(port)
    api.upload = 123456789
    procs = [subprocess.Popen(["status-notifier-watcher"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    time.sleep(1.0)
    procs.append(subprocess.Popen(["gtk-sni-tray-standalone", "--top", "--end", "--size", "32",
                                   "--color", "#303030"], env=dict(env, GDK_BACKEND="x11"),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    driver = Driver(env, os.path.join(ARTIFACTS, "client-panel.log"))
    try:
        s = Session(driver, BINARY, ["--automation"])
        wait_for(lambda: len(registered_items()) > 0, timeout=20)
        s.switch_to(wait_for(lambda: s.handles(), timeout=20)[0])
        wait_for(lambda: s.script("return typeof window.__TARV_SHELL__") == "object", timeout=20)
        print("status:", s.async_script(invoke_js("vpn:getStatus"))["data"]["state"])
        time.sleep(4)
        shoot(os.path.join(ARTIFACTS, "panel.png"))
        # The item sits at the right end of the bar: open its menu there
        # (panels differ on the button; keep the shot where a menu shows).
        root = Gdk.get_default_root_window()
        best = None
        for button in (1, 3):
            click(display, root.get_width() - 16, 16, button)
            time.sleep(2.0)
            shot = Gdk.pixbuf_get_from_window(root, root.get_width() - 420, 0, 420, 320)
            lit = sum(1 for b in shot.get_pixels()[420 * 4 * 40::4] if b > 16)
            if best is None or lit > best[0]:
                best = (lit, shot)
            click(display, 200, 600, 1)  # closes a menu
            time.sleep(0.5)
        best[1].savev(os.path.join(ARTIFACTS, "panel-menu.png"), "png", [], [])
        # Disconnected before the client ends, so its exit has nothing to stop.
        api.down = True
        print("status:", s.async_script(invoke_js("vpn:getStatus"))["data"]["state"])
        s.delete()
    finally:
        driver.close()
        for p in procs:
            p.terminate()
            p.wait(10)
        api.close()
        xvfb.terminate()


if __name__ == "__main__":
    main()

"""The status-bar item of the real client, read and clicked over D-Bus.

This test owns org.kde.StatusNotifierWatcher on a private session bus; the
client registers its indicator there; the menu is read through
com.canonical.dbusmenu GetLayout and clicked through Event. The page side is
watched through WebKitWebDriver (events the page receives). sing-box's control
API is a loopback fake. Run by scripts/test.d/45-tray.sh inside a network
namespace that holds only loopback, and dbus-run-session.
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sni_host import Host, find, outline  # noqa: E402
from webdriver import Driver, Session, WebDriverError, free_port  # noqa: E402
from window_lifecycle_test import invoke_js, start_xvfb, wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, os.environ.get("TARV_E2E_BUILD_DIR", "build-e2e"))
BINARY = os.path.join(BUILD, "src", "tarv")
ARTIFACTS = os.path.join(ROOT, "artifacts", "tray")
IDENTIFIER = "com.tarv.desktop"


class FakeControlApi:
    """sing-box's control API as far as the client reads it: /version and
    /connections with growing totals; `down` answers 503 to everything."""

    def __init__(self, port):
        self.down = False
        self.upload = 1536
        self.reads = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if outer.down:
                    self.send_response(503)
                    self.end_headers()
                    return
                if self.path == "/version":
                    body = {"version": "sing-box 1.11.0-fake"}
                elif self.path == "/connections":
                    outer.reads += 1
                    body = {"uploadTotal": outer.upload, "downloadTotal": 0, "connections": []}
                else:
                    self.send_response(404)
                    self.end_headers()
                    return
                data = json.dumps(body).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_DELETE(self):
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


def scratch_env():
    scratch = tempfile.mkdtemp(prefix="tarv-tray-")
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(scratch, sub)
        os.makedirs(path, mode=0o700)
        env[name] = path
    env["LANG"] = "C.UTF-8"
    return env


class TrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.host = Host()
        cls.xvfb, display = start_xvfb()
        cls.env = scratch_env()
        cls.env["DISPLAY"] = display
        cls.api_port = free_port()
        cls.env["SINGBOX_CLASH_API_URL"] = "http://127.0.0.1:%d" % cls.api_port
        cls.env["SINGBOX_CLASH_API_SECRET"] = "tray-test"
        cls.api = None

    @classmethod
    def tearDownClass(cls):
        if cls.api:
            cls.api.close()
        cls.host.close()
        cls.xvfb.terminate()
        cls.xvfb.wait(10)

    def stored_selection(self):
        """The selection as the store holds it ("user.selection" is JSON text)."""
        path = os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER, "secure-store.json")
        try:
            with open(path) as f:
                return json.loads(json.load(f)["user.selection"])
        except (OSError, ValueError, KeyError):
            return None

    def test_1_menu_clicks_title_through_the_page_session(self):
        log_path = os.path.join(ARTIFACTS, "client-webdriver.log")
        driver = Driver(self.env, log_path)
        try:
            session = Session(driver, BINARY, ["--automation"])
            try:
                self.run_page_session(session, log_path)
            finally:
                # Whatever failed, the client ends disconnected, so its exit
                # never reaches the privileged stop.
                if self.api:
                    self.api.down = True
                    try:
                        session.async_script(invoke_js("vpn:getStatus"))
                    except WebDriverError:
                        pass
                try:
                    session.delete()
                except WebDriverError:
                    pass
        finally:
            driver.close()

    def run_page_session(self, s, log_path):
        item = self.host.wait_item(1)
        props = item.props()
        self.assertEqual(str(props["IconName"]), "mode.smart.off")
        self.assertTrue(str(props["IconThemePath"]).endswith("/tray"), props["IconThemePath"])
        self.assertEqual(str(props["Title"]), "TARV \u00b7 Smart \u00b7 Proxy Off")
        layout = item.layout()
        self.assertEqual(outline(layout), [
            "Enable", "-",
            "> Smart", "  [ ] Direct", "  [ ] Split", "  [x] Smart", "  [ ] Global",
            "> Auto select (off)", "  No available nodes (off)",
            "-", "Window", "Quit"], outline(layout))

        # The page records what the native side announces.
        handles = wait_for(lambda: s.handles(), timeout=20)
        s.switch_to(handles[0])
        self.assertTrue(wait_for(lambda: s.script("return typeof window.__TARV_SHELL__") == "object", timeout=20))
        s.async_script("""
            const done = arguments[arguments.length - 1];
            window.__trayEvents = [];
            window.__TARV_SHELL__.listen('selection:onChange', (e) => window.__trayEvents.push(e.payload))
              .then(() => done(true));""")

        # A mode click stores the mode, announces it, and redraws the menu.
        item.click(find(layout, "Global")["id"])
        events = wait_for(lambda: s.script("return window.__trayEvents"), timeout=10)
        self.assertEqual(len(events), 1, events)
        self.assertEqual(events[0]["selection"]["modeKey"], "mode.global")
        self.assertEqual(self.stored_selection()["modeKey"], "mode.global")
        self.assertTrue(wait_for(lambda: "  [x] Global" in outline(item.layout()), timeout=10))
        lines = outline(item.layout())
        self.assertIn("> Global", lines)
        self.assertIn("  [x] Global", lines)
        self.assertIn("> No selected node (off)", lines)
        self.assertEqual(str(item.props()["IconName"]), "mode.global.off")

        # The same mode again is stored but not announced.
        item.click(find(item.layout(), "Global")["id"])
        time.sleep(1.0)
        self.assertEqual(len(s.script("return window.__trayEvents")), 1)

        # The toggle runs the VPN operation in the background: without a
        # signed-in account the start is refused, and the item comes back enabled.
        item.click(find(item.layout(), "Enable")["id"])
        def refused():
            with open(log_path, errors="replace") as f:
                text = f.read()
            return "[tray] Failed to toggle VPN from tray: " in text and "AUTH_REAUTH_REQUIRED" in text and text
        text = wait_for(refused, timeout=20)
        self.assertTrue(text, "no toggle outcome in the client log")
        self.assertIn("[vpn] toggle resolved action=start localRuntime=false", text)
        self.assertTrue(wait_for(lambda: find(item.layout(), "Enable")["enabled"], timeout=10))

        # A running sing-box (its control API answers) is adopted: connected,
        # the label shows the traffic total and follows it.
        type(self).api = FakeControlApi(self.api_port)
        reply = s.async_script(invoke_js("vpn:getStatus"))
        self.assertEqual(reply["data"]["state"], "connected", reply)
        self.assertTrue(wait_for(lambda: str(item.props().get("XAyatanaLabel", "")) == "1.50KB", timeout=15),
                        item.props().get("XAyatanaLabel"))
        self.assertEqual(outline(item.layout())[0], "Disable")
        self.assertEqual(str(item.props()["IconName"]), "mode.global.on")
        self.api.upload = 5 * 1024 * 1024
        self.assertTrue(wait_for(lambda: str(item.props().get("XAyatanaLabel", "")) == "5.00MB", timeout=15),
                        item.props().get("XAyatanaLabel"))

        # It goes away: disconnected, and no title is left.
        self.api.down = True
        reply = s.async_script(invoke_js("vpn:getStatus"))
        self.assertEqual(reply["data"]["state"], "disconnected", reply)
        self.assertTrue(wait_for(lambda: str(item.props().get("XAyatanaLabel", "")) == "", timeout=10))
        reads = self.api.reads
        time.sleep(6)  # longer than one poll period
        self.assertEqual(self.api.reads, reads)
        self.assertEqual(str(item.props().get("XAyatanaLabel", "")), "")

        # The window item brings the window forward.
        item.click(find(item.layout(), "Window")["id"])
        self.assertTrue(wait_for(lambda: s.script("return document.visibilityState") == "visible", timeout=10))

    def test_2_quit_from_the_menu_ends_the_client_with_status_0(self):
        log_path = os.path.join(ARTIFACTS, "client-quit.log")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([BINARY], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        try:
            item = self.host.wait_item(len(self.host.watcher.items) + 1)
            self.assertEqual(outline(item.layout())[-1], "Quit")
            item.click(find(item.layout(), "Quit")["id"])
            self.assertEqual(proc.wait(30), 0)
            self.assertFalse(self.host.name_alive(item.name))
            with open(log_path, errors="replace") as f:
                text = f.read()
            self.assertLessEqual(text.count("[vpn] operation=stop"), 1, text)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)

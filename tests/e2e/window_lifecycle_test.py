"""End-to-end: the real client in a real GTK/WebKit window under Xvfb, driven
through WebKitWebDriver.

Run by scripts/test.d/40-e2e.sh inside dbus-run-session; HOME, XDG_CACHE_HOME,
XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR point at scratch folders.
"""
import http.server
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, Session, WebDriverError  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, os.environ.get("TARV_BUILD_DIR", "build"))
BINARY = os.path.join(BUILD, "src", "tarv")
ARTIFACTS = os.path.join(ROOT, "artifacts", "e2e")
SOCKET_NAME = "com_tarv_desktop_si.sock"


def invoke_js(channel):
    return ("const done = arguments[arguments.length - 1];"
            "window.__TARV_SHELL__.invoke('ipc_invoke', {request: {channel: %r}})"
            ".then(r => done(r), e => done({rejected: String(e)}));" % channel)


def wait_for(predicate, timeout=15.0, pause=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(pause)
    return predicate()


def start_xvfb():
    """Starts Xvfb on a free high display number (other suites use the low ones)."""
    for _ in range(20):
        number = random.randint(200, 899)
        if os.path.exists("/tmp/.X%d-lock" % number):
            continue
        proc = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ready = wait_for(lambda: proc.poll() is not None or x_display_answers(number), timeout=10)
        if ready and proc.poll() is None:
            return proc, ":%d" % number
        proc.kill()
        proc.wait()
    raise RuntimeError("no Xvfb display could be started")


def x_display_answers(number):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect("/tmp/.X11-unix/X%d" % number)
            return True
        except OSError:
            return False


class RecordingServer:
    """A loopback HTTP server that records every request it receives."""

    def __init__(self):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<script>parent.postMessage('loaded', '*')</script>")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


class ClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        # The caller may name the scratch folder to search it after the run.
        cls.scratch = os.environ.get("TARV_E2E_SCRATCH") or tempfile.mkdtemp(prefix="tarv-e2e-")
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(cls.scratch, sub)
            os.makedirs(path, mode=0o700)
            env[name] = path
        cls.xvfb, display = start_xvfb()
        env["DISPLAY"] = display
        cls.env = env
        cls.socket_path = os.path.join(env["XDG_RUNTIME_DIR"], SOCKET_NAME)
        cls.server = RecordingServer()
        cls.driver = Driver(env, os.path.join(ARTIFACTS, "client.log"))
        cls.session = Session(cls.driver, BINARY, ["--automation"])

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.close()
        finally:
            cls.server.close()
            cls.xvfb.terminate()
            cls.xvfb.wait(10)

    # -- helpers ---------------------------------------------------------

    def visibility(self):
        return self.session.script("return document.visibilityState")

    def instance_listening(self):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(self.socket_path)
                return True
            except OSError:
                return False

    def attach_to_main_page(self):
        handles = wait_for(lambda: self.session.handles(), timeout=20)
        self.assertEqual(len(handles), 1, handles)
        self.session.switch_to(handles[0])
        def page_ready():
            try:  # a page still loading may not answer scripts yet
                return self.session.script("return typeof window.__TARV_SHELL__") == "object"
            except WebDriverError:
                return False
        self.assertTrue(wait_for(page_ready, timeout=20))

    # -- the tests, in order ----------------------------------------------

    def test_1_page_at_another_origin_cannot_reach_ipc_invoke(self):
        s = self.session
        self.assertEqual(s.script("return location.origin"), "tarv://localhost")
        # A frame of an opaque origin has the message channel but not the page
        # interface's token: its call is refused.
        result = s.async_script("""
            const done = arguments[arguments.length - 1];
            window.addEventListener('message', (e) => done(String(e.data)));
            const f = document.createElement('iframe');
            f.setAttribute('sandbox', 'allow-scripts');
            f.srcdoc = "<script>const h = window.webkit.messageHandlers.tarvShell;" +
              "const tag = 'shell=' + typeof window.__TARV_SHELL__ + ' origin=' + location.origin;" +
              "h.postMessage(JSON.stringify({t: 'guess', k: 'invoke', c: 'ipc_invoke'," +
              " a: JSON.stringify({request: {channel: 'app:consumeStartupAutoRefresh'}})}))" +
              ".then(r => parent.postMessage(tag + ' accepted ' + r, '*')," +
              " e => parent.postMessage(tag + ' refused ' + e, '*'));<\\/script>";
            document.body.appendChild(f);
            setTimeout(() => done('no answer'), 8000);""")
        self.assertTrue(result.startswith("shell=undefined origin=null refused"), result)
        # Frames, navigations and windows to other origins never load.
        loaded = s.async_script("""
            const done = arguments[arguments.length - 1];
            window.addEventListener('message', (e) => done(String(e.data)));
            const f = document.createElement('iframe');
            f.src = arguments[0] + '/frame';
            document.body.appendChild(f);
            setTimeout(() => done('not loaded'), 2000);""", self.server.url)
        self.assertEqual(loaded, "not loaded")
        self.assertEqual(s.script("return String(window.open(arguments[0] + '/popup'))", self.server.url), "null")
        for target in (self.server.url + "/navigate", "data:text/html,<p>elsewhere</p>", "file:///etc/hostname"):
            s.script("location.href = arguments[0]", target)
            time.sleep(0.7)
            self.assertTrue(s.url().startswith("tarv://localhost/"), target)
        self.assertEqual(len(s.handles()), 1)
        self.assertEqual(self.server.paths, [])
        # The page interface itself still works after all of that.
        self.assertTrue(s.async_script(invoke_js("window:isMaximized"))["ok"])

    def test_2_bootstrap_reveals_close_hides_second_launch_reveals(self):
        s = self.session
        self.assertTrue(self.instance_listening())
        # The window stays hidden until the page reports its start-up. The
        # full front end reports it by itself; the static entry page never does.
        if s.script("return document.scripts.length") == 0:
            time.sleep(1.0)
            self.assertEqual(self.visibility(), "hidden")
        reply = s.async_script(invoke_js("app:notifyBootstrapComplete"))
        self.assertEqual(reply["data"], {"ok": True}, reply)
        self.assertEqual(wait_for(lambda: self.visibility() == "visible"), True)
        rect = s.cmd("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (400, 720), rect)
        s.screenshot(os.path.join(ARTIFACTS, "main-window.png"))

        # The page goes with its window, so its reply is never read.
        s.script("setTimeout(() => window.__TARV_SHELL__.invoke('ipc_invoke', {request: {channel: 'window:close'}}), 100);"
                 "return true")
        self.assertEqual(wait_for(lambda: s.handles() == [], timeout=10), True)
        time.sleep(0.5)
        self.assertTrue(self.instance_listening(), "the client ended with its window")

        second = subprocess.run([BINARY], env=self.env, timeout=30, capture_output=True)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)

        self.attach_to_main_page()
        if s.script("return document.scripts.length") == 0:
            self.assertEqual(self.visibility(), "hidden")  # re-created hidden, like at start-up
        reply = s.async_script(invoke_js("app:notifyBootstrapComplete"))
        self.assertEqual(reply["data"], {"ok": True}, reply)
        self.assertEqual(wait_for(lambda: self.visibility() == "visible"), True)
        rect = s.cmd("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (400, 720), rect)
        s.screenshot(os.path.join(ARTIFACTS, "main-window-reopened.png"))

    def test_3_session_end_closes_the_client(self):
        self.session.delete()
        self.assertEqual(wait_for(lambda: not self.instance_listening(), timeout=20), True)


if __name__ == "__main__":
    unittest.main(verbosity=2)

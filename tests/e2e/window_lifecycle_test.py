"""End-to-end: the real client in a real GTK/WebKit window under Xvfb, driven
through WebKitWebDriver.

Run by scripts/test.d/40-e2e.sh in a network namespace with loopback only. Each
test class has its own X server, session bus and scratch HOME, XDG_CACHE_HOME,
XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR.
"""
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from processes import SessionBus, become_subreaper, end_descendants, end_process, start_xvfb, wait_for  # noqa: E402,F401
from webdriver import Driver, Session, WebDriverError  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, os.environ.get("TARV_E2E_BUILD_DIR", "build-e2e"))
BINARY = os.path.join(BUILD, "src", "tarv")
ARTIFACTS = os.path.join(ROOT, "artifacts", "e2e")
SOCKET_NAME = "com_tarv_desktop_si.sock"


def invoke_js(channel):
    return ("const done = arguments[arguments.length - 1];"
            "window.__TARV_SHELL__.invoke('ipc_invoke', {request: {channel: %r}})"
            ".then(r => done(r), e => done({rejected: String(e)}));" % channel)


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


WATCHER_NAME = "org.kde.StatusNotifierWatcher"
STAND_IN_TRAY = "The status-bar item is not available in this build"


class StatusBarHost:
    """The fake StatusNotifierWatcher (tests/fakes) on this test's session bus."""

    def __init__(self, env):
        script = os.path.join(ROOT, "tests", "fakes", "status_notifier_watcher.py")
        self.address = env["DBUS_SESSION_BUS_ADDRESS"]
        self.proc = subprocess.Popen([sys.executable, script], stdout=subprocess.PIPE, text=True, env=env)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("the status-bar watcher did not start")

    def items(self):
        import dbus
        bus = dbus.bus.BusConnection(self.address)
        watcher = bus.get_object(WATCHER_NAME, "/StatusNotifierWatcher")
        return [str(i) for i in watcher.Get(WATCHER_NAME, "RegisteredStatusNotifierItems",
                                            dbus_interface="org.freedesktop.DBus.Properties")]

    def item_answers(self):
        """True once every registered item answered a property read."""
        import dbus
        bus = dbus.bus.BusConnection(self.address)
        items = self.items()
        for item in items:
            name, path = item.split("/", 1)
            bus.get_object(name, "/" + path).GetAll("org.kde.StatusNotifierItem",
                                                    dbus_interface="org.freedesktop.DBus.Properties")
        return bool(items)

    def close(self):
        end_process(self.proc)
        self.proc.stdout.close()


def watcher_present(address):
    import dbus
    return bool(dbus.bus.BusConnection(address).name_has_owner(WATCHER_NAME))


class ClientCase(unittest.TestCase):
    """One client in its own scratch directories and Xvfb display."""
    with_status_bar_host = True
    log_name = "client.log"

    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        # The caller may name a scratch folder to search it after the run; each
        # case gets its own folder inside it.
        named = os.environ.get("TARV_E2E_SCRATCH")
        cls.scratch = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=named) if named else \
            tempfile.mkdtemp(prefix="tarv-e2e-")
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(cls.scratch, sub)
            os.makedirs(path, mode=0o700)
            env[name] = path
        cls.xvfb, display = start_xvfb()
        cls.bus = SessionBus()
        env["DISPLAY"] = display
        env["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.address
        cls.env = env
        cls.socket_path = os.path.join(env["XDG_RUNTIME_DIR"], SOCKET_NAME)
        cls.server = RecordingServer()
        cls.host = StatusBarHost(env) if cls.with_status_bar_host else None
        cls.driver = Driver(env, os.path.join(ARTIFACTS, cls.log_name))
        cls.session = Session(cls.driver, BINARY, ["--automation"])

    @classmethod
    def tearDownClass(cls):
        # The session first (it ends the client), then whatever the client
        # left, and only then the display and the bus they used.
        try:
            try:
                cls.session.delete()
            except WebDriverError:
                pass  # already ended by the test
            cls.driver.close()
        finally:
            if cls.host is not None:
                cls.host.close()
            cls.server.close()
            end_descendants(keep=(cls.xvfb.pid, cls.bus.proc.pid))
            end_process(cls.xvfb)
            cls.bus.close()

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

    def client_log(self):
        with open(os.path.join(ARTIFACTS, self.log_name), errors="replace") as f:
            return f.read()

    def wait_for_refusals(self, count):
        line = "[window] Refused a navigation away from the embedded page"
        self.assertTrue(wait_for(lambda: self.client_log().count(line) >= count, timeout=20),
                        "refusal %d never logged" % count)

    def reveal(self):
        reply = self.session.async_script(invoke_js("app:notifyBootstrapComplete"))
        self.assertEqual(reply["data"], {"ok": True}, reply)
        self.assertEqual(wait_for(lambda: self.visibility() == "visible"), True)

    def x(self, *command, **kw):
        return subprocess.run(list(command), env=self.env, capture_output=True, text=True, timeout=20, **kw)

    def click_probe(self, handler_js):
        """Adds a button running handler_js on click and clicks it as the user would."""
        s = self.session
        s.script("""
            const b = document.createElement('button');
            b.id = 'probe-' + Math.random().toString(36).slice(2);
            b.textContent = 'probe';
            Object.assign(b.style, {position: 'fixed', top: '40px', left: '40px', width: '120px',
                                    height: '40px', zIndex: '2147483647'});
            b.addEventListener('click', new Function(arguments[0]));
            document.body.appendChild(b);
            window.__probe = b.id;""", handler_js)
        found = s.cmd("POST", "/element", {"using": "css selector",
                                           "value": "#" + s.script("return window.__probe")})
        element = next(iter(found.values()))
        s.cmd("POST", "/element/%s/click" % element, {})


class ClientTest(ClientCase):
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
        # Each refusal is logged once the shell decided it: that line, not a
        # pause, shows the attempt was handled before its absence is checked.
        s.script("""
            window.__frameMessages = [];
            window.addEventListener('message', (e) => window.__frameMessages.push(String(e.data)));
            const f = document.createElement('iframe');
            f.src = arguments[0] + '/frame';
            document.body.appendChild(f);""", self.server.url)
        self.wait_for_refusals(1)
        self.assertEqual(s.script("return window.__frameMessages"), [])
        self.assertEqual(s.script("return String(window.open(arguments[0] + '/popup'))", self.server.url), "null")
        for number, target in enumerate((self.server.url + "/navigate", "data:text/html,<p>elsewhere</p>"), start=2):
            s.script("location.href = arguments[0]", target)
            self.wait_for_refusals(number)
            self.assertTrue(s.url().startswith("tarv://localhost/"), target)
        # WebKit itself refuses a file: URL before the shell is asked; a
        # native round trip afterwards, in the same document, shows it handled.
        s.script("window.__stayed = true; location.href = 'file:///etc/hostname'")
        self.assertTrue(s.async_script(invoke_js("window:isMaximized"))["ok"])
        self.assertTrue(s.script("return window.__stayed === true"))
        self.assertTrue(s.url().startswith("tarv://localhost/"))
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
            # A native round trip: the shell has handled the page's start by now.
            self.assertTrue(s.async_script(invoke_js("window:isMaximized"))["ok"])
            self.assertEqual(self.visibility(), "hidden")
        reply = s.async_script(invoke_js("app:notifyBootstrapComplete"))
        self.assertEqual(reply["data"], {"ok": True}, reply)
        self.assertEqual(wait_for(lambda: self.visibility() == "visible"), True)
        rect = s.cmd("GET", "/window/rect")
        self.assertEqual((rect["width"], rect["height"]), (400, 720), rect)
        s.screenshot(os.path.join(ARTIFACTS, "main-window.png"))
        # The status-bar item is on screen (the host took it), so a close
        # goes to the status bar. A build still without the item quits on
        # close instead (WithoutStatusBarHostTest).
        if not wait_for(lambda: self.host.items(), timeout=20) and STAND_IN_TRAY in self.client_log():
            self.skipTest("this build creates no status-bar item yet")
        self.assertEqual(len(self.host.items()), 1, self.host.items())

        # The page goes with its window, so its reply is never read.
        s.script("setTimeout(() => window.__TARV_SHELL__.invoke('ipc_invoke', {request: {channel: 'window:close'}}), 100);"
                 "return true")
        self.assertEqual(wait_for(lambda: s.handles() == [], timeout=10), True)
        # The client's own loop still answers for its status-bar item after the close.
        self.assertTrue(self.host.item_answers(), "the client ended with its window")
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

    def test_2b_window_and_launcher_show_the_application_icon(self):
        import configparser
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        self.assertEqual(entry.read(os.path.join(BUILD, "src", "tarv.desktop")), [os.path.join(BUILD, "src", "tarv.desktop")])
        desktop = entry["Desktop Entry"]
        self.assertEqual((desktop["Type"], desktop["Name"], desktop["Exec"]), ("Application", "TARV", BINARY))
        icon_dir = os.path.dirname(os.path.dirname(os.path.dirname(desktop["Icon"])))
        self.assertTrue(os.path.isfile(desktop["Icon"]), desktop["Icon"])
        for size in (16, 22, 24, 32, 48, 64, 128, 256, 512):
            png = GdkPixbuf.Pixbuf.new_from_file(os.path.join(icon_dir, "%dx%d" % (size, size), "apps", "tarv.png"))
            self.assertEqual((png.get_width(), png.get_height()), (size, size))

        # _NET_WM_ICON: width, height, then ARGB pixels, for each size.
        done = self.x("xprop", "-name", "TARV", "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
        self.assertEqual(done.returncode, 0, done.stderr)
        values = [int(v) for v in done.stdout.split("=", 1)[1].replace("\n", " ").split(",")]
        icons = {}
        while values:
            w, h = values[0], values[1]
            icons[(w, h)] = values[2:2 + w * h]
            values = values[2 + w * h:]
        self.assertIn((32, 32), icons, sorted(icons))
        self.assertIn((256, 256), icons, sorted(icons))
        # The window's 32 px icon is the launcher's 32 px file, pixel for pixel.
        png = GdkPixbuf.Pixbuf.new_from_file(os.path.join(icon_dir, "32x32", "apps", "tarv.png"))
        data, stride = png.get_pixels(), png.get_rowstride()
        expected = []
        for y in range(32):
            for x in range(32):
                r, g, b, a = data[y * stride + x * 4:y * stride + x * 4 + 4]
                expected.append((a << 24) | (r << 16) | (g << 8) | b)
        self.assertEqual(icons[(32, 32)], expected)
        # Mostly the brand blue where it is opaque.
        opaque = [p for p in expected if p >> 24 == 0xFF]
        self.assertTrue(opaque and all(p & 0xFFFFFF == 0x2F2BFF for p in opaque))

    def test_2c_page_writes_the_clipboard_on_a_click_and_cannot_read_it(self):
        s = self.session
        self.reveal()  # a click needs the window on screen
        # The asynchronous clipboard (the error dialog's copy action) and the
        # copy command on a selected text area (the user centre's fallback).
        for text, handler in (
                ("copied through the clipboard API",
                 "Promise.resolve().then(() => navigator.clipboard.writeText('copied through the clipboard API'))"
                 ".then(() => window.__copied = 'ok', e => window.__copied = 'refused ' + e)"),
                ("copied with the copy command",
                 "const a = document.createElement('textarea'); a.value = 'copied with the copy command';"
                 "a.style.userSelect = 'text'; document.body.appendChild(a); a.select();"
                 "window.__copied = document.execCommand('copy') ? 'ok' : 'refused'; a.remove();")):
            s.script("window.__copied = null")
            self.click_probe(handler)
            self.assertEqual(wait_for(lambda: s.script("return window.__copied")), "ok")
            done = self.x("xclip", "-o", "-selection", "clipboard")
            self.assertEqual(done.stdout, text, done.stderr)

        # Something else owns the clipboard now; the page must not see it.
        secret = "text the page must not read"
        holder = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=self.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        try:
            holder.stdin.write(secret)
            holder.stdin.close()
            self.assertTrue(wait_for(lambda: self.x("xclip", "-o", "-selection", "clipboard").stdout == secret))
            s.script("window.__read = []")
            reads = ("navigator.clipboard.readText().then(t => window.__read.push('api ' + t),"
                     " e => window.__read.push('api refused'));"
                     "const a = document.createElement('textarea'); document.body.appendChild(a); a.focus();"
                     "const ok = document.execCommand('paste'); window.__read.push('paste ' + ok + ' ' + a.value);"
                     "a.remove();")
            self.click_probe(reads)   # inside a click
            s.script(reads)           # and without one
            # Two readings from each probe (the API's and the paste's).
            seen = wait_for(lambda: len(s.script("return window.__read")) >= 4 and s.script("return window.__read"),
                            timeout=20)
            self.assertTrue(seen, "the probes never ran")
            self.assertFalse([r for r in seen if secret in r], seen)
        finally:
            holder.kill()
            holder.wait(10)

    def test_3_session_end_closes_the_client(self):
        self.session.delete()
        self.assertEqual(wait_for(lambda: not self.instance_listening(), timeout=20), True)


class WithoutStatusBarHostTest(ClientCase):
    """No StatusNotifierWatcher and no legacy tray: nothing could bring a
    closed window back, so closing it quits."""
    with_status_bar_host = False
    log_name = "client-without-status-bar.log"

    def test_closing_the_window_quits(self):
        self.assertFalse(watcher_present(self.env["DBUS_SESSION_BUS_ADDRESS"]))
        self.attach_to_main_page()
        self.reveal()
        self.assertTrue(self.instance_listening())
        self.session.script("setTimeout(() => window.__TARV_SHELL__.invoke('ipc_invoke', "
                            "{request: {channel: 'window:close'}}), 100); return true")
        self.assertEqual(wait_for(lambda: not self.instance_listening(), timeout=30), True,
                         "the client kept running with nothing on screen")


if __name__ == "__main__":
    become_subreaper()
    unittest.main(verbosity=2)

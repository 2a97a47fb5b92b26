"""The fault matrix: the real client under Xvfb against the standalone fakes,
with one outside service broken at a time.

Each fault ends in the error the user must see, on the page, within the time
the client allows that request; after the fault is cleared the same action
works again, and every file the client keeps still parses and is where it
was. Run by scripts/test.d/45-faults.sh inside a private mount namespace
(tests/e2e/fault_namespace.sh): the helper's production paths are tmpfs, fake
sudo and pkexec sit in an overlay over /usr/bin, and the client's data
directory is a small tmpfs that can be filled.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, Session, WebDriverError  # noqa: E402
from processes import become_subreaper, end_descendants, end_process, start_xvfb, wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, os.environ.get("TARV_FAULTS_BUILD_DIR", "build-e2e"))
BINARY = os.path.join(BUILD, "src", "tarv")
FAKES = os.path.join(BUILD, "tests", "fakes", "e2e", "tarv-e2e-fakes")
BASE_PORT = int(os.environ.get("TARV_FAULTS_BASE_PORT", "47800"))
ARTIFACTS = os.path.join(ROOT, "artifacts", "e2e", "faults")
# Set up by fault_namespace.sh.
DATA_MOUNT = os.environ.get("TARV_FAULTS_DATA_MOUNT", "")
TOOLS = "/usr/bin"
RUN_DIR = "/run/tarv-vpn"
APP_ID = "com.tarv.desktop"
# Probes of the control API after a start in this build (its
# TARV_CONTROL_READY_ATTEMPTS), each at most 1500 ms, 300 ms apart.
READY_ATTEMPTS = int(os.environ.get("TARV_FAULTS_READY_ATTEMPTS", "10"))
VPN_ERROR_TITLE = "Proxy action failed. Please try again later."
SLACK = 8.0  # page round trips, the helper's own 0.3 s check, a loaded machine

# What the page shows for each fault (en-US), and the longest the client may
# take: the request's own time-out where it has one, else "at once".
LOGIN_FAULTS = [
    # name, fakes mode, first line of the notice, seconds
    ("backend-down", {"backend": "down"},
     "Unable to connect to server. Please check network and retry.", 0),
    ("backend-slow", {"backend": "slow", "slowMs": 16000},
     "Server request timed out. Please check network and retry.", 12),
    ("backend-garbage", {"backend": "garbage"},
     "Invalid server response. Please try again later.", 0),
]
READY_WAIT = READY_ATTEMPTS * 1.5 + (READY_ATTEMPTS - 1) * 0.3
VPN_FAULTS = [
    # name, how it is made, the dialog's first line, seconds. The dialog shows
    # either the reply's text (the code's row) or, when the "error" status
    # that the start also pushes arrives last, the native message itself.
    ("resources-down", ("fakes", {"resources": "down"}),
     ("Failed to download sing-box template.", "Failed to download sing-box runtime binary.",
      "Failed to download sing-box template file", "Failed to download sing-box binary"), 0),
    ("resources-wrong-digest", ("fakes", {"resources": "wrong-digest"}),
     ("Failed to download sing-box runtime binary.", "sing-box binary does not match its pinned SHA-256 digest"), 0),
    ("control-refusing", ("singbox", "refuse"), ("Cannot reach sing-box control API.", "无法连接 sing-box 控制接口。"),
     READY_WAIT),
    ("control-hanging", ("singbox", "hang"), ("Cannot reach sing-box control API.", "无法连接 sing-box 控制接口。"),
     READY_WAIT),
    ("control-500", ("singbox", "500"), ("Cannot reach sing-box control API.", "无法连接 sing-box 控制接口。"),
     READY_WAIT),
    ("helper-failing", ("helper", "Request dismissed"),
     ("Failed to initialize privileged scripts.", "macOS privileged runtime command failed"), 0),
]


def post_json(url, body):
    req = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"{}")


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


class FaultMatrixTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.fakes_log = open(os.path.join(ARTIFACTS, "fakes.log"), "wb")
        cls.fakes = subprocess.Popen([FAKES, "--base-port", str(BASE_PORT)], stdout=subprocess.PIPE,
                                     stderr=cls.fakes_log)
        line = cls.fakes.stdout.readline().decode()
        if "ready" not in line:
            raise RuntimeError("the fakes did not start: %r" % line)
        cls.control = line.split()[-1].rstrip("/")
        info = json.load(urllib.request.urlopen(cls.control + "/__fakes/info", timeout=10))
        cls.email, cls.password = info["demo"]["email"], info["demo"]["password"]

        cls.scratch = tempfile.mkdtemp(prefix="tarv-faults-", dir=os.environ.get("TMPDIR"))
        env = dict(os.environ, LANG="en_US.UTF-8", LANGUAGE="en_US")
        for name, sub in (("HOME", "home"), ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(cls.scratch, sub)
            os.makedirs(path, mode=0o700)
            env[name] = path
        cls.data_dir = os.path.join(env["XDG_DATA_HOME"], APP_ID)
        if DATA_MOUNT:
            # The client's data directory is the small tmpfs, so it can be filled.
            os.makedirs(cls.data_dir, mode=0o700)
            subprocess.run(["mount", "--bind", DATA_MOUNT, cls.data_dir], check=True)
        cls.xvfb, env["DISPLAY"] = start_xvfb()
        cls.env = env
        cls.driver = Driver(env, os.path.join(ARTIFACTS, "client.log"))
        cls.session = Session(cls.driver, BINARY, ["--automation"])
        handles = wait_for(lambda: cls.session.handles(), timeout=30)
        cls.session.switch_to(handles[0])

    @classmethod
    def tearDownClass(cls):
        try:
            try:
                cls.session.delete()
            except WebDriverError:
                pass
            cls.driver.close()
        finally:
            end_process(cls.fakes)
            cls.fakes.stdout.close()
            cls.fakes_log.close()
            end_descendants(keep=(cls.xvfb.pid,))
            end_process(cls.xvfb)

    # -- page helpers --------------------------------------------------------

    def find(self, css):
        found = self.session.cmd("POST", "/element", {"using": "css selector", "value": css})
        self.assertIsInstance(found, dict, css)
        return next(iter(found.values()))

    def present(self, css):
        return self.session.script("return !!document.querySelector(arguments[0])", css)

    def text_of(self, css):
        # textContent: the notice card folds line breaks on screen, the text keeps them.
        return self.session.script(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def click(self, css):
        self.assertTrue(wait_for(lambda: self.session.script(
            "const e = document.querySelector(arguments[0]); return !!e && !e.disabled", css), timeout=20), css)
        # An overlay still fading out takes the click; a person would wait too.
        deadline = time.monotonic() + 10
        while True:
            try:
                self.session.cmd("POST", "/element/%s/click" % self.find(css), {})
                return
            except WebDriverError as e:
                if "intercepted" not in str(e) or time.monotonic() > deadline:
                    self.shot("click-refused-%d" % int(time.time()))
                    raise
                time.sleep(0.2)

    def type_into(self, css, text):
        element = self.find(css)
        self.session.cmd("POST", "/element/%s/clear" % element, {})
        self.session.cmd("POST", "/element/%s/value" % element, {"text": text})

    def shot(self, name):
        time.sleep(0.6)  # overlays fade in
        self.session.screenshot(os.path.join(ARTIFACTS, name + ".png"))

    def set_fakes(self, modes):
        post_json(self.control + "/__fakes/mode", modes)

    def wait_for_text(self, css, timeout):
        return wait_for(lambda: self.text_of(css), timeout=timeout, pause=0.1)

    # -- the road's steps ------------------------------------------------------

    def on_login_screen(self):
        return self.present(".login-form")

    def on_home(self):
        return self.present(".home-status-ring")

    def submit_login(self):
        self.type_into("#email", self.email)
        self.type_into("#password", self.password)
        self.click(".login-button")

    def sign_in(self):
        self.assertTrue(wait_for(self.on_login_screen, timeout=30), "no login screen")
        self.submit_login()
        self.assertTrue(wait_for(self.on_home, timeout=30), self.text_of(".login-screen .notice-card-description"))

    def sign_out(self):
        self.click(".home-profile-button")
        self.click(".user-center-logout-button")
        self.click(".confirm-dialog-button--confirm")
        self.assertTrue(wait_for(self.on_login_screen, timeout=20), "sign-out did not end on the login screen")

    def connected(self):
        # Not while an action runs: a failed start passes through "connected"
        # on its way to "error" (the stop it runs reports it).
        return self.session.script(
            "const e = document.querySelector('.home-status-ring'); return !!e && !e.disabled &&"
            " e.getAttribute('aria-pressed') === 'true'")

    def vpn_error(self):
        """The VPN error dialog's text; other dialogs (the download's) share its classes."""
        return self.session.script(
            "for (const d of document.querySelectorAll('.confirm-dialog')) {"
            "  const title = d.querySelector('.confirm-dialog-title');"
            "  if (title && title.innerText.trim() === arguments[0])"
            "    return d.querySelector('.confirm-dialog-description').textContent; }"
            "return null", VPN_ERROR_TITLE)

    def toggle(self):
        self.click(".home-status-ring")

    def dismiss_vpn_error(self):
        # The start's reply and its pushed "error" status may arrive either
        # side of the dismissal; the later one opens the dialog again.
        for _ in range(5):
            if self.vpn_error() is None:
                time.sleep(1.0)
                if self.vpn_error() is None:
                    return
            self.click(".confirm-dialog-button--confirm-accent")
        self.assertIsNone(self.vpn_error())

    def connect_and_disconnect(self, name):
        self.toggle()
        self.assertTrue(wait_for(self.connected, timeout=60), "%s: no connection after the fault was cleared: %s"
                        % (name, self.vpn_error()))
        self.toggle()
        self.assertTrue(wait_for(lambda: not self.connected() and not self.present(".home-status-ring[disabled]"),
                                 timeout=60), name)
        self.assertIsNone(self.vpn_error(), name)

    # -- the store's files ----------------------------------------------------

    def stored_files(self):
        """Every JSON file the client keeps, by path, with its parsed content."""
        out = {}
        for top, dirs, files in os.walk(self.data_dir):
            dirs[:] = [d for d in dirs if d != "binaries"]
            for name in files:
                if not name.endswith(".json"):
                    continue
                path = os.path.join(top, name)
                with open(path, "rb") as f:
                    raw = f.read()
                try:
                    out[os.path.relpath(path, self.data_dir)] = json.loads(raw)
                except ValueError as e:
                    self.fail("%s is torn: %s: %r" % (path, e, raw[:200]))
        return out

    def assert_nothing_lost(self, before, name):
        after = self.stored_files()
        lost = sorted(set(before) - set(after))
        self.assertEqual(lost, [], "%s: stored files lost" % name)
        leftovers = [f for top, _, files in os.walk(self.data_dir) for f in files
                     if f.endswith((".tmp", ".download", ".backup")) or ".tmp" in f]
        self.assertEqual(leftovers, [], "%s: temporary files left behind" % name)

    # -- faults ---------------------------------------------------------------

    def make_vpn_fault(self, kind, value):
        if kind == "fakes":
            if value.get("resources") == "wrong-digest":
                # A fresh install: the executable an earlier start fetched goes,
                # so this start downloads it again.
                for top, dirs, _ in os.walk(self.data_dir):
                    if "binaries" in dirs:
                        shutil.rmtree(os.path.join(top, "binaries"))
            self.set_fakes(value)
        elif kind == "singbox":
            # The helper takes a run directory that root owns, made early or not.
            os.makedirs(RUN_DIR, mode=0o700, exist_ok=True)
            write_text(os.path.join(RUN_DIR, "fake-singbox.fault"), value + "\n")
        elif kind == "helper":
            # sudo without its rule, and the administrator prompt refused.
            for tool, status in (("sudo", "1"), ("pkexec", "126")):
                write_text(os.path.join(TOOLS, tool + ".exit"), status)
                write_text(os.path.join(TOOLS, tool + ".stderr"), value)

    def clear_vpn_fault(self, kind):
        if kind == "fakes":
            self.set_fakes({"resources": "ok"})
        elif kind == "singbox":
            remove(os.path.join(RUN_DIR, "fake-singbox.fault"))
        elif kind == "helper":
            for tool in ("sudo", "pkexec"):
                remove(os.path.join(TOOLS, tool + ".exit"))
                remove(os.path.join(TOOLS, tool + ".stderr"))

    # -- the tests, in order ---------------------------------------------------

    def test_1_back_end_faults_end_in_the_login_notice(self):
        self.assertTrue(wait_for(self.on_login_screen, timeout=40), "no login screen")
        for name, modes, expected, limit in LOGIN_FAULTS:
            with self.subTest(fault=name):
                before = self.stored_files()
                self.set_fakes(modes)
                try:
                    started = time.monotonic()
                    self.submit_login()
                    notice = self.wait_for_text(".login-screen .notice-card-description", timeout=limit + SLACK)
                    elapsed = time.monotonic() - started
                    self.shot(name)
                    self.assertIsNotNone(notice, "%s: no notice after %.1f s" % (name, elapsed))
                    self.assertEqual(self.text_of(".login-screen .notice-card-title"), "Login Failed")
                    self.assertEqual(notice.splitlines()[0], expected, notice)
                    self.assertLessEqual(elapsed, limit + SLACK, name)
                    if limit:
                        self.assertGreaterEqual(elapsed, limit - 1, "%s came before its time-out" % name)
                    self.assertTrue(self.on_login_screen())
                    self.assert_nothing_lost(before, name)
                finally:
                    self.set_fakes({"backend": "ok"})
                self.sign_in()
                self.sign_out()

    def test_2_vpn_faults_end_in_the_error_dialog(self):
        self.sign_in()
        for name, (kind, value), expected, limit in VPN_FAULTS:
            with self.subTest(fault=name):
                before = self.stored_files()
                self.make_vpn_fault(kind, value)
                try:
                    started = time.monotonic()
                    self.toggle()
                    detail = wait_for(self.vpn_error, timeout=limit + SLACK + 5)
                    elapsed = time.monotonic() - started
                    self.shot(name)
                    self.assertIsNotNone(detail, "%s: no error dialog after %.1f s" % (name, elapsed))
                    self.assertIn(detail.splitlines()[0], expected, detail)
                    if kind == "singbox":
                        # The end of sing-box's log comes with the error.
                        self.assertIn("sing-box started", detail)
                    self.assertLessEqual(elapsed, limit + SLACK + 5, name)
                    self.assertFalse(self.connected())
                finally:
                    self.clear_vpn_fault(kind)
                    self.dismiss_vpn_error()
                    if self.connected():  # a fault that did not take: leave no connection behind
                        self.toggle()
                        wait_for(lambda: not self.present(".home-status-ring[disabled]") and not self.connected(),
                                 timeout=60)
                self.assert_nothing_lost(before, name)
                self.connect_and_disconnect(name)

    def test_3_full_disk_fails_the_sign_in_and_keeps_the_store(self):
        if not DATA_MOUNT:
            self.skipTest("needs the data directory on its own tmpfs")
        self.assertTrue(self.on_home())
        self.sign_out()
        before = self.stored_files()
        self.assertIn("secure-store.json", before)
        filler = os.path.join(self.data_dir, "filler")
        subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=64k"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(os.path.getsize(filler) > 0)
            started = time.monotonic()
            self.submit_login()
            notice = self.wait_for_text(".login-screen .notice-card-description", timeout=12 + SLACK)
            elapsed = time.monotonic() - started
            self.shot("disk-full")
            self.assertIsNotNone(notice, "no notice after %.1f s" % elapsed)
            self.assertIn(notice.splitlines()[0], ("Failed to write app storage.",
                                                   "Failed to write credential storage."), notice)
            self.assertIn("No space left on device", notice)
            self.assertTrue(self.on_login_screen())
            self.assertEqual(self.stored_files(), before, "a failed write changed what was stored")
        finally:
            remove(filler)
        self.assert_nothing_lost(before, "disk-full")
        self.sign_in()
        self.shot("disk-freed-home")


if __name__ == "__main__":
    become_subreaper()
    unittest.main(verbosity=2, failfast=False)

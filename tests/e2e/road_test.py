"""The whole road, end to end: the real client (the build of scripts/e2e-build.sh)
in a real window under Xvfb, against the standalone fakes, driven through
WebKitWebDriver. Each step checks what the page shows and what the fakes
received, and keeps a screenshot in artifacts/e2e/road-NN-*.png.

Runs itself inside the sandbox of harness.py (private mount and network
namespaces, fake sudo and pkexec, private D-Bus session, throw-away keyring).
"""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import header, fake_calls, wait_for  # noqa: E402
from webdriver import WebDriverError  # noqa: E402
from sni_host import Host, find, outline  # noqa: E402

ARTIFACTS = os.path.join(harness.ROOT, os.environ.get("TARV_E2E_ARTIFACTS", "artifacts/e2e"))
DEMO_EMAIL = "demo@tarv.test"
DEMO_PASSWORD = "demo-password"
SOCKET_NAME = "com_tarv_desktop_si.sock"


class Road(unittest.TestCase):
    """One signed-in life of the client, step by step; each step builds on the last."""

    @classmethod
    def setUpClass(cls):
        # A status-bar host on the session bus: the client's item registers
        # with it, and closing the window then leaves the client running.
        cls.host = Host()
        cls.env = harness.Environment(ARTIFACTS)
        cls.fakes = cls.env.fakes
        cls.s = cls.env.launch()
        cls.shot_number = 0
        cls.control_secret = None

    @classmethod
    def tearDownClass(cls):
        cls.env.close()
        cls.host.close()

    # -- helpers ---------------------------------------------------------

    def shot(self, name):
        type(self).shot_number += 1
        path = os.path.join(ARTIFACTS, "road-%02d-%s.png" % (self.shot_number, name))
        self.s.screenshot(path)
        return path

    def attach(self):
        handles = wait_for(lambda: self.s.handles(), timeout=20)
        self.assertEqual(len(handles), 1, handles)
        self.s.switch_to(handles[0])

        def ready():
            try:  # a page still loading may not answer scripts yet
                return self.s.script("return document.visibilityState") == "visible" and \
                    self.s.script("return !!document.querySelector('main')")
            except WebDriverError:
                return False
        self.assertTrue(wait_for(ready, timeout=30), "the window never showed its page")

    def wait_css(self, css, timeout=20):
        found = wait_for(lambda: self.s.find(css), timeout=timeout)
        self.assertTrue(found, "nothing matches %s; page text: %r" % (css, self.page_text()))
        return found

    def gone_css(self, css, timeout=20):
        self.assertTrue(wait_for(lambda: self.s.find(css) is None, timeout=timeout), "still shown: " + css)

    def page_text(self):
        try:
            return self.s.script("return document.body.innerText")
        except WebDriverError as e:
            return "<%s>" % e

    def wait_text(self, text, timeout=20):
        self.assertTrue(wait_for(lambda: text in self.page_text(), timeout=timeout),
                        "%r never shown; page text: %r" % (text, self.page_text()))

    def by_text(self, css, text):
        """The first element matching css whose text contains `text`."""
        found = wait_for(lambda: self.s.script("""
            return [...document.querySelectorAll(arguments[0])]
              .find((e) => e.textContent.includes(arguments[1])) || null;""", css, text), timeout=10)
        self.assertTrue(found, "no %s with text %r; page text: %r" % (css, text, self.page_text()))
        return found[self.s.ELEMENT_KEY]

    def invoke(self, channel, payload=None):
        return self.s.async_script("""
            const done = arguments[arguments.length - 1];
            window.__TARV_SHELL__.invoke('ipc_invoke', {request: {channel: arguments[0], payload: arguments[1]}})
              .then(done, (e) => done({rejected: String(e)}));""", channel, payload)

    def sign_in(self, email, password):
        self.s.type_into(self.wait_css("#email"), email)
        self.s.type_into(self.wait_css("#password"), password)
        self.s.click(self.wait_css(".login-button"))

    def traffic_text(self):
        return self.s.script("""
            return [...document.querySelectorAll('.home-runtime-traffic-reading')]
              .map((e) => e.innerText).join(' | ');""")

    def instance_listening(self):
        import socket
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            try:
                sock.connect(os.path.join(self.env.env["XDG_RUNTIME_DIR"], SOCKET_NAME))
                return True
            except OSError:
                return False

    # -- the road, in order -----------------------------------------------

    def test_01_start_shows_sign_in(self):
        self.attach()
        self.wait_css(".login-screen")
        self.shot("sign-in")
        # Nothing asked the back end for an account before anyone signed in.
        self.assertEqual(self.fakes.requests_for("login"), [])
        # A first start, with nothing stored, has nothing to warn about: the
        # start-up template refresh ends (four templates) and the log is clean.
        self.assertTrue(wait_for(lambda: len(os.listdir(self.templates_dir())) >= 4
                                 if os.path.isdir(self.templates_dir()) else False, timeout=30),
                        "the start-up template refresh did not finish")
        self.host.wait_item(1)
        time.sleep(1.0)
        warnings = [line for line in self.client_log().splitlines() if " WARN " in line or " ERROR " in line
                    or "[WARN]" in line or "[ERROR]" in line]
        self.assertEqual(warnings, [])

    def test_02_wrong_password_is_refused(self):
        self.sign_in(DEMO_EMAIL, "wrong-password")
        self.wait_css(".notice-card")
        self.wait_text("Incorrect email or password")
        self.shot("wrong-password")
        sent = self.fakes.requests_for("login")
        self.assertEqual(len(sent), 1, sent)
        self.assertEqual(header(sent[0], "X-User-Email"), DEMO_EMAIL)
        self.assertEqual(header(sent[0], "X-User-Password"), "wrong-password")
        self.assertTrue(self.s.find(".login-screen"))
        self.s.click(self.wait_css(".notice-card-dismiss"))
        self.gone_css(".notice-card")

    def test_03_right_password_signs_in_with_packages_and_nodes(self):
        self.fakes.clear()
        self.sign_in(DEMO_EMAIL, DEMO_PASSWORD)
        self.wait_css(".home-screen", timeout=30)
        self.wait_text("Demo Standard")
        self.shot("home-signed-in")
        sent = self.fakes.requests_for("login")
        self.assertEqual(len(sent), 1, sent)
        self.assertEqual(header(sent[0], "X-User-Password"), DEMO_PASSWORD)
        # Start-up fetched the configuration templates from the resource server.
        paths = [r["path"] for r in self.fakes.log()["resources"]]
        self.assertTrue(any("/templatejsons/" in p for p in paths) or
                        os.path.isdir(os.path.join(self.env.data_dir, "sing-box")), paths)

    def test_04_nodes_screen_lists_the_package_nodes(self):
        self.fakes.clear()
        # The global mode shows the chosen node on home; the list opens from it.
        self.s.click(self.by_text(".home-mode-item", "Global"))
        self.s.click(self.wait_css(".home-node-card"))
        self.wait_css(".nodes-screen")
        self.settle()
        for name in ("Tokyo 1", "Frankfurt 1", "New York 1", "Offline 1"):
            self.wait_text(name)
        self.shot("nodes")
        # The list comes from the stored sign-in, not from another request.
        self.assertEqual(self.fakes.requests_for("login"), [])
        self.s.click(self.wait_css(".nodes-back-button"))
        self.wait_css(".home-screen")
        self.s.click(self.by_text(".home-mode-item", "Smart"))
        self.settle()

    def test_05_connect_downloads_sing_box_and_starts_it_through_the_helper(self):
        self.fakes.clear()
        self.s.click(self.wait_css(".home-status-ring"))
        self.wait_css(".home-status-ring--connected", timeout=90)
        self.settle()
        self.shot("connected")
        info = self.fakes.info()
        paths = [r["path"] for r in self.fakes.log()["resources"]]
        self.assertIn("/DeskTop-SingBox/%s/binaries/linux-x64/sing-box" % info["resourceVersion"], paths)
        # One administrator prompt installed the helper and its rule, and started sing-box.
        prompts = fake_calls("pkexec")
        self.assertEqual(len(prompts), 1, prompts)
        self.assertTrue(os.path.isfile("/etc/sudoers.d/tarv-vpn"))
        self.assertTrue(os.path.isfile("/run/tarv-vpn/sing-box.pid"))
        config = self.runtime_config()
        type(self).control_secret = config["experimental"]["clash_api"].get("secret")
        self.assertEqual(config["experimental"]["clash_api"]["external_controller"],
                         "127.0.0.1:%d" % info["ports"]["singboxControl"])
        version = self.control_api("/version")
        self.assertTrue(version, getattr(self, "last_control_error", ""))
        self.assertEqual(version["version"], "sing-box 0.0.0-fake")

    def test_06_traffic_grows_on_home(self):
        first = self.wait_traffic_reading()
        self.assertTrue(wait_for(lambda: self.traffic_text() != first, timeout=20),
                        "traffic stayed at %r" % first)
        self.shot("traffic")
        self.assertIn("clash-api: GET /connections", self.singbox_log())

    def test_07_mode_and_node_switch_from_the_page(self):
        self.s.click(self.by_text(".home-mode-item", "Global"))
        self.s.click(self.wait_css(".home-node-card"))
        self.wait_css(".nodes-screen")
        self.s.click(self.by_text(".node-row", "Frankfurt 1"))
        self.wait_css(".home-screen")
        self.wait_text("Frankfurt 1")
        self.settle()
        self.shot("global-frankfurt")
        # sing-box itself was told: its main selector now names that node.
        self.assertTrue(wait_for(lambda: self.selector_now("selectorMain") == "demo-frankfurt-1", timeout=20),
                        self.control_api("/proxies"))

    def test_08_latency_test_measures_every_node(self):
        self.s.click(self.wait_css(".home-node-card"))
        self.wait_css(".nodes-screen")
        self.fakes.clear()
        self.s.click(self.wait_css(".nodes-test-button"))
        self.assertTrue(wait_for(lambda: len(self.s.find_all(".node-latency-value")) >= 4, timeout=40),
                        self.page_text())
        self.gone_css(".nodes-test-button--testing", timeout=40)
        self.settle()
        self.shot("latency")
        # Connected, each node is measured by sing-box's own delay test.
        singbox_log = self.singbox_log()
        for node in ("demo-tokyo-1", "demo-frankfurt-1", "demo-newyork-1", "demo-offline-1"):
            self.assertIn("/proxies/%s/delay" % node, singbox_log)
        self.s.click(self.wait_css(".nodes-back-button"))
        self.wait_css(".home-screen")

    def test_08b_mode_and_node_switch_from_the_status_bar_menu(self):
        item = self.host.wait_item(1)
        self.assertEqual(outline(item.layout())[0], "Disable", outline(item.layout()))
        # A node from the menu: stored, shown on the page, and sing-box told.
        tokyo = self.menu_item(item, "Tokyo 1")
        item.click(tokyo["id"])
        self.assertTrue(wait_for(lambda: self.selector_now("selectorMain") == "demo-tokyo-1", timeout=20),
                        self.control_api("/proxies"))
        self.wait_text("Tokyo 1")
        self.assertEqual(json.loads(json.loads(self.read_data_file("secure-store.json"))["user.selection"])
                         ["nodeId"], "demo-tokyo-1")
        # A mode from the menu: the page's mode follows, and the menu checks it.
        item.click(self.menu_item(item, "Smart")["id"])
        self.assertTrue(wait_for(lambda: self.s.script(
            "return document.querySelector('.home-mode-item--active .home-mode-label')?.textContent") == "Smart",
            timeout=20), self.page_text())
        self.assertTrue(wait_for(lambda: "  [x] Smart" in outline(item.layout()), timeout=10),
                        outline(item.layout()))
        self.settle()
        self.shot("menu-smart")
        # While connected the item's label carries the traffic total.
        self.assertTrue(wait_for(lambda: str(item.props().get("XAyatanaLabel", "")) != "", timeout=15),
                        item.props())
        # Back to the page's choice for the rest of the road.
        self.s.click(self.by_text(".home-mode-item", "Global"))
        self.settle()

    def test_09_settings_change_the_language(self):
        self.s.click(self.wait_css(".home-settings-button"))
        self.wait_css(".settings-screen")
        self.settle()
        self.shot("settings")
        self.s.click(self.by_text(".settings-option-text", "Русский"))
        self.wait_text("Язык")
        self.settle()
        self.shot("settings-russian")
        self.s.click(self.wait_css(".settings-back-button"))
        self.wait_css(".home-screen")
        self.wait_text("Глобал")
        self.assertNotIn("Global", self.page_text())
        self.settle()
        self.shot("home-russian")
        self.assertTrue(wait_for(lambda: "ru-RU" in self.read_data_file("secure-store.json"), timeout=10),
                        "the language was not stored")
        # Back to English for the rest of the road.
        self.s.click(self.wait_css(".home-settings-button"))
        self.s.click(self.by_text(".settings-option-text", "English"))
        self.wait_text("Language")
        self.s.click(self.wait_css(".settings-back-button"))
        self.wait_css(".home-screen")
        self.wait_text("Global")

    def test_10_disconnect_stops_sing_box(self):
        self.s.click(self.wait_css(".home-status-ring"))
        self.wait_css(".home-status-ring--disconnected", timeout=60)
        self.settle()
        self.shot("disconnected")
        self.assertTrue(wait_for(lambda: self.control_api("/version") is None, timeout=20),
                        "sing-box still answers after the disconnect")
        # The stop went through the password-less rule, without another prompt.
        self.assertTrue(fake_calls("sudo"), "sing-box was not stopped through sudo")
        self.assertEqual(len(fake_calls("pkexec")), 1)

    def test_11_sign_out(self):
        self.s.click(self.wait_css(".home-profile-button"))
        self.s.click(self.wait_css(".user-center-logout-button"))
        self.settle()
        self.shot("sign-out-confirm")
        self.s.click(self.by_text(".confirm-dialog-mask button", "Confirm logout"))
        self.wait_css(".login-screen", timeout=30)
        self.settle()
        self.shot("signed-out")
        summary = self.invoke("auth:getSessionSummary")
        self.assertTrue(summary.get("ok"), summary)
        self.assertIsNone(summary.get("data"), summary)
        self.assertEqual(self.read_data_file("login-cache.json"), "", "the sign-in stayed stored")

    def test_12_close_to_background_then_second_launch_reopens(self):
        self.s.script("setTimeout(() => window.__TARV_SHELL__.invoke('ipc_invoke',"
                      " {request: {channel: 'window:close'}}), 100); return true")
        self.assertTrue(wait_for(lambda: self.s.handles() == [], timeout=10))
        # The client's own loop still answers for its status-bar item after the close.
        self.assertTrue(self.host.wait_item(len(self.host.watcher.items)).props())
        self.assertTrue(self.instance_listening(), "the client ended with its window")
        second = self.env.second_launch()
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.attach()
        self.wait_css(".login-screen")
        self.assertEqual(self.s.script("return document.querySelector('#email').value"), DEMO_EMAIL)
        self.shot("reopened")

    def test_13_quit_from_the_status_bar_menu(self):
        item = self.host.wait_item(len(self.host.watcher.items))
        item.click(find(item.layout(), "Quit")["id"])
        self.assertTrue(wait_for(lambda: not self.instance_listening(), timeout=20))
        self.assertTrue(wait_for(lambda: not self.host.name_alive(item.name), timeout=20))
        try:
            self.s.delete()
        except WebDriverError:
            pass

    def test_14_no_secret_is_left_in_the_log_or_the_files(self):
        import subprocess
        secrets = [DEMO_PASSWORD, "demo-portal-token"] + ([self.control_secret] if self.control_secret else [])
        self.assertTrue(self.control_secret, "the control-API secret was never read")
        scan = subprocess.run(
            [sys.executable, os.path.join(harness.ROOT, "tests", "e2e", "secret_scan.py")]
            + sum((["--secret", x] for x in secrets), [])
            # sing-box's configuration carries its secret, and the per-install
            # secret lives owner-only in its own file.
            + ["--allow", "*/sing-box/config.json", "--allow", "*/sing-box/cache/*.json",
               "--allow", "*/control-api.secret",
               self.env.scratch, os.path.join(ARTIFACTS, "road-client.log")],
            capture_output=True, text=True)
        self.assertEqual(scan.returncode, 0, scan.stdout + scan.stderr)
        secret_file = os.path.join(self.env.data_dir, "control-api.secret")
        self.assertEqual(os.stat(secret_file).st_mode & 0o777, 0o600)

    # -- helpers over the client's files and sing-box's control API ----------

    def settle(self):
        """Waits for running animations, so screenshots show the finished screen."""
        wait_for(lambda: self.s.script(
            "return document.getAnimations().filter((a) => a.playState === 'running').length === 0"), timeout=5)

    def menu_item(self, item, text):
        """The first menu item whose label contains `text` (node labels carry a flag)."""
        def search(node):
            for child in node["children"]:
                if text in child["label"] and not child["children"]:
                    return child
                found = search(child)
                if found:
                    return found
            return None
        found = wait_for(lambda: search(item.layout()), timeout=10)
        self.assertTrue(found, "no menu item %r in %r" % (text, outline(item.layout())))
        return found

    def templates_dir(self):
        for folder, dirs, _ in os.walk(self.env.data_dir):
            if os.path.basename(folder) == "templatejsons":
                return folder
        return os.path.join(self.env.data_dir, "missing")

    def client_log(self):
        with open(os.path.join(ARTIFACTS, "road-client.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def read_data_file(self, name):
        for folder, _, files in os.walk(self.env.data_dir):
            if name in files:
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    return f.read()
        return ""

    @staticmethod
    def singbox_log():
        # fake-singbox logs every control-API request it serves.
        with open("/var/log/tarv-vpn-sing-box.log", encoding="utf-8", errors="replace") as f:
            return f.read()

    def runtime_config(self):
        text = self.read_data_file("config.json")
        self.assertTrue(text, "no rendered configuration under %s" % self.env.data_dir)
        return json.loads(text)

    def control_api(self, path):
        import urllib.request
        config = self.runtime_config()["experimental"]["clash_api"]
        req = urllib.request.Request("http://%s%s" % (config["external_controller"], path),
                                     headers={"Authorization": "Bearer %s" % config.get("secret", "")})
        try:
            with urllib.request.urlopen(req, timeout=3) as r:
                return json.loads(r.read())
        except OSError as e:
            self.last_control_error = "%s %s: %s" % (config["external_controller"], path, e)
            return None

    def selector_now(self, tag):
        answer = self.control_api("/proxies/" + tag)
        return answer and answer.get("now")

    def wait_traffic_reading(self):
        self.assertTrue(wait_for(lambda: self.traffic_text(), timeout=20), "no traffic card on home")
        return self.traffic_text()


if __name__ == "__main__":
    harness.enter_sandbox()
    unittest.main(verbosity=2, failfast=True)

"""A minimal W3C WebDriver client (standard library only) for WebKitWebDriver."""
import base64
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

from processes import descendants, end_descendants, end_process, listening_port, wait_for


def free_port():
    """A port free at this moment. Only for scripts inside a private network
    namespace (45-tray, the panel screenshot, bench), where no other program
    can take it before it is used."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    """Starts WebKitWebDriver on a loopback port and talks to it."""

    def __init__(self, env, log_path):
        self.log = open(log_path, "wb")
        # Port 0: the driver takes a free port itself; it is read back from
        # the driver's own listening socket, so no other program can race for it.
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", "--port=0", "--host=127.0.0.1"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.port = wait_for(lambda: self.proc.poll() is None and listening_port(self.proc.pid), timeout=20)
        if not self.port:
            end_process(self.proc)
            raise WebDriverError("driver did not come up")
        self.base = "http://127.0.0.1:%d" % self.port
        deadline = time.time() + 20
        while time.time() < deadline:
            try:
                self.request("GET", "/status")
                return
            except (OSError, WebDriverError):
                time.sleep(0.1)
        raise WebDriverError("driver did not come up")

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError("%s %s: %s" % (method, path, e.read().decode(errors="replace")))

    def close(self, grace=20):
        """Waits for the client the driver started, and its web processes, to
        end (a deleted session ends them), ends what is left by pid, then the
        driver itself."""
        end_descendants(self.proc.pid, grace=grace)
        end_process(self.proc)
        self.log.close()

    def clients(self):
        return descendants(self.proc.pid)


class Session:
    def __init__(self, driver, binary, args):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = driver.request("POST", "/session", caps, timeout=90)
        self.id = value["sessionId"]

    def cmd(self, method, path, body=None, timeout=60):
        return self.driver.request(method, "/session/%s%s" % (self.id, path), body, timeout)

    def script(self, source, *args):
        return self.cmd("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.cmd("POST", "/execute/async", {"script": source, "args": list(args)})

    def handles(self):
        return self.cmd("GET", "/window/handles")

    def switch_to(self, handle):
        return self.cmd("POST", "/window", {"handle": handle})

    def url(self):
        return self.cmd("GET", "/url")

    def screenshot(self, path):
        png = base64.b64decode(self.cmd("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)

    def delete(self):
        return self.driver.request("DELETE", "/session/%s" % self.id)

    # -- elements (W3C element commands) ------------------------------------

    ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

    def find_all(self, css):
        found = self.cmd("POST", "/elements", {"using": "css selector", "value": css})
        return [e[self.ELEMENT_KEY] for e in found]

    def find(self, css):
        found = self.find_all(css)
        return found[0] if found else None

    def click(self, element):
        return self.cmd("POST", "/element/%s/click" % element, {})

    def type_into(self, element, text):
        self.cmd("POST", "/element/%s/clear" % element, {})
        return self.cmd("POST", "/element/%s/value" % element, {"text": text})

    def text(self, element):
        return self.cmd("GET", "/element/%s/text" % element)

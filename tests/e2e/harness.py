"""The sandbox the end-to-end road runs in, shared by the road and the fault runs.

`enter_sandbox()` re-executes the calling script in private mount and network
namespaces: loopback only (so the fixed fake ports never meet another run's),
tmpfs over every root-side place the VPN helper writes (/run, /etc/sudoers.d,
/var/log, the helper's install directory, /tmp), the fake sudo and pkexec of
tests/fakes/privileged bound over the production paths, and a private D-Bus
session. A tree below /tmp stays visible at its own path (sandbox_mounts.sh).
Nothing outside the namespaces changes.

`Environment` then starts, inside: a throw-away keyring, Xvfb, the standalone
fakes (tests/fakes/e2e) and WebKitWebDriver, with scratch HOME and XDG
folders, and launches the client built by scripts/e2e-build.sh.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, Session, WebDriverError  # noqa: E402
from processes import become_subreaper, end_descendants, end_process, start_xvfb, wait_for  # noqa: E402,F401

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(ROOT, os.environ.get("TARV_E2E_BUILD_DIR", "build-e2e"))
BINARY = os.path.join(BUILD, "src", "tarv")
FAKES = os.path.join(BUILD, "tests", "fakes", "e2e", "tarv-e2e-fakes")
BASE_PORT = int(os.environ.get("TARV_E2E_BASE_PORT", "47800"))
INSIDE = "TARV_E2E_SANDBOX"
# The fake sudo and pkexec live here inside the namespace; a test scripts a
# failing helper by writing <tool>.exit (see tests/fakes/privileged/README).
FAKE_BIN = "/tmp/tarv-e2e-bin"
APP_ID = "com.tarv.desktop"

_NAMESPACE_SCRIPT = r"""set -euo pipefail
root=$1
shift
ip link set lo up
source "$root/tests/e2e/sandbox_mounts.sh"
cover_helper_paths tarv-e2e "$root"
cover_tmp tarv-e2e "$root"
mkdir -p "$FAKE_BIN"
cp "$root/tests/fakes/privileged/sudo" "$root/tests/fakes/privileged/pkexec" \
   "$root/tests/fakes/privileged/record.sh" "$FAKE_BIN/"
echo /etc/sudoers.d/tarv-vpn >"$FAKE_BIN/sudo.rule"
for tool in sudo pkexec; do
  # The fakes find their records beside themselves, so the production path
  # only hands over to them.
  printf '#!/bin/bash\nexec %s/%s "$@"\n' "$FAKE_BIN" "$tool" >"$FAKE_BIN/$tool-entry"
  chmod 0755 "$FAKE_BIN/$tool-entry"
  mount --bind "$FAKE_BIN/$tool-entry" "/usr/bin/$tool"
done
status=0
TMPDIR=/tmp TARV_E2E_SANDBOX=1 dbus-run-session -- "$@" || status=$?
# A sing-box the run left behind ends here, by its pid.
if [ -f /run/tarv-vpn/sing-box.pid ]; then kill -KILL "$(cat /run/tarv-vpn/sing-box.pid)" 2>/dev/null || true; fi
exit "$status"
"""


def enter_sandbox():
    """Re-executes this script inside the sandbox, unless already there."""
    if os.environ.get(INSIDE):
        become_subreaper()
        return
    if os.geteuid() != 0:
        print("end-to-end road skipped: the sandbox's namespaces need root (CI runs as root)")
        sys.exit(0)
    for tool in ("unshare", "dbus-run-session", "gnome-keyring-daemon", "Xvfb", "WebKitWebDriver", "ip"):
        if shutil.which(tool) is None:
            sys.exit("end-to-end road: %s is missing (make deps installs it)" % tool)
    for path in (BINARY, FAKES):
        if not os.access(path, os.X_OK):
            sys.exit("end-to-end road: %s is missing (scripts/e2e-build.sh builds it)" % path)
    env = dict(os.environ, FAKE_BIN=FAKE_BIN)
    script = [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    os.execvpe("unshare", ["unshare", "--mount", "--net", "--propagation", "private",
                           "bash", "-c", _NAMESPACE_SCRIPT, "tarv-e2e", ROOT] + script, env)


class Fakes:
    """The standalone fakes process and its control endpoint."""

    def __init__(self, log_path, base_port=BASE_PORT):
        self.base = "http://127.0.0.1:%d/__fakes" % base_port
        self.out = open(log_path, "wb")
        self.proc = subprocess.Popen([FAKES, "--base-port", str(base_port)], stdout=self.out,
                                     stderr=subprocess.STDOUT)
        if not wait_for(lambda: self.proc.poll() is not None or self._answers(), timeout=15) or \
                self.proc.poll() is not None:
            raise RuntimeError("the fakes did not come up; see %s" % log_path)

    def _answers(self):
        try:
            self.info()
            return True
        except OSError:
            return False

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    def info(self):
        return self._call("GET", "/info")

    def log(self):
        return self._call("GET", "/log")

    def clear(self):
        return self._call("POST", "/clear", {})

    def mode(self, **switches):
        """mode(backend="down", resources="wrong-digest", slowMs=...)"""
        return self._call("POST", "/mode", switches)

    def actions(self):
        return [r["action"] for r in self.log()["backend"]]

    def requests_for(self, action):
        return [r for r in self.log()["backend"] if r["action"] == action]

    def close(self):
        end_process(self.proc)
        self.out.close()


def header(request, name):
    for n, v in request["headers"]:
        if n.lower() == name.lower():
            return v
    return None


def fake_calls(tool):
    """Argument lists of every call of a fake privileged tool, in call order."""
    calls_dir = os.path.join(FAKE_BIN, "calls")
    if not os.path.isdir(calls_dir):
        return []
    names = sorted((n for n in os.listdir(calls_dir) if n.startswith(tool + "-")),
                   key=lambda n: int(n.rsplit("-", 1)[1]))
    out = []
    for n in names:
        with open(os.path.join(calls_dir, n), "rb") as f:
            out.append([a.decode() for a in f.read().split(b"\0")[:-1]])
    return out


class Environment:
    """Keyring, display, fakes and driver for one run; the client is launched by `launch()`."""

    def __init__(self, artifacts, prefix="road-"):
        self.artifacts = artifacts
        os.makedirs(artifacts, exist_ok=True)
        self.scratch = tempfile.mkdtemp(prefix="tarv-e2e-")
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(self.scratch, sub)
            os.makedirs(path, mode=0o700)
            env[name] = path
        # Environment overrides of the control API would bypass what is tested.
        for name in list(env):
            if name.startswith("SINGBOX_"):
                del env[name]
        self.env = env
        self.data_dir = os.path.join(env["XDG_DATA_HOME"], APP_ID)
        # The keyring's password on stdin creates and unlocks a fresh collection.
        keyring = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                                 input=b"throwaway", env=env, capture_output=True, timeout=30)
        if keyring.returncode != 0:
            raise RuntimeError("gnome-keyring-daemon: %s" % keyring.stderr.decode(errors="replace"))
        for line in keyring.stdout.decode().splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                env[k] = v
        self.xvfb, env["DISPLAY"] = start_xvfb()
        self.fakes = Fakes(os.path.join(artifacts, prefix + "fakes.log"))
        self.driver = Driver(env, os.path.join(artifacts, prefix + "client.log"))
        self.session = None

    def launch(self):
        self.session = Session(self.driver, BINARY, ["--automation"])
        return self.session

    def second_launch(self, timeout=30):
        return subprocess.run([BINARY], env=self.env, timeout=timeout, capture_output=True)

    def close(self):
        """The session, then the client and its web processes, the fakes and
        anything else this run started (by pid), and the display last."""
        try:
            if self.session is not None:
                try:
                    self.session.delete()
                except WebDriverError:
                    pass  # the road already ended it
            self.driver.close()
        finally:
            self.fakes.close()
            end_descendants(keep=(self.xvfb.pid,))
            end_process(self.xvfb)

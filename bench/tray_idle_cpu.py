"""CPU time of every client process (the client and its web processes) over
one window in each idle state: connected with the window on home, connected
with the window closed to the status bar, and disconnected on home. The
client starts signed in from a seeded cache; "connected" is a loopback
control API it adopts. Run by bench/tray_idle_cpu.sh (network namespace,
private session bus)."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from sni_host import Host, find  # noqa: E402
from tray_dbus_test import BINARY, BUILD, FakeControlApi, scratch_env  # noqa: E402
from webdriver import Driver, Session, free_port  # noqa: E402
from window_lifecycle_test import invoke_js, start_xvfb, wait_for  # noqa: E402

WINDOW_S = float(os.environ.get("TRAY_BENCH_SECONDS", "60"))
TICKS = os.sysconf("SC_CLK_TCK")
SEED = os.path.join(BUILD, "bench", "seed_signed_in")
LOGIN_REPLY = os.path.join(HERE, "gui", "login_reply.json")
GOALS = {"home": 0.5, "closed": 0.1}


def descendants(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            child = int(entry)
            out.append(child)
            out += descendants(child)
    return out


def cpu_by_process(pids):
    out = {}
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                name, rest = f.read().split(" (", 1)[1].rsplit(")", 1)
            fields = rest.split()
            out[pid] = (name, (int(fields[11]) + int(fields[12])) / TICKS)  # utime, stime
        except OSError:
            pass
    return out


def cpu_seconds(pids):
    return sum(seconds for _, seconds in cpu_by_process(pids).values())


def wakeups(pids):
    """Context switches by thread: how often each thread woke."""
    out = {}
    for pid in pids:
        try:
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                    out[task] = sum(int(line.split()[1]) for line in f
                                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return out


def measure(driver_pid):
    pids = descendants(driver_pid)  # the client and its web processes
    cpu, woke = cpu_by_process(pids), wakeups(pids)
    time.sleep(WINDOW_S)
    cpu_after, woke_after = cpu_by_process(pids), wakeups(pids)
    # Threads and processes that ended during the window take their counts with them.
    used = {p: cpu_after[p][1] - cpu[p][1] for p in cpu_after if p in cpu}
    woken = sum(woke_after[p] - woke[p] for p in woke_after if p in woke)
    split = ", ".join("%s %.3f s" % (cpu[p][0], used[p]) for p in sorted(used))
    return sum(used.values()), woken, len(pids), split


def seed_signed_in(env):
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"throwaway", env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    subprocess.run([SEED, os.path.join(env["XDG_DATA_HOME"], "com.tarv.desktop"), LOGIN_REPLY,
                    "bench@example.net", "bench-password"], env=env, check=True)


def on_home(s):
    s.switch_to(wait_for(lambda: s.handles(), timeout=30)[0])
    return wait_for(lambda: s.script("return !!document.querySelector('.home-screen')"), timeout=30)


def main():
    host = Host()
    xvfb, display = start_xvfb()
    env = scratch_env()
    env["DISPLAY"] = display
    port = free_port()
    env["SINGBOX_CLASH_API_URL"] = "http://127.0.0.1:%d" % port
    env["SINGBOX_CLASH_API_SECRET"] = "bench"
    seed_signed_in(env)
    api = FakeControlApi(port)
    driver = Driver(env, os.devnull)
    s = None
    results = {}
    try:
        s = Session(driver, BINARY, ["--automation"])
        item = host.wait_item(1)
        assert on_home(s), "the seeded session did not open on home"
        assert s.async_script(invoke_js("vpn:getStatus"))["data"]["state"] == "connected"
        assert wait_for(lambda: str(item.props().get("XAyatanaLabel", "")) == "1.50KB", timeout=15)
        time.sleep(3)
        reads = api.reads
        results["home"] = measure(driver.proc.pid)
        home_polls = api.reads - reads
        # The page goes with its window, so its reply is never read.
        s.script("setTimeout(() => window.__TARV_SHELL__.invoke('ipc_invoke', {request: {channel: 'window:close'}}), 100);"
                 "return true")
        assert wait_for(lambda: s.handles() == [], timeout=15), "the window did not close"
        time.sleep(3)
        reads = api.reads
        results["closed"] = measure(driver.proc.pid)
        closed_polls = api.reads - reads
        api.down = True
        item.click(find(item.layout(), "Window")["id"])
        assert on_home(s), "the reopened window did not show home"
        assert s.async_script(invoke_js("vpn:getStatus"))["data"]["state"] == "disconnected"
        time.sleep(6)  # the stopped poller ends within one period
        results["disconnected"] = measure(driver.proc.pid)
    finally:
        # The client ends disconnected, so its exit has nothing to stop.
        api.down = True
        if s is not None:
            try:
                s.async_script(invoke_js("vpn:getStatus"))
            except Exception:  # noqa: BLE001 - the window may be gone
                pass
            s.delete()
        driver.close()
        api.close()
        host.close()
        xvfb.terminate()
    n = results["home"][2]
    print("client processes: %d; window %.0f s; control-API reads: %d on home, %d closed to the status bar"
          % (n, WINDOW_S, home_polls, closed_polls))
    for key, label in (("home", "connected, window on home"), ("closed", "connected, window closed to the status bar"),
                       ("disconnected", "disconnected, window on home")):
        cpu, woke, _, split = results[key]
        print("%-44s %.3f s CPU (%.2f%% of one core), %.1f wake-ups/s (%s)" % (
            label + ":", cpu, 100 * cpu / WINDOW_S, woke / WINDOW_S, split))
    home, closed, off = (100 * results[k][0] / WINDOW_S for k in ("home", "closed", "disconnected"))
    print("figure: CPU connected and idle, window on home, percent of one core: %.2f %% (goal <= %.1f %%)"
          % (home, GOALS["home"]))
    print("figure: CPU connected, window closed to the status bar, percent of one core: %.2f %% (goal <= %.1f %%)"
          % (closed, GOALS["closed"]))
    print("figure: CPU disconnected and idle, window on home, percent of one core: %.2f %% (no goal; for comparison)"
          % off)


if __name__ == "__main__":
    main()

"""CPU time of every client process (the client and its web processes) over
one window while connected and idle, with the status-bar title poll running
against a loopback control API, against the same client disconnected.
Run by bench/tray_idle_cpu.sh (network namespace, private session bus)."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from sni_host import Host  # noqa: E402
from tray_dbus_test import BINARY, FakeControlApi, scratch_env  # noqa: E402
from webdriver import Driver, Session, free_port  # noqa: E402
from window_lifecycle_test import invoke_js, start_xvfb, wait_for  # noqa: E402

WINDOW_S = float(os.environ.get("TRAY_BENCH_SECONDS", "60"))
TICKS = os.sysconf("SC_CLK_TCK")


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


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / TICKS


def measure(driver_pid):
    pids = descendants(driver_pid)  # the client and its web processes
    before = cpu_seconds(pids)
    time.sleep(WINDOW_S)
    return cpu_seconds(pids) - before, len(pids)


def main():
    host = Host()
    xvfb, display = start_xvfb()
    env = scratch_env()
    env["DISPLAY"] = display
    port = free_port()
    env["SINGBOX_CLASH_API_URL"] = "http://127.0.0.1:%d" % port
    env["SINGBOX_CLASH_API_SECRET"] = "bench"
    api = FakeControlApi(port)
    driver = Driver(env, os.devnull)
    s = None
    try:
        s = Session(driver, BINARY, ["--automation"])
        item = host.wait_item(1)
        s.switch_to(wait_for(lambda: s.handles(), timeout=20)[0])
        wait_for(lambda: s.script("return typeof window.__TARV_SHELL__") == "object", timeout=20)
        assert s.async_script(invoke_js("vpn:getStatus"))["data"]["state"] == "connected"
        assert wait_for(lambda: str(item.props().get("XAyatanaLabel", "")) == "1.50KB", timeout=15)
        time.sleep(2)
        reads = api.reads
        connected, n = measure(driver.proc.pid)
        polls = api.reads - reads
        api.down = True
        assert s.async_script(invoke_js("vpn:getStatus"))["data"]["state"] == "disconnected"
        time.sleep(6)  # the stopped poller ends within one period
        disconnected, _ = measure(driver.proc.pid)
    finally:
        # The client ends disconnected, so its exit has nothing to stop.
        api.down = True
        if s is not None:
            s.async_script(invoke_js("vpn:getStatus"))
            s.delete()
        driver.close()
        api.close()
        host.close()
        xvfb.terminate()
    print("client processes: %d; window %.0f s; title polls while connected: %d" % (n, WINDOW_S, polls))
    print("connected, idle, title poll: %.3f s CPU (%.2f%% of one core)" % (connected, 100 * connected / WINDOW_S))
    print("disconnected, idle:          %.3f s CPU (%.2f%% of one core)" % (disconnected, 100 * disconnected / WINDOW_S))
    ratio = connected / disconnected if disconnected > 0 else float("inf")
    print("ratio connected / disconnected: %.2f" % ratio)
    print("figure: CPU connected and idle, percent of one core: %.2f %% (goal <= 0.5 %%); connected/disconnected %.2f"
          % (100 * connected / WINDOW_S, ratio))


if __name__ == "__main__":
    main()

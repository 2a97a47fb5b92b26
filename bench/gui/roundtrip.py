"""Times ipc_invoke round trips inside the client's page via WebKitWebDriver."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from webdriver import Driver, Session  # noqa: E402

SCRIPT = """
const done = arguments[arguments.length - 1];
const n = arguments[0];
const times = [];
const start = performance.now();
(async () => {
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await window.__TARV_SHELL__.invoke('ipc_invoke', {request: {channel: 'app:consumeStartupAutoRefresh'}});
    times.push(performance.now() - t0);
  }
  done({times, total: performance.now() - start});
})().catch((e) => done(String(e)));
"""


def main():
    driver = Driver(dict(os.environ), os.devnull)
    try:
        session = Session(driver, sys.argv[1], ["--automation"])
        session.async_script(SCRIPT, 20)  # warm-up
        result = session.async_script(SCRIPT, 500)
        times = sorted(result["times"])
        # The page's clock is coarse (1 ms), so the mean comes from the whole run.
        print("round trip ms over %d calls: mean %.3f, p50 %.0f, p95 %.0f, max %.0f" % (
            len(times), result["total"] / len(times), times[len(times) // 2], times[int(len(times) * 0.95)], times[-1]))
        session.delete()
    finally:
        driver.close()


if __name__ == "__main__":
    main()

"""Figures for the desktop shell, in the real program on a private Xvfb display:

- bridge round trip: 2,000 sequential ``desktopBridge.call("host_os")`` from the page. WebKit
  gives pages a 1 ms timer, so the calls are timed in blocks of 10 and each block's mean is one
  sample: median and 99th percentile of those, in microseconds (resolution 100 us), and the
  overall mean;
- cold start: from the process's start (kernel start time) to the page's first contentful
  paint (``performance.timeOrigin`` plus the paint entry), over several fresh starts; and the
  same for WebKit's MiniBrowser given the same page (ui/ served from a loopback server) as its
  argument, also started by WebKitWebDriver, as the mark the program's start is held to.

Run: VESKARI_DESKTOP_BINARY=build/bin/veskari-desktop /usr/bin/python3 -m bench.shell.bench_shell
"""

import http.server
import functools
import os
import socket
import statistics
import subprocess

from tests.e2e.common import free_port, wait_until
from tests.e2e.display import Desktop
from tests.e2e.servers import LoopbackServer
from selenium import webdriver  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options as WebKitGTKOptions  # noqa: E402

UI_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

CALLS = 2000
STARTS = 5


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def process_start_epoch_ms(pid):
    ticks = os.sysconf("SC_CLK_TCK")
    with open(f"/proc/{pid}/stat") as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    return (boot + start_ticks / ticks) * 1000.0


BLOCK = 10


def round_trips(app):
    return app.run_js(
        """
        const [count, block] = args;
        const samples = [];
        (async () => {
          for (let i = 0; i < 50; ++i) await desktopBridge.call("host_os");  // warm up
          const begin = performance.now();
          for (let i = 0; i < count; i += block) {
            const t0 = performance.now();
            for (let j = 0; j < block; ++j) await desktopBridge.call("host_os");
            samples.push((performance.now() - t0) / block);
          }
          done({ samples, total: performance.now() - begin });
        })();
        """,
        CALLS,
        BLOCK,
    )


FIRST_PAINT = """
const paint = performance.getEntriesByType("paint")
  .find((e) => e.name === "first-contentful-paint") || performance.getEntriesByType("paint")[0];
return paint && location.href !== "about:blank" ? performance.timeOrigin + paint.startTime : null;
"""


def first_paint_ms(app):
    return wait_until(lambda: app.driver.execute_script(FIRST_PAINT), 30, "a paint entry")


class _QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class _AnyBrowser(WebKitGTKOptions):
    # Selenium's defaults add capabilities that are not W3C ones.
    @property
    def default_capabilities(self):
        return {}


def _child_named(parent, name):
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)
        except (OSError, ValueError):
            continue
        if fields[0].split("(", 1)[-1] == name and int(fields[1].split()[1]) == parent:
            return int(entry)
    return None


def minibrowser_start_ms(desktop, url):
    """MiniBrowser started by WebKitWebDriver with ``url`` as its argument, so that it loads the
    page as it starts, as the program does: from its process's start to the page's paint."""
    port = free_port()
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=desktop.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def listening():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            return False

    try:
        wait_until(listening, 30, "WebKitWebDriver to listen")
        options = _AnyBrowser()
        options.binary_location = MINIBROWSER
        options.add_argument("--automation")
        options.add_argument(url)
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        try:
            pid = wait_until(lambda: _child_named(driver_process.pid, "MiniBrowser"), 30, "MiniBrowser to start")

            # The window opened for the address is not the one the session starts with.
            def painted():
                for handle in driver.window_handles:
                    driver.switch_to.window(handle)
                    at = driver.execute_script(FIRST_PAINT)
                    if at:
                        return at
                return None

            return wait_until(painted, 30, "MiniBrowser's paint entry") - process_start_epoch_ms(pid)
        finally:
            driver.quit()
    finally:
        driver_process.terminate()
        driver_process.wait(timeout=10)


def summary(starts):
    return f"median {statistics.median(starts):.0f} ms, min {min(starts):.0f} ms, max {max(starts):.0f} ms"


def main():
    with Desktop() as desktop:
        app = desktop.start_app()
        result = round_trips(app)
        micro = [t * 1000.0 for t in result["samples"]]
        print(f"bridge round trip, {CALLS} host_os calls in blocks of {BLOCK}: median {statistics.median(micro):.0f} us, "
              f"p99 {percentile(micro, 0.99):.0f} us, mean {result['total'] * 1000.0 / CALLS:.0f} us")
        app.close()

    starts = []
    for _ in range(STARTS):
        with Desktop() as desktop:  # a fresh bus each time: no running instance to hand over to
            app = desktop.start_app()
            starts.append(first_paint_ms(app) - process_start_epoch_ms(app.pid))
    print(f"cold start to first contentful paint, {STARTS} starts: {summary(starts)} "
          f"(process start time has 10 ms resolution; WebDriver automation on)")

    if not os.access(MINIBROWSER, os.X_OK):
        print(f"MiniBrowser: not installed at {MINIBROWSER}, no comparison")
        return
    site = LoopbackServer(functools.partial(_QuietFiles, directory=UI_DIR))
    try:
        marks = []
        for _ in range(STARTS):
            with Desktop() as desktop:
                marks.append(minibrowser_start_ms(desktop, site.url + "index.html"))
    finally:
        site.close()
    print(f"MiniBrowser on the same page, {STARTS} starts: {summary(marks)}")


if __name__ == "__main__":
    main()

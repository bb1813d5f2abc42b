"""Figures for the desktop shell, in the real program on a private Xvfb display:

- bridge round trip: 2,000 sequential ``desktopBridge.call("host_os")`` from the page. WebKit
  gives pages a 1 ms timer, so the calls are timed in blocks of 10 and each block's mean is one
  sample: median and 99th percentile of those, in microseconds (resolution 100 us), and the
  overall mean;
- cold start: from the process's start (kernel start time) to the page's first contentful
  paint (``performance.timeOrigin`` plus the paint entry), over several fresh starts.

Run: VESKARI_DESKTOP_BINARY=build/bin/veskari-desktop /usr/bin/python3 bench/shell/bench_shell.py
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

from harness import Desktop, wait_until  # noqa: E402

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


def first_paint_ms(app):
    return wait_until(
        lambda: app.driver.execute_script(
            """
            const paint = performance.getEntriesByType("paint")
              .find((e) => e.name === "first-contentful-paint") || performance.getEntriesByType("paint")[0];
            return paint ? performance.timeOrigin + paint.startTime : null;
            """
        ),
        30,
        "a paint entry",
    )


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
    print(f"cold start to first contentful paint, {STARTS} starts: median {statistics.median(starts):.0f} ms, "
          f"min {min(starts):.0f} ms, max {max(starts):.0f} ms "
          f"(process start time has 10 ms resolution; WebDriver automation on)")


if __name__ == "__main__":
    main()

"""Figures for the desktop shell, in the real program on a private Xvfb display:

- bridge round trip: 2,000 sequential ``desktopBridge.call("host_os")`` from the page. WebKit
  gives pages a 1 ms timer, so the calls are timed in blocks of 10 and each block's mean is one
  sample: median and 99th percentile of those, in microseconds (resolution 100 us), and the
  overall mean;
- start: the program, WebKit's own MiniBrowser (sandbox on, given the same page, ui/ served
  from a loopback server) and the floor (start_floor: a GTK window with a sandboxed web view
  on a page of one word) started in interleaved rounds, each on a fresh display, bus and home.
  A GTK module (start_marks) loaded into each through GTK_MODULES notes, from the launch: GTK
  initialised, the window mapped, the page committed, the page's load finished (the engine's
  signal), and the page's first contentful paint (by the page's clock, which may be a few ms
  off the others), with how long that paint came after the page's load event; then, after a
  settling second, the anonymous memory of the whole process tree (the sandbox's helpers and
  the web and network processes too), in all and by process. Medians with their range, and
  the program's ratio to MiniBrowser (and to --baseline) round by round. The machine's noise
  weighs on every contender alike; pin the run to quiet processors (taskset) and give it
  rounds enough.

Run from the top of the source tree:
    VESKARI_DESKTOP_BINARY=build-app/bin/veskari-desktop START_MARKS_MODULE=.../libstart_marks.so \
    START_FLOOR_BINARY=.../start_floor /usr/bin/python3 -m bench.shell.bench_shell [--rounds N] [--only start]
(``cmake --build BUILD --target bench-shell`` sets the three, with -DVESKARI_BUILD_BENCH=ON.)
"""

import argparse
import functools
import http.server
import os
import signal
import statistics
import subprocess
import time

from bench.process_tree import process_table, rollup_kib, tree_pids
from tests.e2e.common import wait_until
from tests.e2e.display import Desktop
from tests.e2e.servers import LoopbackServer

UI_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
MODULE = os.environ.get("START_MARKS_MODULE", "")
FLOOR = os.environ.get("START_FLOOR_BINARY", "")

CALLS = 2000


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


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


MARKS = ("gtk-init", "window-mapped", "load-committed", "load-finished", "first-paint")


def anonymous_kib(root):
    """Anonymous memory of ``root``'s whole process tree, in KiB, by process name (processes
    of one name added up): what the processes themselves allocated, not the shared libraries
    and files they map."""
    by_name = {}
    table = process_table()
    for pid in tree_pids(root, table):
        kib = rollup_kib(pid, "Anonymous")
        if pid not in table or kib is None:
            continue
        name = table[pid][1]
        by_name[name] = by_name.get(name, 0) + kib
    return by_name


def one_start(desktop, argv, module, settle):
    """Starts ``argv`` on ``desktop`` with the marks module loaded; answers {mark: ms since
    the launch} and "memory" (anonymous KiB of the process tree ``settle`` seconds after the
    first paint), then ends the program's whole process group."""
    marks_file = os.path.join(desktop.root, f"marks-{time.monotonic_ns()}")
    env = dict(desktop.env, GTK_MODULES=module, START_MARKS_FILE=marks_file)
    launched = time.time() * 1e6
    process = subprocess.Popen(argv, env=env, cwd=desktop.home, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        def marks():
            try:
                with open(marks_file) as f:
                    found = dict(line.split() for line in f if line.strip())
            except OSError:
                return None
            return found if "done" in found else None
        found = wait_until(marks, 30, f"{os.path.basename(argv[0])}'s first paint", interval=0.005)
        time.sleep(settle)
        figures = {mark: (int(found[mark]) - launched) / 1000.0 for mark in MARKS if mark in found}
        if "paint-after-load-event" in found:
            figures["paint-after-load-event"] = int(found["paint-after-load-event"]) / 1000.0
        figures["processes"] = anonymous_kib(process.pid)
        figures["memory"] = sum(figures["processes"].values())
        return figures
    finally:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def start_rounds(rounds, settle, contenders):
    """Interleaved rounds: each round starts every contender once, in turn, each on a fresh
    desktop (its own display, bus and home). Answers {name: [figures, ...]}."""
    results = {name: [] for name, _ in contenders}
    for round_number in range(rounds + 1):  # the first round warms the disk caches and is not counted
        for name, argv in contenders:
            with Desktop() as desktop:
                figures = one_start(desktop, argv(desktop), MODULE, settle)
            if round_number:
                results[name].append(figures)
    return results


def report_starts(results):
    """A row a mark, a column a contender: median (min-max) in ms from the launch; then the
    memory, in all and by process."""
    ours = results["veskari-desktop"]
    names = list(results)
    print(f"{'':24}" + "".join(f"{name:>22}" for name in names))
    for mark in MARKS + ("paint-after-load-event", "memory"):
        cells = []
        for name in names:
            values = [r[mark] / (1024 if mark == "memory" else 1) for r in results[name] if mark in r]
            cells.append(f"{statistics.median(values):.0f} ({min(values):.0f} to {max(values):.0f})" if values else "-")
        print(f"{mark + (' MiB' if mark == 'memory' else ''):24}" + "".join(f"{cell:>22}" for cell in cells))
    for name, runs in results.items():
        processes = sorted({process for r in runs for process in r["processes"]})
        print(f"memory of {name} by process, MiB: " + ", ".join(
            f"{process} {statistics.median([r['processes'].get(process, 0) / 1024 for r in runs]):.1f}"
            for process in processes))
    for other in ("MiniBrowser", "baseline"):
        if other not in results:
            continue
        for mark in ("load-finished", "first-paint", "memory"):
            # Round by round, so a machine that slows down for a while weighs on both sides.
            ratios = [a[mark] / b[mark] for a, b in zip(ours, results[other]) if mark in a and mark in b]
            if ratios:
                print(f"ratio to {other}, {mark}: median {statistics.median(ratios):.2f} "
                      f"(min {min(ratios):.2f}, max {max(ratios):.2f}) over {len(ratios)} rounds")


class _QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def bridge_figures():
    with Desktop() as desktop:
        app = desktop.start_app()
        result = round_trips(app)
        micro = [t * 1000.0 for t in result["samples"]]
        print(f"bridge round trip, {CALLS} host_os calls in blocks of {BLOCK}: median {statistics.median(micro):.0f} us, "
              f"p99 {percentile(micro, 0.99):.0f} us, mean {result['total'] * 1000.0 / CALLS:.0f} us")
        app.close()


def start_figures(rounds, settle, baseline=None):
    if not MODULE or not os.path.exists(MODULE):
        print("start: START_MARKS_MODULE names no module (build bench/shell's start_marks)")
        return
    contenders = [("veskari-desktop", lambda desktop: [desktop.binary])]
    if baseline:
        contenders.append(("baseline", lambda desktop: [baseline]))
    site = None
    if os.access(MINIBROWSER, os.X_OK):
        site = LoopbackServer(functools.partial(_QuietFiles, directory=UI_DIR))
        contenders.append(("MiniBrowser", lambda desktop: [MINIBROWSER, "--enable-sandbox", site.url + "index.html"]))
    else:
        print(f"MiniBrowser: not installed at {MINIBROWSER}, no comparison")
    if FLOOR and os.access(FLOOR, os.X_OK):
        contenders.append(("floor", lambda desktop: [FLOOR]))
    try:
        results = start_rounds(rounds, settle, contenders)
    finally:
        if site:
            site.close()
    print(f"start, {rounds} interleaved rounds after one warm-up round, ms from the launch:")
    report_starts(results)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=10, help="counted start rounds (default 10)")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds after the first paint before memory is read")
    parser.add_argument("--only", choices=("bridge", "start"), default=None)
    parser.add_argument("--baseline", help="another build of the program, started in the same rounds (A/B)")
    options = parser.parse_args()
    if options.only != "start":
        bridge_figures()
    if options.only != "bridge":
        start_figures(options.rounds, options.settle, options.baseline)


if __name__ == "__main__":
    main()

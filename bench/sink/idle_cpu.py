"""What the import monitor costs while nothing happens: the real program on a private Xvfb
display, with the monitor open on a copy of the stand-in server application (its real Sink
script, an empty Sink, no worker), left alone for a while.

CPU time comes from /proc/<pid>/stat for the program and every process below it (the web and
network processes inside their sandbox, and whatever else it started): utime + stime, plus
cutime + cstime for the children each has already waited for, so the Sink script's runs,
which start and end between two samples, are counted too. The share is of one core, over the
measured stretch only (the page has settled before it starts); WebDriver, which started the
program, is not part of the tree and sends nothing while it is measured.

Not a test: run by hand, once per build to compare; --screen connected measures the screen
before the monitor (no poll) as the mark to compare with.

  VESKARI_DESKTOP_BINARY=build/bin/veskari-desktop /usr/bin/python3 -m bench.sink.idle_cpu \
      [--seconds 60] [--screen first-import|connected]
"""

import argparse
import os
import time

from tests.e2e.display import Desktop
from tests.e2e.installations import server_installation
from tests.e2e.page import Page

TICKS = os.sysconf("SC_CLK_TCK")


def process_table():
    """{pid: (parent, name, own ticks, reaped children's ticks)} for every process now."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        # Fields from the state on: parent is 2nd, utime 12th, stime 13th, cutime 14th, cstime 15th.
        table[int(entry)] = (int(fields[1]), name, int(fields[11]) + int(fields[12]), int(fields[13]) + int(fields[14]))
    return table


def tree_ticks(root):
    """Ticks of `root` and everything below it, by kind: the program itself, the children it
    has reaped (the Sink script's runs), the web engine's processes, and the rest."""
    table = process_table()
    below = {root}
    grew = True
    while grew:
        grew = False
        for pid, (parent, *_rest) in table.items():
            if parent in below and pid not in below:
                below.add(pid)
                grew = True
    kinds = {"program": 0, "reaped children": 0, "web engine": 0, "other": 0}
    for pid in below:
        if pid not in table:
            continue
        _parent, name, own, reaped = table[pid]
        if pid == root:
            kinds["program"] += own
            kinds["reaped children"] += reaped
        elif name.startswith("WebKit"):
            kinds["web engine"] += own + reaped
        else:
            kinds["other"] += own + reaped
    return kinds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds after the screen opened")
    parser.add_argument("--screen", choices=("first-import", "connected"), default="first-import",
                        help="the screen left open: the import monitor, or for comparison the one before it")
    options = parser.parse_args()

    with Desktop() as desktop:
        server_installation(os.path.join(os.path.realpath(desktop.home), "veskari"), "LOCAL_MODE=1\n")
        app = desktop.start_app()
        page = Page(app)
        # The only installation opens by itself.
        page.wait_screen("connected")
        if options.screen == "first-import":
            page.click("connected-imports")
            page.wait_screen("first-import")
            page.wait_equal("Your Sink is ready for its first import.",
                            "return document.getElementById('sink-summary').textContent")
        time.sleep(options.settle)

        before = tree_ticks(app.pid)
        start = time.monotonic()
        time.sleep(options.seconds)
        after = tree_ticks(app.pid)
        elapsed = time.monotonic() - start

        # Still on the same screen: the figures are of what they claim to be.
        if page.screen() != options.screen:
            raise SystemExit(f"the screen {options.screen} was left during the measurement")
        used = {kind: (after[kind] - before[kind]) / TICKS for kind in before}
        total = sum(used.values())
        shown = "import monitor" if options.screen == "first-import" else "connected screen"
        print(f"{shown} left open on an idle installation, {elapsed:.0f} s, binary {desktop.binary}")
        for kind, seconds in used.items():
            print(f"  {kind:16} {seconds:6.2f} s CPU  {100 * seconds / elapsed:5.2f} % of a core")
        print(f"  {'total':16} {total:6.2f} s CPU  {100 * total / elapsed:5.2f} % of a core "
              f"(resolution {100 / TICKS / elapsed:.3f} %)")
        app.close()


if __name__ == "__main__":
    main()

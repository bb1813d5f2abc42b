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

from bench.process_tree import cpu_lines, cpu_used
from tests.e2e.display import Desktop
from tests.e2e.installations import server_installation
from tests.e2e.page import Page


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

        used, elapsed = cpu_used(app.pid, options.seconds)

        # Still on the same screen: the figures are of what they claim to be.
        if page.screen() != options.screen:
            raise SystemExit(f"the screen {options.screen} was left during the measurement")
        shown = "import monitor" if options.screen == "first-import" else "connected screen"
        print(f"{shown} left open on an idle installation, {elapsed:.0f} s, binary {desktop.binary}")
        print("\n".join(cpu_lines(used, elapsed)))
        app.close()


if __name__ == "__main__":
    main()

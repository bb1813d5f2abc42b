#!/usr/bin/python3
"""The portal window over many navigations of a page that keeps its documents alive.

In this WebKitGTK a document on which querySelectorAll ran with a single class selector is
never freed (tests/engine-repro). Our own page never does that; the portal window shows pages
we do not write, so this measures what such a page costs there: a loopback site serves a
page of about 5 MB that runs querySelectorAll(".item") and then goes on to the next address,
N times, and every process of the program is sampled along the way. With --safe the page uses
getElementsByClassName instead, for comparison.

    python3 -m bench.soak.portal_navigations --build build     # 200 navigations (from the top)
    python3 -m bench.soak.portal_navigations --build build --safe

At the end the portal window is closed, as a user would, and the program's processes are
sampled once more: the window's web process goes with it.

The last line is a JSON summary: the resident size of each process at the first sample and at
the end, in KiB. It needs no disk beyond the program's own small files in a scratch home.
"""

import argparse
import json
import os
import sys

from bench.soak.soak import tree_resident_kib

PAGE = """<!doctype html><meta charset="utf-8"><title>page %(n)d</title>
<body><p id="status">building</p><script>
  const holder = document.createElement("div");
  const filler = "x".repeat(256);
  for (let i = 0; i < 20000; i++) {
    const item = document.createElement("div");
    item.className = "item";
    item.textContent = filler + i;
    holder.append(item);
  }
  document.body.append(holder);
  const found = %(query)s.length;
  document.getElementById("status").textContent = "page %(n)d: " + found;
  document.title = "done %(n)d";
</script>"""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--navigations", type=int, default=200)
    parser.add_argument("--safe", action="store_true", help="the page uses getElementsByClassName")
    parser.add_argument("--every", type=int, default=20, help="sample every this many navigations")
    options = parser.parse_args()
    os.environ["VESKARI_DESKTOP_BINARY"] = os.path.join(os.path.abspath(options.build), "bin", "veskari-desktop")

    from tests.e2e.common import wait_until
    from tests.e2e.display import Desktop
    from tests.e2e.portal import PortalDriver
    from tests.e2e.servers import Site, send_page

    query = 'document.getElementsByClassName("item")' if options.safe else 'document.querySelectorAll(".item")'

    def route(handler):
        n = int(handler.path.rsplit("/", 1)[1] or "0")
        send_page(handler, 200, PAGE % {"n": n, "query": query})

    site = Site({f"/page/{n}": route for n in range(options.navigations + 1)})
    desktop = Desktop()
    samples = []
    try:
        app = desktop.start_app()
        portal = PortalDriver(desktop, app)
        for n in range(options.navigations + 1):
            if n == 0:
                portal.open(f"{site.url}page/0")
            else:
                portal.js("location.href = arguments[0];", f"{site.url}page/{n}")
            wait_until(lambda: portal.poll("return document.title") == f"done {n}", 60, f"page {n}")
            if n % options.every == 0:
                sizes = tree_resident_kib(app.pid)
                samples.append((n, sizes))
                web = {k: v for k, v in sizes.items() if "WebKitWeb" in k}
                print(f"[portal] {n} navigations: " + ", ".join(f"{k} {v // 1024} MiB" for k, v in web.items()),
                      flush=True)
        # Closing the window is what a user can do: its web process should go with it.
        window = portal.window()
        desktop.close_window(window.xid)
        wait_until(lambda: not [w for w in desktop.mapped_windows() if w.role == "portal"], 30, "the window to close")
        wait_until(lambda: len([k for k in tree_resident_kib(app.pid) if "WebKitWeb" in k]) < len(
            [k for k in samples[-1][1] if "WebKitWeb" in k]), 60, "the portal's web process to end")
        closed = tree_resident_kib(app.pid)
        print("[portal] window closed: " + ", ".join(f"{k} {v // 1024} MiB" for k, v in closed.items()
                                                      if "WebKitWeb" in k), flush=True)
        app.close()
    finally:
        desktop.close()
        site.close()
    first, last = samples[0][1], samples[-1][1]
    print(json.dumps({"navigations": options.navigations, "safe": options.safe,
                      "first": first, "last": {k: last[k] for k in last if k in first}}))
    return 0


if __name__ == "__main__":
    sys.exit(main())

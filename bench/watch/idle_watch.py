"""What watched folders cost: the real program on a private Xvfb display with five watched
folders holding 50,000 files in 5,000 folders (10,000 files in 1,000 folders each), against a
copy of the stand-in server application (its real Sink script and worker).

  1. Memory and CPU with no folder watched: the program's resident and proportional set, and
     the CPU of the program and everything below it over the measured stretch (as
     bench/process_tree.py counts it: utime + stime, plus the children it has reaped).
  2. The five folders added as the page adds them (add_watched_folder with a token the program
     handed out), waited for until each is counted and watched, then left alone: the same
     figures again. The difference in memory is what watching costs.
  3. A new photo written (and closed) in the deepest corner of one folder: the seconds until
     it is in the installation (in its Sink, or already filed by the worker).

Disk: the files are a few bytes each, but each takes one block: about 230 MB on a file system
with 4 KiB blocks (50,000 blocks for the files, 5,000 for the folders), all inside the
harness's temporary folder, removed at the end. The watches need 5,005 of the user's inotify
watches (fs.inotify.max_user_watches).

Not a test: run by hand, once per build to compare. The aims: at most 1 % of a core while
nothing happens, at most 60 MB more than with no folder watched, the new photo in within 10 s.
A RelWithDebInfo build on a shared 15-core machine measured 0.08 % of a core (0.07 % of it the
web engine's, as with no folder), 15.5 MB more resident memory (2.9 MB more proportional), the
five folders counted in 21 s, and the photo in 3.2 s (3 s of it the quiet period).

  VESKARI_DESKTOP_BINARY=build/bin/veskari-desktop /usr/bin/python3 -m bench.watch.idle_watch \
      [--seconds 60] [--folders 5] [--subfolders 1000] [--files 10]
"""

import argparse
import os
import time

from bench.process_tree import cpu_lines, cpu_used, resident_kib, rollup_kib, tree_pids
from tests.e2e.display import Desktop
from tests.e2e.installations import archived, server_installation
from tests.e2e.page import Page


def measure(app, seconds, label):
    """The program's resident and proportional set, its tree's proportional set, and the CPU
    of its tree over ``seconds``, printed under ``label``."""
    rss, pss = resident_kib(app.pid), rollup_kib(app.pid, "Pss") or 0
    tree = sum(rollup_kib(pid, "Pss") or 0 for pid in tree_pids(app.pid))
    used, elapsed = cpu_used(app.pid, seconds)
    total = sum(used.values())
    print(f"{label}, {elapsed:.0f} s:")
    print("\n".join(cpu_lines(used, elapsed)))
    print(f"  program: RSS {rss / 1024:.1f} MB, PSS {pss / 1024:.1f} MB; with its processes PSS {tree / 1024:.1f} MB")
    return {"rss": rss, "pss": pss, "tree": tree, "cpu": total / elapsed}


def album(root, n):
    return os.path.join(root, f"{n // 100:02d}", f"{(n // 10) % 10:02d}", f"album-{n:04d}")


def make_tree(root, subfolders, files):
    """`subfolders` folders in a tree of ten per level, `files` small files in each."""
    made = 0
    for n in range(subfolders):
        folder = album(root, n)
        os.makedirs(folder, exist_ok=True)
        for i in range(files):
            with open(os.path.join(folder, f"IMG_{i:04d}.jpg"), "wb") as f:
                f.write(f"{root} {n} {i}".encode())
            made += 1
    return made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=10.0)
    parser.add_argument("--folders", type=int, default=5)
    parser.add_argument("--subfolders", type=int, default=1000, help="folders below each watched folder")
    parser.add_argument("--files", type=int, default=10, help="files in each of those folders")
    options = parser.parse_args()

    with Desktop() as desktop:
        home = os.path.realpath(desktop.home)
        installation = server_installation(os.path.join(home, "veskari"), "LOCAL_MODE=1\n")
        roots = [os.path.join(home, f"Photos {k + 1}") for k in range(options.folders)]
        started = time.monotonic()
        files = sum(make_tree(root, options.subfolders, options.files) for root in roots)
        print(f"{files} files in {options.folders * options.subfolders} folders made in {time.monotonic() - started:.0f} s")

        app = desktop.start_app()
        page = Page(app)
        page.wait_screen("connected")
        time.sleep(options.settle)
        none = measure(app, options.seconds, "no folder watched, the ready screen left open")

        started = time.monotonic()
        for token in page.hand_over(roots):
            app.call("add_watched_folder", {"instancePath": installation, "folder": token})

        def all_watching():
            listed = app.call("watched_folders")["folders"]
            return len(listed) == len(roots) and all(f["state"] == "watching" for f in listed)

        while not all_watching():
            time.sleep(0.5)
        print(f"{len(roots)} folders counted and watched in {time.monotonic() - started:.0f} s")
        time.sleep(options.settle)
        watched = measure(app, options.seconds, f"{len(roots)} folders watched, {files} files, nothing happening")
        print(f"watching costs {(watched['rss'] - none['rss']) / 1024:.1f} MB RSS, "
              f"{(watched['pss'] - none['pss']) / 1024:.1f} MB PSS of the program, "
              f"{(watched['tree'] - none['tree']) / 1024:.1f} MB PSS with its processes; "
              f"CPU {100 * watched['cpu']:.2f} % of a core")

        # A new photo, deep in the last folder.
        deep = album(roots[-1], options.subfolders - 1)
        name = "new-photo.jpg"
        with open(os.path.join(deep, name), "wb") as f:
            f.write(os.urandom(3_000_000))
        complete = time.monotonic()
        sink = os.path.join(installation, "local", "sink", name)
        while not (os.path.exists(sink) or archived(installation, name.encode())):
            time.sleep(0.05)
        print(f"a new 3 MB photo was in the installation {time.monotonic() - complete:.1f} s after it was complete")
        app.close()


if __name__ == "__main__":
    main()

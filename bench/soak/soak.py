#!/usr/bin/python3
"""Soak: the real program under Xvfb, used at random for a long time.

Randomised real use, one action after another: bridge calls with good and bad arguments, real
file drags onto the window, the portal window opened on pages, closed and reopened, downloads
whose save dialog is dismissed, certificate prompts from a self-signed server, local-only
setups started and cancelled, the import monitor's status polled. Between actions the
program must still be running; at the end it is closed the ordinary way, and the run fails
when the program died by a signal at any point or logged a GLib warning or critical (the
window tests' harness checks both). The program's resident memory is sampled every minute and
reported at start and end.

    python3 -m bench.soak.soak --build build-asan            # one hour (from the source tree's top)
    python3 -m bench.soak.soak --build build-asan --minutes 5
    python3 -m bench.soak.soak --build build --minutes 10 --actions main_page_reload

The last form reloads the main page over and over: every process of the program (itself and
everything below it, the web processes included) is sampled each minute, and the run fails
when any of them has grown more than 10 % (--max-growth) over its size at minute 2, by when
the caches have filled. It needs no disk beyond a few MB of scratch files, removed at the end.

The sanitizer build (scripts/test.sh makes one in build-asan) finds misuse that a plain build
survives; set ASAN_OPTIONS as the test script does. The last line is a JSON summary.
"""

import argparse
import json
import os
import random
import shutil
import signal
import sys
import tempfile
import time
import traceback

from bench.process_tree import process_table, resident_kib, tree_pids


def tree_resident_kib(root: int) -> dict:
    """{"name[pid]": resident KiB} for `root` and every process below it."""
    table = process_table()
    sizes = {}
    for pid in sorted(tree_pids(root, table)):
        try:
            sizes[f"{table[pid][1] if pid in table else '?'}[{pid}]"] = resident_kib(pid)
        except OSError:
            pass  # ended meanwhile
    return sizes


def growth_after(samples: list, from_minute: int, limit_percent: float) -> list:
    """A sentence for each process that grew more than `limit_percent` over its size in the
    first sample taken at `from_minute` or later."""
    later = [(minute, sizes) for minute, sizes in samples if minute >= from_minute]
    if len(later) < 2:
        return [f"the run was too short to compare with minute {from_minute}"]
    base_minute, base = later[0]
    problems = []
    for name, start in base.items():
        seen = [(sizes[name], minute) for minute, sizes in later[1:] if name in sizes]
        if not seen or start == 0:
            continue
        most, minute = max(seen)
        if most > start * (1 + limit_percent / 100):
            problems.append(f"{name} grew {100 * (most - start) / start:.0f} % from minute {base_minute} to "
                            f"minute {minute}: {start // 1024} MiB to {most // 1024} MiB")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build-asan", help="build folder with bin/veskari-desktop")
    parser.add_argument("--minutes", type=float, default=60.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--actions", default="", help="comma-separated subset of the actions (default: all)")
    parser.add_argument("--max-growth", type=float, default=None,
                        help="fail when any process grows more than this many percent after minute 2 "
                             "(default: 10 with --actions main_page_reload, otherwise no limit)")
    options = parser.parse_args()
    if options.max_growth is None and options.actions == "main_page_reload":
        options.max_growth = 10.0
    build = os.path.abspath(options.build)
    os.environ["VESKARI_DESKTOP_BINARY"] = os.path.join(build, "bin", "veskari-desktop")
    os.environ.setdefault("VESKARI_E2E_DRAG_SOURCE", os.path.join(build, "tests", "e2e", "veskari-e2e-drag-source"))
    seed = options.seed if options.seed is not None else int(time.time())
    rng = random.Random(seed)

    from tests.e2e.bus_stand_ins import NotificationServer
    from tests.e2e.common import wait_until
    from tests.e2e.display import Desktop, dialog_windows, drag_files
    from tests.e2e.program import ProgramCrashed, process_ended
    from tests.e2e.servers import Certificate, Site, attachment

    scratch = tempfile.mkdtemp(prefix="veskari-soak-")
    certificate = Certificate(scratch, "soak", "soak.local")
    site = Site({"/download": attachment("report.pdf", b"%PDF-1.4 soak\n" * 2000)})
    tls_site = Site(certificate=certificate)
    files = []
    for i in range(4):
        path = os.path.join(scratch, f"photo-{i}.jpg")
        with open(path, "wb") as f:
            f.write(os.urandom(4096 * (i + 1)))
        files.append(path)

    desktop = Desktop()
    notifications = NotificationServer(desktop.bus_address)
    # The save dialog keeps its settings; with no dconf service on the private bus, in memory.
    app = desktop.start_app(env={"GSETTINGS_BACKEND": "memory", **json.loads(os.environ.get("SOAK_APP_ENV", "{}"))})
    counts: dict[str, int] = {}
    failed_actions: dict[str, int] = {}
    rss = [resident_kib(app.pid)]
    processes = [(0, tree_resident_kib(app.pid))]
    summary = {"seed": seed, "minutes": options.minutes}

    def call(command, args=None):
        return app.outcome(command, args) if args is not None else app.outcome(command)

    def portal_windows():
        return desktop.mapped_windows("portal")

    bad_values = [None, 0, -1, 3.5, True, "", "\u0000", "../../etc/passwd", "x" * 100000, [], {}, ["a"] * 50,
                  {"url": 1}, "http://[::1", "javascript:alert(1)", "\udcff"[:0] + "é" * 300]
    commands = ["host_os", "target_url", "save_target_url", "discover_local_instances", "probe_portal",
                "sink_status", "process_sink", "instance_folders", "recommended_apps", "check_server_connection",
                "server_host_key", "take_opened_files", "stage_sink_files", "no_such_command", "start_local_portal",
                "open_instance_folder", "notify_import"]

    def bridge_abuse():
        command = rng.choice(commands)
        shape = rng.random()
        if shape < 0.3:
            call(command)
        elif shape < 0.6:
            call(command, rng.choice(bad_values))
        else:
            keys = rng.sample(["url", "instancePath", "paths", "title", "body", "serverHost", "serverUser",
                               "fingerprint", "folder", "start"], rng.randint(1, 4))
            call(command, {key: rng.choice(bad_values + [scratch, site.url, files[0]]) for key in keys})

    def good_calls():
        for command, args in [("host_os", None), ("target_url", None), ("discover_local_instances", None),
                              ("probe_portal", {"url": site.url}), ("take_opened_files", None)]:
            call(command, args)

    def drop():
        chosen = rng.sample(files, rng.randint(1, len(files)))
        x, y = rng.randint(100, 1000), rng.randint(100, 700)
        drag_files(Checks(), desktop, chosen, [(x - 50, y - 50), (x, y)], (x, y))

    def open_portal():
        target = rng.choice([site.url, f"{site.url}deep/{rng.randint(0, 999)}", tls_site.url,
                             "http://127.0.0.1:9/", "http://nowhere.invalid/"])
        call("open_portal", {"url": target})
        time.sleep(rng.uniform(0.2, 2.0))

    def close_portal():
        for window in portal_windows():
            desktop.close_window(window.xid)
        time.sleep(rng.uniform(0.1, 1.0))

    def download():
        call("open_portal", {"url": f"{site.url}download"})
        try:
            wait_until(lambda: dialog_windows(desktop, app.pid), 15, "the save dialog")
        except TimeoutError:
            return
        time.sleep(rng.uniform(0.1, 1.5))
        for xid in dialog_windows(desktop, app.pid):
            desktop.close_window(xid)

    def drop_during_download():
        """Files dragged onto the main window while the portal's save dialog is open."""
        call("open_portal", {"url": f"{site.url}download"})
        try:
            wait_until(lambda: dialog_windows(desktop, app.pid), 15, "the save dialog")
        except TimeoutError:
            return
        drop()
        time.sleep(rng.uniform(0.0, 1.0))
        for xid in dialog_windows(desktop, app.pid):
            desktop.close_window(xid)

    def setup_and_cancel():
        folder = os.path.join(scratch, f"install-{counts.get('setup', 0)}")
        request = {"instancePath": folder, "serverHost": "", "serverUser": "", "siteUrl": "",
                   "archiveRoot": os.path.join(folder, "archive"), "recommendedApps": [], "adminUser": "",
                   "adminEmail": "", "localOnly": True}
        app.run_js("desktopBridge.call('complete_setup', args[0]).then(done, done);", request) \
            if rng.random() < 0.2 else app.run_js(
                "desktopBridge.call('complete_setup', args[0]).catch(() => {}); done(null);", request)
        time.sleep(rng.uniform(0.0, 4.0))
        call("cancel_setup")
        # The serial worker ends the setup before the next command of the page runs.
        call("host_os")

    def monitor():
        call("sink_status", {"instancePath": scratch})
        call("process_sink", {"instancePath": scratch})

    def main_page_reload():
        app.driver.refresh()
        app.wait_for_page()

    actions = [(bridge_abuse, 30), (good_calls, 10), (drop, 8), (open_portal, 12), (close_portal, 6),
               (download, 5), (drop_during_download, 3), (setup_and_cancel, 4), (monitor, 8), (main_page_reload, 3)]
    if options.actions:
        wanted = set(options.actions.split(","))
        actions = [(action, weight) for action, weight in actions if action.__name__ in wanted]
    population = [action for action, _ in actions]
    weights = [weight for _, weight in actions]

    class Checks:
        """The few checks drag_files makes, without a test case around them."""

        @staticmethod
        def assertEqual(first, second):  # noqa: N802 (unittest's naming)
            if first != second:
                raise AssertionError(f"{first!r} != {second!r}")

    started = time.monotonic()
    next_sample = started + 60
    crashed = None
    try:
        while time.monotonic() - started < options.minutes * 60:
            action = rng.choices(population, weights)[0]
            name = action.__name__
            counts[name] = counts.get(name, 0) + 1
            try:
                action()
            except Exception as error:  # an action that did not go through is counted, not fatal
                failed_actions[name] = failed_actions.get(name, 0) + 1
                if failed_actions[name] <= 3:
                    print(f"[soak] {name} did not go through: {error!r}"[:400], flush=True)
            if process_ended(app.pid):
                crashed = f"the program ended during {name}"
                break
            if time.monotonic() >= next_sample:
                rss.append(resident_kib(app.pid))
                minute = round((next_sample - started) / 60)
                processes.append((minute, tree_resident_kib(app.pid)))
                next_sample += 60
                print(f"[soak] {minute} min: {sum(counts.values())} actions, RSS {rss[-1] // 1024} MiB; "
                      + ", ".join(f"{name} {kib // 1024}" for name, kib in processes[-1][1].items()), flush=True)
        if not crashed:
            rss.append(resident_kib(app.pid))
    except Exception:
        traceback.print_exc()
    problems = []
    if crashed:
        problems.append(crashed)
    if options.max_growth is not None and not crashed:
        problems += growth_after(processes, 2, options.max_growth)
    for closing in (app.close, notifications.close, desktop.close):
        try:
            closing()
        except ProgramCrashed as crash:
            problems.append(str(crash))
    site.close()
    tls_site.close()
    shutil.rmtree(scratch, ignore_errors=True)
    summary.update({
        "actions": counts, "did_not_go_through": failed_actions, "crashes_or_warnings": problems,
        "rss_kib": {"start": rss[0], "end": rss[-1], "samples": rss},
        "processes_kib": [{"minute": minute, "sizes": sizes} for minute, sizes in processes],
    })
    print(json.dumps(summary))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

"""Start-up, the main window, single instance and the end of the process: the real binary."""

import contextlib
import os
import re
import sqlite3
import subprocess
import unittest

from tests.e2e.common import APP_ID, artifacts_dir, wait_until
from tests.e2e.display import Desktop
from tests.e2e.program import process_ended
from tests.e2e.servers import LoopbackSite


PAGE_WITHOUT_BUS = re.compile(r"^\*\* \((WebKitWebProcess|process):\d+\): WARNING \*\*: [0-9:.]+: .*\b(bus|Bus)\b")


def main_windows_of(windows, pid):
    return [w for w in windows if w.role == "main" and w.pid == pid]


class MainWindowAndSecondLaunch(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def test_window_settings_second_launch_and_exit(self):
        first = self.desktop.launch()
        windows = self.desktop.wait_for_windows(lambda ws: main_windows_of(ws, first.pid), what="the main window")
        (main,) = main_windows_of(windows, first.pid)
        self.assertEqual(main.title, "Veskari")
        # The page gets 1180 by 820 (at least 480 by 400); the window's own edges and its header
        # bar come on top of that, the same in the size and in the minimum.
        edges, chrome = main.width - 1180, main.height - 820
        self.assertTrue(0 <= edges <= 20, f"{edges} px of edges")
        self.assertTrue(30 <= chrome <= 100, f"{chrome} px of header bar and edges")
        self.assertEqual((main.min_width - edges, main.min_height - chrome), (480, 400))
        icon = self.desktop.x("xprop", "-id", main.xid, "_NET_WM_ICON")
        self.assertIn("Icon (32 x 32)", icon)

        # The page is drawn (many colours, not a blank window); the picture stays for people.
        wait_until(lambda: self.colours_in(main) > 20, 60, "the page to be painted")
        self.desktop.screenshot(os.path.join(artifacts_dir(), "main-window.png"))

        # A second launch with arguments, from another folder, hands over and leaves.
        elsewhere = os.path.join(self.desktop.root, "elsewhere")
        os.makedirs(elsewhere)
        second = subprocess.run(
            [self.desktop.binary, "/tmp/some file.jpg", "--help", "--display=:4242"],
            env=self.desktop.env,
            cwd=elsewhere,
            capture_output=True,
            text=True,
            timeout=60,
        )
        self.assertEqual((second.returncode, second.stdout, second.stderr), (0, "", ""))
        windows = self.desktop.mapped_windows()
        self.assertEqual([w.pid for w in windows if w.role == "main"], [first.pid])
        self.assertIsNone(first.poll())

        # Closing the only window ends the process with status 0.
        self.desktop.close_window(main.xid)
        self.assertEqual(first.wait(60), 0)
        self.assertEqual(first.stdout.read(), "")

    def colours_in(self, window):
        width, height, rows = self.desktop.grab()
        seen = set()
        for y in range(0, min(window.height, height), 7):
            row = rows[y]
            for x in range(0, min(window.width, width) * 3, 3 * 11):
                seen.add(row[x : x + 3])
        return len(seen)

    def test_without_a_session_bus_it_starts_without_the_guard(self):
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/veskari-test-bus"}
        first = self.desktop.launch(env=no_bus)
        # Without the guard the two share the engine's data folder: the second starts once
        # the first has made its stores there, as a second start by hand would (two made at the
        # same moment have the engine's storage complain that its database is locked).
        self.desktop.wait_for_windows(lambda ws: main_windows_of(ws, first.pid), what="the first main window")
        wait_until(lambda: hsts_store_made(self.desktop.home), 60, "the first instance's HSTS store")
        second = self.desktop.launch(env=no_bus)
        windows = self.desktop.wait_for_windows(
            lambda ws: main_windows_of(ws, first.pid) and main_windows_of(ws, second.pid), what="two main windows"
        )
        for process in (first, second):
            (main,) = main_windows_of(windows, process.pid)
            self.desktop.close_window(main.xid)
            self.assertEqual(process.wait(60), 0)
            # The sandboxed pages say, each once, that they have no bus either (their process
            # ids are their sandbox's); the program itself says nothing.
            said = [line for line in process.stderr.read().splitlines() if line.strip()]
            self.assertEqual([line for line in said if not PAGE_WITHOUT_BUS.search(line)], [])


def hsts_store_made(home: str) -> bool:
    """Whether the engine's HSTS store in `home` holds its table (it is made on first use)."""
    path = os.path.join(home, ".local", "share", APP_ID, "hsts-storage.sqlite")
    if not os.path.exists(path):
        return False
    try:
        with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=1)) as db:
            return db.execute("SELECT 1 FROM sqlite_master WHERE name = 'soup_hsts_policies'").fetchone() is not None
    except sqlite3.Error:
        return False


class StartFailure(unittest.TestCase):
    """Without a window system the program says so and exits with 101."""

    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)

    def test_no_window_system(self):
        cases = [
            ({}, ("DISPLAY", "WAYLAND_DISPLAY"), "no window system is available (neither DISPLAY nor WAYLAND_DISPLAY is set)"),
            ({"DISPLAY": ":4242"}, ("WAYLAND_DISPLAY",), "no window system is available (could not open display :4242)"),
        ]
        for env, unset, reason in cases:
            with self.subTest(env=env, unset=unset):
                process = self.desktop.launch(env=env, unset=unset)
                self.assertEqual(process.wait(60), 101)
                self.assertEqual(process.stderr.read(), f"Veskari could not start: {reason}.\n")
        self.assertEqual(self.desktop.mapped_windows(), [])


class PortalOutlivesMainWindow(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.site = LoopbackSite()
        self.addCleanup(self.site.close)

    def test_process_lives_while_any_window_exists(self):
        app = self.desktop.start_app()
        self.assertIsNone(app.call("open_portal", {"url": self.site.url}))
        windows = self.desktop.wait_for_windows(lambda ws: {w.role for w in ws} == {"main", "portal"})
        by_role = {w.role: w for w in windows}

        # The portal took the focus when it opened; a second launch gives it back to the main window.
        focused = lambda: int(self.desktop.x("xdotool", "getwindowfocus").strip())  # noqa: E731
        wait_until(lambda: focused() == int(by_role["portal"].xid, 16), 30, "the portal to take the focus")
        self.assertEqual(self.desktop.launch("ignored-argument").wait(60), 0)
        wait_until(lambda: focused() == int(by_role["main"].xid, 16), 30, "the main window to take the focus")

        self.desktop.close_window(by_role["main"].xid)
        self.desktop.wait_for_windows(lambda ws: [w.role for w in ws] == ["portal"], what="only the portal")
        self.assertFalse(process_ended(app.pid))

        # Nothing to raise now; the second launch still leaves with 0 and shows nothing.
        second = self.desktop.launch()
        self.assertEqual(second.wait(60), 0)
        self.assertEqual([w.role for w in self.desktop.mapped_windows()], ["portal"])

        self.desktop.close_window(by_role["portal"].xid)
        wait_until(lambda: process_ended(app.pid), 60, "the program to end after its last window")


if __name__ == "__main__":
    unittest.main()

"""The windows remember themselves: the main window's and the portal window's size, a
maximised window, and each site's zoom in the portal window come back after a restart with the
same home and configuration folder; the zoom shows in the portal window's header while it is
not 100 %, as a button that resets it. An unreadable remembering file is a first run.

The real program, restarted on one desktop. Windows are resized with xdotool (a real X
configure, as a window manager makes one); the portal window's header is read from its
_VESKARI_PORTAL_HEADER property and its zoom button clicked with a real pointer event.
Maximising needs a window manager, which Xvfb has none of: that case runs on a headless
weston instead, and is skipped where weston cannot run.
"""

import os
import stat
import unittest

from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop, DisplayUnavailable, WaylandDesktop, click_widget, xdotool
from tests.e2e.portal import PortalDriver, header_state
from tests.e2e.servers import Site, send_page


def setUpModule():
    require_tools("xdotool", "xprop")


def page(title: str):
    return lambda handler: send_page(handler, 200, f"<!doctype html><title>{title}</title><p id=where>{handler.path}</p>")


def inner_size(driver) -> list:
    return driver.execute_script("return [innerWidth, innerHeight]")


class AcrossRestarts(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.site = Site({"/": page("Remembered"), "/later": page("Later")})
        self.addCleanup(self.site.close)
        self.other = Site({"/": page("Other")})
        self.addCleanup(self.other.close)
        self.state_file = os.path.join(self.desktop.config_home, "veskari", "window-state.ini")

    def start(self):
        app = self.desktop.start_app()
        self.addCleanup(app.close)
        return app, PortalDriver(self.desktop, app)

    def main_window(self, app):
        windows = self.desktop.wait_for_windows(
            lambda ws: [w for w in ws if w.role == "main" and w.pid == app.pid], what="the main window"
        )
        return next(w for w in windows if w.role == "main" and w.pid == app.pid)

    def wait_header(self, portal, what: str, **expected) -> dict:
        """Waits until the header reads as `expected`: "zoom" is the level, "percent" the
        zoom button's label, "percent_visible" whether it shows."""
        last = {}

        def matches():
            nonlocal last
            last = header_state(self.desktop, portal.window().xid) or {}
            button = last.get("percent", {})
            shown = {"zoom": last.get("zoom"), "percent": button.get("text"), "percent_visible": button.get("visible")}
            return last if all(shown[key] == value for key, value in expected.items()) else None

        try:
            return wait_until(matches, 30, what, interval=0.1)
        except TimeoutError as error:
            raise TimeoutError(f"{error}; the header reads {last}") from None

    def resize(self, xid: str, width: int, height: int) -> None:
        xdotool(self.desktop, "windowsize", "--sync", str(int(xid, 16)), str(width), str(height))

    def test_sizes_and_zoom_come_back(self):
        app, portal = self.start()
        self.assertFalse(os.path.exists(self.state_file))

        # The main window made smaller than it opened, by a real X configure.
        main = self.main_window(app)
        self.assertEqual(inner_size(app.driver), [1180, 820])
        self.resize(main.xid, 1000, 700)
        main_inner = wait_until(lambda: (lambda s: s if s != [1180, 820] else None)(inner_size(app.driver)), 30,
                                "the main page to take the new size")

        # The portal window resized too; the site zoomed in twice, the other site left alone.
        portal.open(self.site.url)
        portal.wait_text("where", "/")
        self.resize(portal.window().xid, 900, 650)
        portal_inner = wait_until(
            lambda: (lambda s: s if s and s != [1280, 860] else None)(portal.poll("return [innerWidth, innerHeight]")),
            30, "the portal's page to take the new size")
        self.wait_header(portal, "no zoom at first", zoom=1.0, percent_visible=False)
        for keys, level, label in [("ctrl+plus", 1.1, "110 %"), ("ctrl+plus", 1.25, "125 %")]:
            portal.press(keys)
            self.wait_header(portal, f"{label} after {keys}", zoom=level, percent=label, percent_visible=True)

        # The header's button resets the zoom, and the keys go on from there.
        state = self.wait_header(portal, "the zoom button", percent_visible=True)
        click_widget(self.desktop, portal.window().xid, state["percent"])
        self.wait_header(portal, "the zoom reset by its button", zoom=1.0, percent_visible=False)
        portal.press("ctrl+plus")
        self.wait_header(portal, "110 % again", zoom=1.1, percent="110 %", percent_visible=True)

        # The portal window closed with its close button writes the file; the program then
        # ends as a session ends it, and the main window's size is written too.
        self.desktop.close_window(portal.window().xid)
        self.desktop.wait_for_windows(lambda ws: not [w for w in ws if w.role == "portal"], what="the portal to close")
        wait_until(lambda: os.path.exists(self.state_file), 30, "the file to be written as the portal closed")
        app.close()

        app, portal = self.start()
        self.main_window(app)
        wait_until(lambda: inner_size(app.driver) == main_inner, 30, f"the main page at {main_inner} again")
        # Another site (another port of the same host) has no zoom, so its page measures the
        # window as the first run's page did at 100 %.
        portal.open(self.other.url)
        portal.wait_text("where", "/")
        self.wait_header(portal, "no zoom for another site", zoom=1.0, percent_visible=False)
        wait_until(lambda: portal.poll("return [innerWidth, innerHeight]") == portal_inner, 30,
                   f"the portal's page at {portal_inner} again")
        portal.open(f"{self.site.url}later")
        portal.wait_text("where", "/later")
        self.wait_header(portal, "the site's zoom remembered", zoom=1.1, percent="110 %", percent_visible=True)
        app.close()

    def test_remembered_sizes_fit_the_screen_and_the_minimum(self):
        # Written by hand: a window larger than this 1600 by 1000 screen, one smaller than allowed.
        os.makedirs(os.path.dirname(self.state_file))
        with open(self.state_file, "w") as f:
            f.write("[main-window]\nwidth=5000\nheight=4000\n[portal-window]\nwidth=100\nheight=100\n")
        app, portal = self.start()
        main = self.main_window(app)
        # What GTK counts as the window's size, the page's area, is no larger than the screen:
        # as wide, and as tall less the title bar.
        width, height = inner_size(app.driver)
        self.assertEqual(width, 1600)
        self.assertLessEqual(height, 1000)
        self.assertGreater(height, 900)
        self.assertLess(main.height, 1100)
        portal.open(self.site.url)
        portal.wait_text("where", "/")
        window = portal.window()
        self.assertEqual((window.width, window.height), (window.min_width, window.min_height))
        self.assertEqual(portal.poll("return innerWidth"), 640)

    def link_to_fifo(self, path):
        fifo = os.path.join(self.desktop.root, "elsewhere-fifo")
        os.mkfifo(fifo)
        os.symlink(fifo, path)

    def test_an_unreadable_file_is_a_first_run(self):
        os.makedirs(os.path.dirname(self.state_file))
        def write(content: bytes):
            def make(path):
                with open(path, "wb") as f:
                    f.write(content)
            return make

        cases = [
            ("garbage", write(b"\x7fELF\x00\xff[main-window\nwidth=-1\n")),
            ("a huge file", write(b"[main-window]\nwidth=900\nheight=600\n" + b"\n" * (1 << 20))),
            ("a FIFO", os.mkfifo),
            # Through a link, not in its place: the program reads nothing and writes nothing
            # through it. A FIFO of the test's own, never a real device, which a faulty save as
            # root would replace.
            ("a link to a FIFO elsewhere", self.link_to_fifo),
        ]
        for what, make in cases:
            with self.subTest(what):
                if os.path.lexists(self.state_file):
                    os.remove(self.state_file)
                make(self.state_file)
                app, portal = self.start()
                self.main_window(app)
                self.assertEqual(inner_size(app.driver), [1180, 820])
                portal.open(self.site.url)
                portal.wait_text("where", "/")
                wait_until(lambda: portal.poll("return [innerWidth, innerHeight]") == [1280, 860], 30,
                           "the portal at its first size")
                self.wait_header(portal, "no zoom", zoom=1.0, percent_visible=False)
                app.close()
        self.assertTrue(stat.S_ISFIFO(os.stat(os.path.join(self.desktop.root, "elsewhere-fifo")).st_mode))


class MaximisedOnWayland(unittest.TestCase):
    """A maximised window comes back maximised. Xvfb has no window manager to maximise a
    window, so this runs on a headless weston, which does, through WebDriver's maximise."""

    def setUp(self):
        try:
            self.desktop = WaylandDesktop()
        except DisplayUnavailable as error:
            self.skipTest(f"maximising needs a window manager; Xvfb has none, and weston cannot run here: {error}")
        self.addCleanup(self.desktop.close)

    def start(self):
        app = self.desktop.start_app()
        self.addCleanup(app.close)
        return app

    def portal_inner_size(self, app):
        driver = app.driver
        handle = wait_until(lambda: next((h for h in driver.window_handles if h != app.main_handle), None), 30,
                            "the portal's web view")
        driver.switch_to.window(handle)
        try:
            return inner_size(driver)
        finally:
            driver.switch_to.window(app.main_handle)

    def test_maximised_windows_come_back_maximised(self):
        site = Site({"/": page("Maximised")})
        self.addCleanup(site.close)
        app = self.start()
        driver = app.driver
        self.assertEqual(inner_size(driver), [1180, 820])
        driver.maximize_window()
        maximised = wait_until(lambda: (lambda s: s if s[0] > 1180 else None)(inner_size(driver)), 30,
                               "the main window to be maximised")
        self.assertIsNone(app.call("open_portal", {"url": site.url}))
        wait_until(lambda: self.portal_inner_size(app) == [1280, 860], 30, "the portal at its first size")
        driver.switch_to.window(next(h for h in driver.window_handles if h != app.main_handle))
        driver.maximize_window()
        driver.switch_to.window(app.main_handle)
        portal_maximised = wait_until(lambda: (lambda s: s if s[0] > 1280 else None)(self.portal_inner_size(app)), 30,
                                      "the portal window to be maximised")
        app.close()

        app = self.start()
        wait_until(lambda: inner_size(app.driver) == maximised, 30, f"the main window maximised again at {maximised}")
        self.assertIsNone(app.call("open_portal", {"url": site.url}))
        wait_until(lambda: self.portal_inner_size(app) == portal_maximised, 30,
                   f"the portal window maximised again at {portal_maximised}")
        app.close()


if __name__ == "__main__":
    unittest.main()

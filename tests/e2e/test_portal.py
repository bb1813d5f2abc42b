"""The portal window: `open_portal` creates one window, reuses it, and gives it no bridge."""

import unittest

from tests.e2e.common import wait_until
from tests.e2e.display import desktop_with_app
from tests.e2e.program import BridgeError
from tests.e2e.servers import LoopbackSite

ADDRESS_ERROR = "Enter a complete http:// or https:// address."


class PortalFixture(unittest.TestCase):
    """A program of its own per scenario class, so each starts without a portal window."""

    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app = desktop_with_app(cls.addClassCleanup)
        cls.site = LoopbackSite()
        cls.addClassCleanup(cls.site.close)

    def portal_windows(self):
        return self.desktop.mapped_windows("portal")

    def portal_handle(self):
        driver = self.app.driver
        handles = wait_until(
            lambda: [h for h in driver.window_handles if h != self.app.main_handle], 30, "the portal's web view"
        )
        self.assertEqual(len(handles), 1)
        return handles[0]

    def in_portal(self, script):
        driver = self.app.driver
        driver.switch_to.window(self.portal_handle())
        try:
            return driver.execute_script(script)
        finally:
            driver.switch_to.window(self.app.main_handle)

    def wait_for_portal_address(self, address):
        return wait_until(lambda: self.in_portal("return location.href") == address, 30, f"the portal to show {address}")


class CreateAndReuse(PortalFixture):
    def test_create_reuse_close_and_create_again(self):
        site = self.site

        # Addresses that fail the check change no window.
        for bad in ["", "   ", "127.0.0.1:8080", "ftp://example.com/", "file:///etc/passwd", "http://", "example.com"]:
            with self.subTest(address=bad):
                with self.assertRaises(BridgeError) as caught:
                    self.app.call("open_portal", {"url": bad})
                self.assertEqual(caught.exception.text, ADDRESS_ERROR)
        self.assertEqual(self.portal_windows(), [])

        # Created: upper-case scheme lowered, "/" added, loaded from outside the program.
        self.assertIsNone(self.app.call("open_portal", {"url": f"HTTP://127.0.0.1:{site.port}"}))
        self.desktop.wait_for_windows(lambda ws: [w for w in ws if w.role == "portal"], what="the portal")
        (portal,) = self.portal_windows()
        self.wait_for_portal_address(f"http://127.0.0.1:{site.port}/")
        # The page gets 1280 by 860; the header bar and the window's edges come on top.
        self.assertEqual(portal.title, "Veskari")
        self.assertEqual(self.in_portal("return [innerWidth, innerHeight]"), [1280, 860])
        self.assertGreater(portal.height, 860)
        self.assertIn("/", site.requests)

        # No bridge of any kind in the portal's pages.
        seen = self.in_portal(
            "return [typeof window.desktopBridge,"
            " !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veskariBridge)]"
        )
        self.assertEqual(seen, ["undefined", False])

        # The user makes it smaller than allowed, then smaller but allowed.
        driver = self.app.driver
        driver.switch_to.window(self.portal_handle())
        driver.set_window_rect(width=200, height=200)
        clamped = driver.get_window_rect()
        driver.set_window_rect(width=900, height=700)
        driver.switch_to.window(self.app.main_handle)
        self.assertEqual((clamped["width"], clamped["height"]), (640, 480))

        # Reused: the same window loads the new address and keeps the user's size.
        self.assertIsNone(self.app.call("open_portal", {"url": f"http://127.0.0.1:{site.port}/second?x=1"}))
        self.wait_for_portal_address(f"http://127.0.0.1:{site.port}/second?x=1")
        (again,) = self.portal_windows()
        self.assertEqual(again.xid, portal.xid)
        self.assertEqual(self.in_portal("return [innerWidth, innerHeight]"), [900, 700])
        self.assertEqual(len(self.app.driver.window_handles), 2)

        # The same address again still loads it again.
        count = len(site.requests)
        self.assertIsNone(self.app.call("open_portal", {"url": f"http://127.0.0.1:{site.port}/second?x=1"}))
        wait_until(lambda: len(site.requests) > count, 30, "the portal to load the address again")

        # Closed with its close button: destroyed; the next call makes a fresh one, at the size
        # the user left the last one at.
        self.desktop.close_window(portal.xid)
        self.desktop.wait_for_windows(lambda ws: not [w for w in ws if w.role == "portal"], what="the portal to close")
        self.assertEqual(self.app.call("host_os"), "linux")
        self.assertIsNone(self.app.call("open_portal", {"url": site.url}))
        self.desktop.wait_for_windows(lambda ws: [w for w in ws if w.role == "portal"], what="a new portal")
        (fresh,) = self.portal_windows()
        self.assertNotEqual(fresh.xid, portal.xid)
        wait_until(lambda: self.in_portal("return [innerWidth, innerHeight]") == [900, 700], 30, "the fresh window's size")


class OverlappingCalls(PortalFixture):
    def test_overlapping_calls_leave_one_portal(self):
        answers = self.app.run_js(
            """
            const [url] = args;
            Promise.all([1, 2, 3, 4].map((i) =>
              desktopBridge.call("open_portal", { url: url + "overlap" + i }).then((v) => v, (e) => e)))
              .then(done);
            """,
            self.site.url,
        )
        self.assertEqual(answers, [None, None, None, None])
        windows = self.desktop.wait_for_windows(lambda ws: [w for w in ws if w.role == "portal"], what="the portal")
        self.assertEqual(len([w for w in windows if w.role == "portal"]), 1)


if __name__ == "__main__":
    unittest.main()

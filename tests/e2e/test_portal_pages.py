"""The portal window and the local portal's pages built again: a window still on the page it
opened with takes the new pages by itself; one the user has moved on in keeps its page and
offers "Reload" in its bar, so nothing being read is lost. The installation is a copy of the
stand-in server application, whose own tool builds the pages."""

import unittest

from tests.e2e.common import wait_until
from tests.e2e.display import desktop_with_app
from tests.e2e.installations import local_installation
from tests.e2e.portal import PortalDriver


class PortalPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app = desktop_with_app(cls.addClassCleanup)
        cls.folder, _sink, _photos = local_installation(cls.desktop)
        cls.url = cls.app.call("start_local_portal", {"instancePath": cls.folder})
        cls.portal = PortalDriver(cls.desktop, cls.app)

    def rebuild(self):
        """Builds the pages again through the command and waits until the main page has heard
        that the build ended. The GUI thread hands the portal window its news before it
        delivers that event, so the window has had its turn by then."""
        heard = self.app.driver.execute_script(
            """
            window.pagesFinished = window.pagesFinished || 0;
            if (!window.pagesListening) {
              window.pagesListening = true;
              desktopBridge.onEvent('portal-pages', (event) => {
                if (event.payload.type === 'finished') window.pagesFinished += 1;
              });
            }
            return window.pagesFinished;
            """
        )
        self.assertIsNone(self.app.call("rebuild_portal_pages", {"instancePath": self.folder}))
        wait_until(lambda: self.app.driver.execute_script("return window.pagesFinished") > heard, 60,
                   "the pages to be built again")

    def mark_page(self):
        """Leaves a mark in the page shown now, which a reload of it wipes out."""
        self.portal.js("window.notReloaded = true;")

    def marked(self):
        return self.portal.poll("return window.notReloaded === true") is True

    def test_the_opened_page_takes_the_new_pages_and_a_later_one_offers_them(self):
        portal = self.portal
        portal.open(self.url)
        wait_until(lambda: (portal.poll("return location.pathname") or "").startswith("/"), 30, "the portal's page")
        self.mark_page()
        self.rebuild()
        wait_until(lambda: not self.marked(), 30, "the portal window to reload by itself")

        # Moved on to another page of the portal: it stays, and the bar offers the new pages.
        portal.js("location.href = arguments[0];", self.url + "archive/")
        wait_until(lambda: portal.poll("return location.pathname") == "/archive/", 30, "the archive page")
        self.mark_page()
        self.rebuild()
        self.assertTrue(self.marked(), "a page the user moved on to is not reloaded under them")
        portal.press("alt+r")  # "Reload" in the bar
        wait_until(lambda: not self.marked() and portal.poll("return location.pathname") == "/archive/", 30,
                   "the bar's Reload to load the page again")


if __name__ == "__main__":
    unittest.main()

"""The local portal's pages built again while the portal window is on its way to the portal:
the page asked for arrives (from the new pages), rather than a reload of the page before it,
which would call it off. This is "Open the Portal" of an import's notification, which starts
the installation's portal and sends the window there while the import's own build of the
pages ends.

The window's way there is held open on purpose: the page it leaves is busy in a synchronous
request that the test's server answers only once the build has ended, so the window cannot
leave it before. The installation is a copy of the stand-in server application, whose own tool
builds the pages; the portal window is the real one under Xvfb.
"""

import threading
import unittest

from tests.e2e.common import wait_until
from tests.e2e.display import desktop_with_app
from tests.e2e.installations import local_installation
from tests.e2e.portal import PortalDriver
from tests.e2e.servers import Site, send_page

BUSY = """<!doctype html><title>Busy</title><p id=where>busy</p><script>
setTimeout(() => { const held = new XMLHttpRequest(); held.open("GET", "/hold", false); held.send(); }, 0);
</script>"""


class PagesBuiltOnTheWay(unittest.TestCase):
    def setUp(self):
        self.desktop, self.app = desktop_with_app(self.addCleanup)
        self.desktop.fail_case_on_warnings(self)
        self.folder, _sink, _photos = local_installation(self.desktop)
        self.url = self.app.call("start_local_portal", {"instancePath": self.folder})
        self.portal = PortalDriver(self.desktop, self.app)
        self.held = threading.Event()
        self.release = threading.Event()
        self.addCleanup(self.release.set)

        def hold(handler):
            self.held.set()
            self.release.wait(60)
            send_page(handler, 200, "")

        self.site = Site({"/busy": lambda handler: send_page(handler, 200, BUSY), "/hold": hold})
        self.addCleanup(self.site.close)

    def test_the_page_on_its_way_is_not_called_off_by_the_new_pages(self):
        self.portal.open(f"{self.site.url}busy")
        self.assertTrue(self.held.wait(30), "the busy page's request")
        # Sent to the portal's start page, which is still on its way when the build ends.
        self.portal.open(self.url)
        heard = self.app.run_js(
            """
            desktopBridge.onEvent('portal-pages', (event) => {
              if (event.payload.type === 'finished') window.pagesFinished = true;
            }).then(() => desktopBridge.call('rebuild_portal_pages', { instancePath: args[0] }))
              .then(() => done(true), (error) => done(String(error)));
            """,
            self.folder,
        )
        self.assertIs(heard, True)
        # The GUI thread hands the portal window its news before the page hears the event.
        wait_until(lambda: self.app.driver.execute_script("return window.pagesFinished === true"), 60,
                   "the pages to be built again")
        self.release.set()
        wait_until(lambda: (self.portal.poll("return location.href") or "").startswith(self.url), 30,
                   f"the portal window to show {self.url}")
        # And it stays there: nothing reloads the page before it afterwards.
        self.assertEqual(self.site.requests.count("/busy"), 1)


if __name__ == "__main__":
    unittest.main()

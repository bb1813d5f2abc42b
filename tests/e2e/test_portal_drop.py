"""Files dragged from another program onto the portal window are refused there: the portal
page stays, no browser drop event reaches it, the main page hears nothing, and the program
survives drags that follow each other quickly (WebKit's own handling of such drags once
corrupted the program's memory). Real XDND drags from another X client (drag_files)."""

import os
import unittest

from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import desktop_with_app, drag_files
from tests.e2e.portal import PortalDriver
from tests.e2e.servers import Site


def setUpModule():
    require_tools("xdotool")


class PortalDrops(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app = desktop_with_app(cls.addClassCleanup)
        cls.site = Site()
        cls.addClassCleanup(cls.site.close)
        cls.files = []
        for name in ("photo.jpg", "notes.txt"):
            path = os.path.join(cls.desktop.home, name)
            with open(path, "w") as f:
                f.write(name)
            cls.files.append(path)
        cls.portal = PortalDriver(cls.desktop, cls.app)
        cls.portal.open(f"{cls.site.url}album")
        cls.portal.wait_text("where", "/album")

    def test_drops_on_the_portal_window_are_refused(self):
        self.app.run_js(
            """
            window.dragEvents = [];
            desktopBridge.onFileDrag((event) => window.dragEvents.push(event)).then(() => done(null));
            """
        )
        self.portal.js(
            """
            window.browserDrops = 0;
            for (const kind of ["dragenter", "dragover", "drop"])
              document.addEventListener(kind, () => { window.browserDrops += 1; }, true);
            """
        )
        portal = self.portal.window()
        inside = (portal.width // 2, portal.height // 2)
        # Several drags in a row, each ending on the page.
        for step in range(6):
            x, y = inside[0] + 20 * step, inside[1] - 10 * step
            drag_files(self, self.desktop, self.files, [(x - 60, y - 40), (x - 10, y)], (x, y))
        # The portal page is the one it was, untouched by the drags.
        self.assertEqual(self.portal.js("return [location.href, window.browserDrops]"), [f"{self.site.url}album", 0])
        self.assertEqual(self.app.driver.execute_script("return window.dragEvents"), [])
        # Still answering, both windows.
        self.assertEqual(self.app.call("host_os"), "linux")
        wait_until(lambda: self.portal.poll("return document.getElementById('where').textContent") == "/album", 30,
                   "the portal page")


if __name__ == "__main__":
    unittest.main()

"""The app as the README's run command builds it (scripts/build-app.sh, which scripts/run.sh
calls), walked as a new user walks it: the guided setup of an installation on this computer
alone, then its portal, then an import, after which the open portal shows the new file with
nothing typed anywhere.

The build is made by the test script before the tests run (a Release build of the program's
target only, in a folder of its own) and named by VESKARI_RUN_BUILD_DIR; without it every test
here is reported as skipped."""

import os
import tempfile
import unittest
import urllib.request


RUN_BUILD = os.environ.get("VESKARI_RUN_BUILD_DIR", "")


def setUpModule():
    from tests.e2e.common import skip_file

    if not RUN_BUILD:
        skip_file("no build made as scripts/run.sh makes it (VESKARI_RUN_BUILD_DIR is not set)")
    binary = os.path.join(RUN_BUILD, "bin", "veskari-desktop")
    if not os.access(binary, os.X_OK):
        raise AssertionError(f"scripts/build-app.sh made no program at {binary}")
    os.environ["VESKARI_DESKTOP_BINARY"] = binary


class RunPath(unittest.TestCase):
    maxDiff = None

    def test_local_setup_then_an_import_shows_in_the_open_portal(self):
        from tests.e2e.bus_stand_ins import NotificationServer
        from tests.e2e.common import wait_until
        from tests.e2e.display import Desktop
        from tests.e2e.page import Page
        from tests.e2e.portal import PortalDriver

        desktop = Desktop()
        self.addCleanup(desktop.close)
        # A desktop has a notification server: the setup's end and the import are announced.
        notifications = NotificationServer(desktop.bus_address)
        self.addCleanup(notifications.close)
        # Debian's Python first, as on a user's machine: its venv module makes environments
        # with pip offline.
        app = desktop.start_app(env={"PATH": "/usr/bin:/bin"})
        page = Page(app)

        # The guided setup, from the first screen, as a user clicks through it.
        page.begin_setup("~/Veskari")
        page.walk_local_flow("~/Archive")
        page.click("wizard-next")
        page.wait_screen("done", timeout=300)
        self.assertEqual(page.text("done-error"), "")
        folder = os.path.realpath(os.path.join(desktop.home, "Veskari"))
        origin = app.call("instance_folders", {"instancePath": folder})["installation"]
        self.assertEqual(origin, folder)

        # "Open your portal": the start page counts what the archive holds.
        page.click("done-open")
        portal = PortalDriver(desktop, app)
        url = page.wait("return veskariPageTest.state.activePortalUrl")
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/$")

        def start_page_says(count):
            text = portal.poll("return document.body ? document.body.innerText : ''") or ""
            return f"{count} files" in text

        wait_until(lambda: start_page_says(0), 60, "the portal's start page counting no files")
        built_before = app.call("portal_pages", {"instancePath": folder})["builtAt"]

        # An import from the monitor: a photo dropped on the window goes into the archive.
        page.click("done-imports")
        page.wait_screen("first-import")
        with tempfile.NamedTemporaryFile(dir=desktop.home, suffix=".jpg", delete=False) as photo:
            photo.write(b"\xff\xd8 a photo of the run path \xff\xd9")
        page.deliver_drag({"type": "drop", "paths": [photo.name]})
        page.wait(
            "return document.getElementById('sink-summary').textContent.startsWith('1 batch · 1 ingested · 0 remaining · ')",
            timeout=90,
            what="the dropped photo to reach the archive",
        )

        # The pages are built again by themselves, and the open portal window shows them.
        wait_until(lambda: start_page_says(1), 120, "the open portal to count the imported photo")
        pages = app.call("portal_pages", {"instancePath": folder})
        self.assertFalse(pages["building"])
        self.assertIsNone(pages["error"])
        self.assertGreaterEqual(pages["builtAt"], built_before)
        # The portal serves the new pages to anyone of this account who asks, not only the window.
        with urllib.request.urlopen(url, timeout=10) as answer:
            self.assertIn("1 files", answer.read().decode("utf-8"))


if __name__ == "__main__":
    unittest.main()

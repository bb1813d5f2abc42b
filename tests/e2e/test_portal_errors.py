"""The portal window names why a page cannot be shown, the manual connect screen asks the
address before calling it ready, and a stopped web process is recovered in each window.

Real servers on loopback (a refused port, a 500 answer), a name under .invalid that no
resolver knows, the real program under Xvfb. The portal window's own buttons are pressed
through their mnemonics with xdotool (see portal.py).
"""

import os
import signal
import socket
import unittest

from tests.e2e.common import artifacts_dir, require_tools, wait_until
from tests.e2e.display import Desktop
from tests.e2e.page import Page
from tests.e2e.portal import PortalDriver
from tests.e2e.program import process_ended, web_processes
from tests.e2e.servers import Site, refused_port, send_page



def setUpModule():
    require_tools("xdotool")

class PortalErrors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.app = cls.desktop.start_app()
        cls.portal = PortalDriver(cls.desktop, cls.app)
        cls.page = Page(cls.app)

    def test_each_failure_gets_its_own_page_and_try_again_loads_it(self):
        holder, port = refused_port()
        self.addCleanup(holder.close)
        failing = {"status": 500}

        def flaky(handler):
            if failing["status"] >= 500:
                send_page(handler, failing["status"], "<!doctype html><title>Their crash page</title><p id=theirs>boom")
            else:
                send_page(handler, 200, "<!doctype html><title>Recovered</title><p id=where>recovered")

        site = Site({"/flaky": flaky, "/missing": lambda h: send_page(h, 404, "<p id=theirs>their own 404 page")})
        self.addCleanup(site.close)

        cases = [
            # (address, title, cause)
            (f"http://127.0.0.1:{port}/portal", "This page could not be opened",
             f"The server at 127.0.0.1 (port {port}) refused the connection: it may be off, or listen on another port."),
            ("http://nas.invalid/portal", "This page could not be opened",
             "The name nas.invalid was not found: check the address for typing errors."),
            (f"{site.url}flaky", "The server answered with an error",
             "The server at 127.0.0.1 answered with an error (HTTP status 500) instead of the page."),
            # A port the web engine never connects to (discard): refused before any connection.
            ("http://127.0.0.1:9/portal", "This port is blocked",
             "The web engine never connects to port 9, so the page at 127.0.0.1 was not opened. The engine blocks "
             "this port for safety: it belongs to another kind of service (mail, file transfer, remote login, …), "
             "and a web page must not be able to talk to it."),
        ]
        for address, title, cause in cases:
            with self.subTest(address=address):
                self.portal.open(address)
                shown = self.portal.wait_problem(title)
                self.assertEqual(shown["cause"], cause)
                self.assertEqual(shown["details"]["address"], address)
                self.assertEqual(shown["scripts"], 0)
        # The server's own 500 page was never shown; a 404 stays the portal's own page.
        self.portal.open(f"{site.url}missing")
        self.portal.wait_text("theirs", "their own 404 page")

        # "Try again" in the window's bar loads the address again: the server is back now.
        failing["status"] = 200
        self.portal.open(f"{site.url}flaky")
        self.portal.wait_text("where", "recovered")
        failing["status"] = 503
        self.portal.open(f"{site.url}flaky")
        self.assertEqual(self.portal.wait_problem("The server answered with an error")["details"]["status"], "503")
        failing["status"] = 200
        self.portal.press("alt+t")
        self.portal.wait_text("where", "recovered")

        # The refused port starts answering: "Try again" from its page reaches it.
        self.portal.open(f"http://127.0.0.1:{port}/portal")
        self.portal.wait_problem("This page could not be opened")
        holder.close()
        revived = Site(port=port)
        self.addCleanup(revived.close)
        self.portal.press("alt+t")
        self.portal.wait_text("where", "/portal")

    def test_manual_connect_asks_the_address_first(self):
        page = self.page
        settings = os.path.join(self.desktop.config_home, "veskari", "desktop.env")
        holder, port = refused_port()
        self.addCleanup(holder.close)
        page.reload()
        page.wait_screen("welcome")
        page.click("welcome-manual")
        page.wait_screen("manual")
        self.assertFalse(page.visible("manual-unanswered"))

        dead = f"http://127.0.0.1:{port}/"
        page.type("manual-url", dead)
        page.click("manual-connect")
        page.manual.wait_error(
            f"The server at 127.0.0.1 (port {port}) refused the connection: it may be off, or listen on another port.")
        self.assertEqual(page.screen(), "manual")
        self.assertTrue(page.visible("manual-unanswered"))
        self.assertTrue(page.element("manual-connect").is_enabled())
        self.assertFalse(os.path.exists(settings))

        # Editing the address withdraws the offer made for the old one.
        page.type("manual-url", f"http://127.0.0.1:{port}/other")
        self.assertFalse(page.visible("manual-unanswered"))
        self.assertEqual(page.text("manual-error"), "")

        # Tried again and saved anyway: the address the probe refused is the one saved.
        page.type("manual-url", dead)
        page.click("manual-connect")
        page.wait(
            "return !document.getElementById('manual-unanswered').hidden", what="the offer to save anyway"
        )
        page.click("manual-save-anyway")
        page.wait_screen("connected")
        with open(settings) as f:
            self.assertEqual(f.read(), f"SITE_URL={dead}\n")

        # An address that answers goes straight through, as before.
        site = Site()
        self.addCleanup(site.close)
        self.app.call("forget_instance")
        page.reload()
        page.wait_screen("welcome")
        page.click("welcome-manual")
        page.type("manual-url", site.url)
        page.click("manual-connect")
        page.wait_screen("connected")
        self.assertIn("HEAD /", site.requests)
        self.assertFalse(page.visible("manual-unanswered"))

class ProblemPageLook(unittest.TestCase):
    """Our pages follow the desktop's light or dark preference with the main page's palette
    (WebKitGTK takes the preference from the GTK theme)."""

    def test_light_and_dark(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        holder, port = refused_port()
        self.addCleanup(holder.close)
        # theme, GTK_THEME, page background, title colour (the palette's --bg and --ink)
        cases = [
            ("light", "Adwaita", "rgb(245, 247, 251)", "rgb(23, 32, 51)"),
            ("dark", "Adwaita:dark", "rgb(12, 16, 32)", "rgb(241, 244, 251)"),
        ]
        for theme, gtk_theme, background, ink in cases:
            with self.subTest(theme=theme):
                app = desktop.start_app(env={"GTK_THEME": gtk_theme})
                try:
                    portal = PortalDriver(desktop, app)
                    portal.open(f"http://127.0.0.1:{port}/")
                    portal.wait_problem("This page could not be opened")
                    seen = portal.js(
                        "return [getComputedStyle(document.body).backgroundColor,"
                        " getComputedStyle(document.getElementById('problem-title')).color]"
                    )
                    self.assertEqual(seen, [background, ink])
                    desktop.screenshot(os.path.join(artifacts_dir(), f"portal-problem-{theme}.png"))
                finally:
                    app.close()


class WebProcessRecovery(unittest.TestCase):
    """A program of its own: WebDriver ends its session when a page it drives stops, so what
    follows a stop is watched from outside, through the requests the pages send."""

    def test_a_stopped_web_process_in_each_window(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        site = Site()
        self.addCleanup(site.close)
        # A saved address and no installation: each start-up decision sends it a HEAD request.
        os.makedirs(os.path.join(desktop.config_home, "veskari"))
        with open(os.path.join(desktop.config_home, "veskari", "desktop.env"), "w") as f:
            f.write(f"SITE_URL={site.url}\n")
        app = desktop.start_app()
        self.addCleanup(app.close)
        Page(app).wait_screen("connected")
        self.assertEqual(site.requests.count("HEAD /"), 1)
        main_processes = web_processes(app.pid)

        # The portal window: our page in place of the stopped one, and "Reload" in the bar
        # (a blank window would have no such button, and nothing would ask the server again).
        portal = PortalDriver(desktop, app)
        portal.open(f"{site.url}deep/page")
        portal.wait_text("where", "/deep/page")
        portal_processes = web_processes(app.pid) - main_processes
        self.assertEqual(len(portal_processes), 1, "the portal's page has a web process of its own")
        for pid in portal_processes:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: all(process_ended(pid) for pid in portal_processes), 30, "the portal's web process to end")
        count = site.requests.count("/deep/page")
        portal.press("alt+r")
        wait_until(lambda: site.requests.count("/deep/page") == count + 1, 30, "the portal's page to load again")

        # The main window: the page loads afresh and decides again (a second HEAD request).
        for pid in main_processes:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: site.requests.count("HEAD /") == 2, 30, "the reloaded page's start-up decision")
        self.assertFalse(process_ended(app.pid))
        self.assertEqual(sorted(w.role for w in desktop.mapped_windows()), ["main", "portal"])


if __name__ == "__main__":
    unittest.main()

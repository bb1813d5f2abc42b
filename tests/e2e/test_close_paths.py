"""Quitting at awkward moments: the program ends cleanly (status 0, no signal, no GLib warning)
whatever the portal window is doing when it goes.

Each case brings the portal window into one state (a page still loading, a download whose
save dialog is open, a download running, a certificate question in the bar) and then quits
the program in one of two ways: the user closes both windows, or the session sends SIGTERM.
The harness fails a case whose program crashed or logged a warning on the way out.
"""

import os
import signal
import threading
import unittest

from tests.e2e.bus_stand_ins import NotificationServer
from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop, dialog_windows
from tests.e2e.portal import PortalDriver
from tests.e2e.program import process_ended
from tests.e2e.servers import Certificate, Site, stalled_attachment


def setUpModule():
    require_tools("xdotool", "openssl")


class Stall:
    """A route that sends the head of a page and holds the rest until released."""

    def __init__(self):
        self.release = threading.Event()
        self.reached = threading.Event()

    def __call__(self, handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "text/html; charset=utf-8")
        handler.send_header("Content-Length", "100000")
        handler.end_headers()
        handler.wfile.write(b"<!doctype html><title>Slow</title>")
        handler.wfile.flush()
        self.reached.set()
        self.release.wait(60)
        handler.close_connection = True


class QuittingMidway(unittest.TestCase):
    def start(self):
        """A desktop with the program and a portal driver; cleaned up after the case."""
        desktop = Desktop()
        self.addCleanup(desktop.close)
        downloads = os.path.join(desktop.home, "Downloads")
        os.makedirs(downloads)
        with open(os.path.join(desktop.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        notifications = NotificationServer(desktop.bus_address)
        self.addCleanup(notifications.close)
        app = desktop.start_app(env={"GSETTINGS_BACKEND": "memory"})
        self.addCleanup(app.close)
        return desktop, app, PortalDriver(desktop, app), downloads

    def site(self, **kwargs):
        site = Site(**kwargs)
        self.addCleanup(site.close)
        return site

    def quit(self, desktop, app, how):
        if how == "windows":
            # A modal dialog keeps its window open until it is answered, as in any GTK program:
            # the user closes it first.
            for xid in dialog_windows(desktop, app.pid):
                desktop.close_window(xid)
            wait_until(lambda: not dialog_windows(desktop, app.pid), 30, "the dialog to close")
            for role in ("portal", "main"):
                for window in desktop.mapped_windows(role):
                    desktop.close_window(window.xid)
        else:
            app.signal(signal.SIGTERM)
        wait_until(lambda: process_ended(app.pid), 60, "the program to end")
        self.assertEqual(app.ending(), {"exit": 0})

    def cases(self):
        """(name, function that brings the portal window into the state) pairs."""

        def page_loading(desktop, app, portal, downloads):
            stall = Stall()
            self.addCleanup(stall.release.set)
            site = self.site(routes={"/slow": stall})
            portal.open(f"{site.url}slow")
            self.assertTrue(stall.reached.wait(30), "the slow page was asked for")

        def save_dialog_open(desktop, app, portal, downloads):
            release = threading.Event()
            self.addCleanup(release.set)
            site = self.site(routes={"/slow": stalled_attachment("slow.iso", 1_000_000, release)})
            portal.open(f"{site.url}slow")
            wait_until(lambda: dialog_windows(desktop, app.pid), 30, "the save dialog")

        def download_running(desktop, app, portal, downloads):
            save_dialog_open(desktop, app, portal, downloads)
            (dialog,) = dialog_windows(desktop, app.pid)
            portal.press("Return", dialog)
            wait_until(lambda: any(n.startswith(".veskari-download-") for n in os.listdir(downloads)), 30,
                       "the download to run")

        def certificate_question(desktop, app, portal, downloads):
            certificate = Certificate(desktop.root, "close", "close.local")
            site = self.site(certificate=certificate)
            portal.open(site.url)
            portal.wait_problem("This server's certificate is not trusted")

        return [("page loading", page_loading), ("save dialog open", save_dialog_open),
                ("download running", download_running), ("certificate question", certificate_question)]

    def test_quitting_in_each_state(self):
        for name, bring in self.cases():
            for how in ("windows", "sigterm"):
                with self.subTest(state=name, quit=how):
                    desktop, app, portal, downloads = self.start()
                    bring(desktop, app, portal, downloads)
                    self.quit(desktop, app, how)
                    # Nothing of a cut download stays behind.
                    self.assertEqual([n for n in os.listdir(downloads) if n.startswith(".veskari-download-")], [])
                    app.close()
                    desktop.close()


if __name__ == "__main__":
    unittest.main()

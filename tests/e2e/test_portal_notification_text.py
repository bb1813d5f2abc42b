"""Notification texts are plain text. The Sink worker's words and a server's file names reach
the desktop's notification server, and one that renders markup in bodies ("body-markup" among
its capabilities) would show a link or fetch an image from a file: address written there:
such a server gets the body escaped, so it shows the very characters; a server that renders
no markup gets them as they are.

The notification server is a stand-in on the test's private session bus
(bus_stand_ins.NotificationServer), the boundary of these tests: nothing else owns
org.gtk.Notifications there, so GLib talks to it as to a freedesktop server.
"""

import html
import os
import unittest

from tests.e2e.bus_stand_ins import NotificationServer
from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop, dialog_windows, xdotool
from tests.e2e.portal import PortalDriver
from tests.e2e.servers import Site, attachment

HOSTILE = 'Imported <a href="https://attacker.invalid/">your files</a> <img src="file:///etc/passwd"> & more'
# A name a server may give a download: the engine makes "<", ">" and "/" in a name "_", but
# character references pass, and a server rendering markup would make them tags.
HOSTILE_NAME = "minutes &lt;b&gt;read me&lt;b&gt; & plans.txt"


def setUpModule():
    require_tools("xdotool", gi=True)


class NotificationTexts(unittest.TestCase):
    CASES = (
        # (what the server says it renders, how a body reaches it)
        (("actions", "body", "body-markup"), html.escape),
        (("actions", "body"), lambda text: text),
    )

    def test_bodies_reach_the_server_as_plain_text(self):
        for capabilities, sent_as in self.CASES:
            with self.subTest(capabilities=capabilities):
                desktop = Desktop()
                self.addCleanup(desktop.close)
                downloads = os.path.join(desktop.home, "Downloads")
                os.makedirs(downloads)
                with open(os.path.join(desktop.config_home, "user-dirs.dirs"), "w") as f:
                    f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
                server = NotificationServer(desktop.bus_address, capabilities)
                self.addCleanup(server.close)
                site = Site({"/file": attachment(HOSTILE_NAME, b"minutes\n")})
                self.addCleanup(site.close)
                app = desktop.start_app(env={"GSETTINGS_BACKEND": "memory"})
                self.addCleanup(app.close)
                portal = PortalDriver(desktop, app)
                portal.open(site.url)
                portal.wait_text("where", "/")
                # Import notices show only while the main window is not the active one.
                xdotool(desktop, "windowfocus", "--sync", str(int(portal.window().xid, 16)))

                self.assertIsNone(app.call("notify_import", {"title": "Import <finished>", "body": HOSTILE}))
                (note,) = server.wait_for(1)
                # The summary is plain text by the protocol's own rule.
                self.assertEqual(note, ("Import <finished>", sent_as(HOSTILE)))

                # The user is elsewhere when the download ends: the pointer rests off the
                # program's windows, where the focus goes when the dialog closes (no window
                # manager here), so the download is told by a notification, not in the window.
                xdotool(desktop, "mousemove", "--sync", "1599", "999")
                portal.js("location.href = '/file'")
                (dialog,) = wait_until(lambda: dialog_windows(desktop, app.pid) or None, 90, "the save dialog")
                portal.press("Return", dialog)
                notes = server.wait_for(2)
                self.assertEqual(notes[1], ("Download complete", sent_as(f"{HOSTILE_NAME} is saved in {downloads}.")))
                self.assertTrue(os.path.exists(os.path.join(downloads, HOSTILE_NAME)))
                app.close()
                server.close()
                desktop.close()


if __name__ == "__main__":
    unittest.main()

"""A camera's card plugged in while the import monitor is open: a real ext4 image with a camera
layout, loop-mounted under /media where GIO's volume monitor lists it, offered as a desktop
notification (the notification server is a stand-in on the private session bus) and on the
monitor, and imported with the monitor's Import into the one installation on this computer.

The card is mounted in a mount namespace of the test's own (the test runs itself again under
unshare), so no other program on the machine sees it come and go. Needs root, unshare and
mkfs.ext4: skipped otherwise. The card is unmounted and its image removed, pass or fail.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.e2e.bus_stand_ins import NotificationServer
from tests.e2e.common import require_tools, skip_file, wait_until
from tests.e2e.display import Desktop
from tests.e2e.installations import server_installation
from tests.e2e.page import Page

OWN_MOUNTS = "VESKARI_E2E_OWN_MOUNTS"


def setUpModule():
    require_tools("mkfs.ext4", "mount", "umount", gi=True)
    if os.geteuid() != 0:
        skip_file("mounting a card image needs root")
    if os.environ.get(OWN_MOUNTS) != "1":
        skip_file("no mount namespace of its own (unshare failed)")


def content(n: int, size: int = 60000) -> bytes:
    return bytes((n * 31 + i * 7) % 251 for i in range(size))


class CameraCard(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="veskari-card-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.name = f"EOS_{os.getpid()}"
        tree = os.path.join(self.scratch, "tree")
        for path, data in (("DCIM/100CANON/IMG_0001.JPG", content(1)), ("DCIM/100CANON/IMG_0002.JPG", content(2)),
                           ("MISC/readme.txt", content(3))):
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "wb") as f:
                f.write(data)
        self.image = os.path.join(self.scratch, "card.img")
        subprocess.run(["mkfs.ext4", "-q", "-F", "-d", tree, self.image, "16M"], check=True, capture_output=True)
        self.point = os.path.join("/media", self.name)

        self.desktop = Desktop(env={"GIO_USE_VOLUME_MONITOR": "unix"})
        self.addCleanup(self.desktop.close)
        self.notes = NotificationServer(self.desktop.bus_address, ("actions", "body"))
        self.addCleanup(self.notes.close)
        home = os.path.realpath(self.desktop.home)
        self.folder = server_installation(os.path.join(home, "veskari"), "LOCAL_MODE=1\n")

    def plug_in(self):
        os.makedirs(self.point, exist_ok=True)
        self.addCleanup(lambda: os.path.isdir(self.point) and os.rmdir(self.point))
        mounted = subprocess.run(["mount", "-o", "loop", self.image, self.point], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"mount: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", self.point], capture_output=True)

    def test_a_card_is_offered_and_imported_from_the_monitor(self):
        app = self.desktop.start_app()
        page = Page(app)
        page.wait_screen("connected")
        page.click("connected-imports")
        page.wait_screen("first-import")

        self.plug_in()
        offer = f"Import 2 new photos and videos from {self.name}"
        (note,) = self.notes.wait_for(1, 60)
        self.assertEqual(note, (offer, ""))
        page.wait_not_hidden("device-offers", 30)
        self.assertEqual(
            page.js("return document.getElementById('device-offers').getElementsByClassName('device-offer-text')[0]"
                    ".textContent"),
            offer)
        page.js("document.getElementById('device-offers').getElementsByTagName('button')[0].click()")
        page.wait_text("device-import", f"{self.name}: 2 files imported.", 60)
        self.assertTrue(page.js("return document.getElementById('device-offers').hidden"))
        # The card's files are only read.
        self.assertEqual(sorted(os.listdir(os.path.join(self.point, "DCIM", "100CANON"))),
                         ["IMG_0001.JPG", "IMG_0002.JPG"])


if __name__ == "__main__":
    if os.environ.get(OWN_MOUNTS) is None and os.geteuid() == 0 and shutil.which("unshare"):
        # Again, in a mount namespace of its own whose mounts nobody outside sees.
        env = dict(os.environ, **{OWN_MOUNTS: "1"})
        own = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable, "-m",
                              "tests.e2e.test_devices", *sys.argv[1:]], env=env)
        if own.returncode != 0 and own.returncode != 1:
            os.environ[OWN_MOUNTS] = "0"  # unshare itself failed: the file is skipped
        else:
            sys.exit(own.returncode)
    unittest.main()

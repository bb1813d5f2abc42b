"""What an automatic import tells the desktop: a folder is watched (through the page's own
command), the focus goes to the portal window, and a photo written into the folder reaches the
installation by itself and makes one notification that says so, with Open the Portal and Show;
pressing Show raises the import monitor, and Open the Portal the installation's portal.
"""

import json
import os
import queue
import subprocess
import threading
import unittest

from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop
from tests.e2e.installations import local_installation
from tests.e2e.page import Page
from tests.e2e.portal import PortalDriver
from tests.e2e.servers import Site


def setUpModule():
    require_tools("xdotool")


class ImportSummary(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.folder, self.sink_dir, _ = local_installation(self.desktop)
        self.camera = os.path.join(os.path.realpath(self.desktop.home), "Camera")
        os.makedirs(self.camera)
        # Watched already when the program starts, as after an earlier session's Preferences.
        os.makedirs(os.path.join(self.desktop.config_home, "veskari"), exist_ok=True)
        with open(os.path.join(self.desktop.config_home, "veskari", "watched-folders.json"), "w") as f:
            json.dump({"version": 1, "folders": [{"id": "camera", "path": self.camera,
                                                  "installation": os.path.realpath(self.folder), "paused": False}]}, f)
        server = subprocess.Popen([os.environ["VESKARI_E2E_NOTIFICATION_SERVER"]], env=self.desktop.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (server.stdin.close(), server.wait(30), server.stdout.close()))
        self.lines: "queue.Queue[str]" = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.strip()) for line in server.stdout], daemon=True).start()
        self.assertEqual(self.lines.get(timeout=30), "ready")
        self.server = server
        self.site = Site()
        self.addCleanup(self.site.close)
        self.app = self.desktop.start_app(env={"GSETTINGS_BACKEND": "memory"})
        self.page = Page(self.app)
        self.page.wait_screen("connected")

    def notifications(self) -> list:
        shown = []
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return shown
            if line.startswith("{"):
                shown.append(json.loads(line))

    def test_a_photo_in_a_watched_folder_makes_one_notification_with_show(self):
        wait_until(lambda: [f["state"] for f in self.app.call("watched_folders")["folders"]] == ["watching"], 30,
                   "the folder watched")
        # Another window of the program has the focus: the main window's monitor is not in view.
        portal = PortalDriver(self.desktop, self.app)
        portal.open(self.site.url)
        portal.press("shift")
        for name in ("one.jpg", "two.JPG"):
            with open(os.path.join(self.camera, name), "wb") as f:
                f.write(name.encode() * 100)
        wanted = f"2 photos from the Camera folder reached your archive"
        seen = []

        def told():
            seen.extend(self.notifications())
            return any(n["summary"] == wanted for n in seen)

        wait_until(told, 60, f"the notification {wanted!r} among {seen!r}")
        summaries = [n for n in seen if "reached your archive" in n["summary"]]
        # Both photos in one round, or in two rounds added up into the same notification.
        self.assertEqual(summaries[-1]["summary"], wanted)
        self.assertEqual(len({n["id"] for n in summaries}), 1, summaries)
        actions = dict(zip(summaries[-1]["actions"][1::2], summaries[-1]["actions"][0::2]))
        # Beside the default action (a click on the notification itself, with no label).
        self.assertEqual(sorted(actions), ["", "Open the Portal", "Show"])
        # "Open the Portal": the installation's own portal (a local one, started for it) in the
        # portal window, in place of the page it showed. A notification takes one action, as on a
        # desktop, where it closes once acted on.
        self.server.stdin.write(f"invoke {summaries[-1]['id']} {actions['Open the Portal']}\n")
        self.server.stdin.flush()
        shown = None

        def portal_shown():
            nonlocal shown
            shown = portal.poll("return location.href") or ""
            return shown.startswith("http://127.0.0.1:") and shown != self.site.url

        try:
            wait_until(portal_shown, 60, "the installation's portal")
        except TimeoutError as error:
            said = self.page.js("const e = document.querySelector('.screen.active .error'); return e && e.textContent")
            raise TimeoutError(f"{error}; the portal window shows {shown!r}, the page says {said!r}") from None

        # The next photo's notice: Show raises the import monitor.
        portal.press("shift")
        with open(os.path.join(self.camera, "three.jpg"), "wb") as f:
            f.write(b"three" * 100)
        later = []

        def told_again():
            later.extend(n for n in self.notifications() if "reached your archive" in n["summary"])
            return later

        wait_until(told_again, 60, "the next photo's notification")
        actions = dict(zip(later[-1]["actions"][1::2], later[-1]["actions"][0::2]))
        self.server.stdin.write(f"invoke {later[-1]['id']} {actions['Show']}\n")
        self.server.stdin.flush()
        self.page.wait_screen("first-import")  # the import monitor's screen


if __name__ == "__main__":
    unittest.main()

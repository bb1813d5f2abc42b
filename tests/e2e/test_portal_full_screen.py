"""F11 in the portal window: full screen with a note that names the host and the way out, and
F11 or Escape to leave; the window menu's "Full Screen" does the same.

Full screen is the window manager's to grant: the harness's display has none, so this file
starts Debian's openbox on its own display and is skipped where openbox is not installed. The
window manager places and frames the windows, so the portal window is found by its class and
role (the harness's list of windows reads only the display's top level); keys are pressed with
xdotool and what the window shows is read from its _VESKARI_PORTAL_HEADER property.
"""

import os
import re
import shutil
import subprocess
import unittest

from tests.e2e.common import APP_ID, require_tools, skip_file, wait_until
from tests.e2e.display import Desktop, xdotool
from tests.e2e.portal import header_state

WINDOW_MANAGER = "openbox"


def setUpModule():
    require_tools("xdotool", "xprop", "xwininfo")
    if not shutil.which(WINDOW_MANAGER):
        skip_file(f"no window manager to grant full screen: {WINDOW_MANAGER} is not installed")


class PortalFullScreen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        manager = subprocess.Popen([WINDOW_MANAGER, "--sm-disable"], env=cls.desktop.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        cls.addClassCleanup(lambda: (manager.terminate(), manager.wait(30)))
        wait_until(lambda: "window id #" in cls.root_property("_NET_SUPPORTING_WM_CHECK"), 30,
                   "the window manager to take the display")
        cls.app = cls.desktop.start_app()
        cls.addClassCleanup(cls.app.close)

    @classmethod
    def root_property(cls, name: str) -> str:
        return subprocess.run(["xprop", "-root", name], env=cls.desktop.env, capture_output=True, text=True,
                              timeout=30).stdout

    def portal_xid(self) -> str:
        def found():
            try:
                ids = xdotool(self.desktop, "search", "--onlyvisible", "--class", f"^{re.escape(APP_ID)}$").split()
            except subprocess.CalledProcessError:
                return None
            for xid in ids:
                props = subprocess.run(["xprop", "-id", xid, "WM_WINDOW_ROLE"], env=self.desktop.env,
                                       capture_output=True, text=True, timeout=30).stdout
                if '"portal"' in props:
                    return hex(int(xid))
            return None

        return wait_until(found, 30, "the portal window")

    def press(self, keys: str) -> None:
        xid = str(int(self.portal_xid(), 16))
        xdotool(self.desktop, "windowactivate", "--sync", xid)
        xdotool(self.desktop, "key", "--clearmodifiers", keys)

    def wait_full_screen(self, active: bool) -> dict:
        xid = self.portal_xid()
        return wait_until(lambda: (s := header_state(self.desktop, xid)) and s["full_screen"]["active"] == active and s,
                          30, f"full screen to be {'on' if active else 'off'}")

    def window_size(self) -> tuple[int, int]:
        info = subprocess.run(["xwininfo", "-id", self.portal_xid()], env=self.desktop.env, capture_output=True,
                              text=True, timeout=30).stdout
        return int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1))

    def test_f11_enters_and_f11_or_escape_leaves(self):
        url = self.app.call("start_demo")
        self.assertIsNone(self.app.call("open_portal", {"url": url}))
        host = url.split("//", 1)[1].rstrip("/")
        xid = self.portal_xid()
        wait_until(lambda: (s := header_state(self.desktop, xid)) and s["host"]["text"] == host, 30, "the demo")
        normal = self.window_size()

        self.press("F11")
        state = self.wait_full_screen(True)
        note = state["full_screen"]
        self.assertTrue(note["note"], "the note shows on entering")
        self.assertEqual(note["note_text"], f"You are viewing {host}. Press F11 or Escape to leave full screen.")
        self.assertIn("_NET_WM_STATE_FULLSCREEN", subprocess.run(
            ["xprop", "-id", xid, "_NET_WM_STATE"], env=self.desktop.env, capture_output=True, text=True).stdout)
        wait_until(lambda: self.window_size() == (1600, 1000), 30, "the window to fill the screen")
        # The note goes by itself after a few seconds; the window stays in full screen.
        wait_until(lambda: not header_state(self.desktop, xid)["full_screen"]["note"], 30, "the note to go")
        self.assertTrue(header_state(self.desktop, xid)["full_screen"]["active"])

        self.press("Escape")
        self.wait_full_screen(False)
        wait_until(lambda: self.window_size() == normal, 30, "the window's own size back")

        self.press("F11")
        self.wait_full_screen(True)
        self.press("F11")
        self.wait_full_screen(False)


if __name__ == "__main__":
    unittest.main()

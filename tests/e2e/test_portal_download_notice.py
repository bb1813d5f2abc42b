"""A finished download in the portal window is announced with "Open" and "Show in Folder": in a
note above the page while the window has the focus, in a desktop notification with those two
buttons while the user is elsewhere. "Show in Folder" asks the file manager to show the file
(org.freedesktop.FileManager1 ShowItems), and opens the folder when no file manager answers.

Real loopback downloads through GTK's own save dialog (Enter saves), the real program under
Xvfb. The desktop's services are stood in for on the test's private session bus: the
notification server (tests/e2e/notification_server.cpp, which also clicks a notification's
button as a user would) and the file manager (a BusStandIn that records ShowItems). What opens
a file or a folder is a stand-in program named in $XDG_CONFIG_HOME/mimeapps.list as the
default for plain text and folders, which only records the address it gets: GIO's choice of
the default application is the boundary here, as it is for the web browser.
"""

import json
import os
import queue
import subprocess
import threading
import unittest

from tests.e2e.bus_stand_ins import BusStandIn
from tests.e2e.common import require_tools, wait_until
from tests.e2e.display import Desktop, dialog_windows, window_name
from tests.e2e.portal import PortalDriver, bar_state
from tests.e2e.servers import Site

FILE_MANAGER = """
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>
"""


def setUpModule():
    require_tools("xdotool", "xprop", gi=True)


def held_attachment(name: str, body: bytes, release: threading.Event):
    """A download named `name` whose second half waits for `release`, so the test can put the
    focus where it wants before the download ends."""

    def route(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "text/plain")
        handler.send_header("Content-Disposition", f'attachment; filename="{name}"')
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(body[: len(body) // 2])
        handler.wfile.flush()
        release.wait(60)
        handler.wfile.write(body[len(body) // 2:])
        handler.close_connection = True

    return route


def stand_in_opener(root: str, config_home: str) -> tuple[dict, str]:
    """The desktop's default program for plain text and for folders, stood in for by one that
    appends each address it gets to a file. Answers the environment for the program and that file."""
    data_home = os.path.join(root, "opener-data")
    applications = os.path.join(data_home, "applications")
    os.makedirs(applications, exist_ok=True)
    received = os.path.join(root, "opener-received.txt")
    program = os.path.join(root, "stand-in-opener")
    with open(program, "w") as f:
        f.write(f"#!/usr/bin/python3\nimport sys\nwith open({received!r}, 'a') as f:\n"
                "    for address in sys.argv[1:]:\n        f.write(address + '\\n')\n")
    os.chmod(program, 0o755)
    with open(os.path.join(applications, "veskari-stand-in-opener.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Stand-in opener\nExec={program} %u\n"
                "MimeType=text/plain;inode/directory;\n")
    os.makedirs(config_home, exist_ok=True)
    with open(os.path.join(config_home, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ntext/plain=veskari-stand-in-opener.desktop\n"
                "inode/directory=veskari-stand-in-opener.desktop\n")
    return {"XDG_DATA_HOME": data_home}, received


class DownloadNotice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.downloads = os.path.join(cls.desktop.home, "Downloads")
        os.makedirs(cls.downloads)
        with open(os.path.join(cls.desktop.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        cls.start_notification_server()
        cls.shown_items: "queue.Queue[list]" = queue.Queue()
        cls.file_manager = cls.start_file_manager()
        cls.releases = {name: threading.Event() for name in ("focused.txt", "elsewhere.txt", "fallback.txt")}
        for release in cls.releases.values():
            cls.addClassCleanup(release.set)
        cls.site = Site({f"/{name}": held_attachment(name, (name * 500).encode(), release)
                         for name, release in cls.releases.items()})
        cls.addClassCleanup(cls.site.close)
        env, cls.opened_file = stand_in_opener(cls.desktop.root, cls.desktop.config_home)
        # The file chooser keeps its settings in memory: the test's bus has no settings service.
        cls.app = cls.desktop.start_app(env={**env, "GSETTINGS_BACKEND": "memory"})
        cls.portal = PortalDriver(cls.desktop, cls.app)
        cls.portal.open(cls.site.url)
        cls.portal.wait_text("where", "/")

    @classmethod
    def start_notification_server(cls):
        server = subprocess.Popen([os.environ["VESKARI_E2E_NOTIFICATION_SERVER"]], env=cls.desktop.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(lambda: (server.stdin.close(), server.wait(30), server.stdout.close()))
        cls.notification_lines: "queue.Queue[str]" = queue.Queue()
        threading.Thread(target=lambda: [cls.notification_lines.put(line.strip()) for line in server.stdout],
                         daemon=True).start()
        assert cls.notification_lines.get(timeout=30) == "ready"
        cls.notification_server = server

    @classmethod
    def start_file_manager(cls) -> BusStandIn:
        def on_call(conn, sender, path, interface, method, params, invocation):
            if method == "ShowItems":
                cls.shown_items.put(params.unpack()[0])
            invocation.return_value(None)

        manager = BusStandIn(cls.desktop.bus_address, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             FILE_MANAGER, on_call, None, "file manager stand-in")
        cls.addClassCleanup(lambda: manager.close() if not getattr(cls, "file_manager_closed", False) else None)
        return manager

    # -- helpers -------------------------------------------------------------------------

    def note(self) -> dict:
        state = bar_state(self.desktop, self.portal.window().xid) or {}
        return state.get("note") or {}

    def opened(self) -> list:
        """The files and folders the stand-in opener was given, as paths (GIO hands a local
        file's address over as its path)."""
        try:
            with open(self.opened_file) as f:
                return [entry.removeprefix("file://") for entry in f.read().split()]
        except FileNotFoundError:
            return []

    def download(self, name: str, focus_on) -> str:
        """Starts the download of `name`, saves it under its name, puts the focus on the window
        `focus_on`, then lets the download end. Answers the saved file's address."""
        self.portal.js(f"location.href = {'/' + name!r}")
        (dialog,) = wait_until(lambda: dialog_windows(self.desktop, self.app.pid) or None, 90, "the save dialog")
        self.assertEqual(window_name(self.desktop, dialog), "Save Download")
        self.portal.press("Return", dialog)
        wait_until(lambda: not dialog_windows(self.desktop, self.app.pid), 30, "the save dialog to close")
        self.portal.press("shift", focus_on)  # focuses it; a lone Shift does nothing there
        self.releases[name].set()
        path = os.path.join(self.downloads, name)
        wait_until(lambda: os.path.exists(path), 30, f"{name} to be saved")
        return "file://" + path

    # -- the cases -----------------------------------------------------------------------

    def test_1_in_the_focused_window_a_note_offers_open_and_show_in_folder(self):
        uri = self.download("focused.txt", self.portal.window().xid)
        note = wait_until(lambda: self.note().get("shown") and self.note(), 30, "the note above the page")
        self.assertEqual(note["message"], f"focused.txt is saved in {self.downloads}.")
        self.assertCountEqual(note["buttons"], ["_Open", "_Show in Folder"])
        self.portal.press("alt+o")
        self.assertEqual(wait_until(lambda: self.opened() or None, 30, "the file to be opened"),
                         [uri.removeprefix("file://")])
        self.portal.press("alt+s")
        self.assertEqual(self.shown_items.get(timeout=30), [uri])
        # Told in the window, so the desktop is not bothered.
        self.assertTrue(self.notification_lines.empty(), "no notification for the focused window")

    def elsewhere(self, name: str) -> tuple[str, dict, dict]:
        """Downloads `name` while the main window has the focus: answers the file's address,
        the notification and its buttons (label → action)."""
        (main,) = self.desktop.mapped_windows("main")
        uri = self.download(name, main.xid)
        shown = json.loads(self.notification_lines.get(timeout=30))
        self.assertEqual((shown["summary"], shown["body"]), ("Download complete", f"{name} is saved in {self.downloads}."))
        actions = dict(zip(shown["actions"][1::2], shown["actions"][0::2]))
        self.assertEqual(sorted(actions), ["Open", "Show in Folder"])
        self.assertNotEqual(self.note().get("message"), shown["body"], "no note for an unfocused window")
        return uri, shown, actions

    def click(self, shown: dict, action: str) -> None:
        """A click on a notification's button, as the notification server reports it."""
        self.notification_server.stdin.write(f"invoke {shown['id']} {action}\n")
        self.notification_server.stdin.flush()
        self.assertEqual(self.notification_lines.get(timeout=30), "invoked")

    def test_2_elsewhere_a_notification_offers_the_same(self):
        uri, shown, actions = self.elsewhere("elsewhere.txt")
        self.click(shown, actions["Show in Folder"])
        self.assertEqual(self.shown_items.get(timeout=30), [uri])

    def test_3_without_a_file_manager_the_folder_opens(self):
        type(self).file_manager_closed = True
        self.file_manager.close()
        before = len(self.opened())
        _, shown, actions = self.elsewhere("fallback.txt")
        self.click(shown, actions["Show in Folder"])
        folder = wait_until(lambda: self.opened()[before:] or None, 30, "the folder to be opened")
        self.assertEqual(folder, [self.downloads])


if __name__ == "__main__":
    unittest.main()

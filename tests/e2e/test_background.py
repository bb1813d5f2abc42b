"""Working in the background, as the session does it: the switch writes the autostart entry;
GIO launches that entry (Gio.DesktopAppInfo, as the session's autostart does) under the test's
XDG_CONFIG_HOME, and the program runs with no window, holding itself; launching it again
shows the main window; closing that window leaves it running, with a notification saying so
(the notification server is a stand-in on the private session bus); the notification's Quit
ends it, and so does the application's Quit with no window open.
"""

import json
import os
import unittest

from tests.e2e.bus_stand_ins import BusStandIn, NotificationServer
from tests.e2e.common import require_tools, wait_until
from tests.e2e.common import APP_ID
from tests.e2e.display import Desktop
from tests.e2e.installations import archived, local_installation
from tests.e2e.page import Page


def setUpModule():
    require_tools("xprop", "xwininfo", gi=True)


def alive(pid: int) -> bool:
    """Whether the child `pid` still runs; reaps it once it has ended."""
    try:
        ended, _ = os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        return False
    return ended == 0


class ActingNotificationServer:
    """The stand-in notification server, keeping each notification's id and buttons
    ({label: action key}) so the test can press one as a user would (ActionInvoked)."""

    def __init__(self, bus_address: str):
        from gi.repository import GLib

        self.GLib = GLib
        self.notes: list[tuple[int, str, dict]] = []

        def on_call(conn, sender, path, interface, method, params, invocation):
            if method == "Notify":
                values = params.unpack()
                actions = values[5]
                self.notes.append((len(self.notes) + 1, values[3], dict(zip(actions[1::2], actions[0::2]))))
                invocation.return_value(GLib.Variant("(u)", (len(self.notes),)))
            elif method == "GetCapabilities":
                invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
            elif method == "GetServerInformation":
                invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "veskari-tests", "1", "1.2")))
            else:
                invocation.return_value(None)

        self.service = BusStandIn(bus_address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  NotificationServer.INTERFACE, on_call, None, "notification stand-in")

    def press(self, note_id: int, key: str) -> None:
        self.service.connection.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                            "ActionInvoked", self.GLib.Variant("(us)", (note_id, key)))

    def close(self) -> None:
        self.service.close()


class Background(unittest.TestCase):
    def setUp(self):
        import gi

        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib

        self.Gio, self.GLib = Gio, GLib
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.notes = ActingNotificationServer(self.desktop.bus_address)
        self.addCleanup(self.notes.close)
        self.entry = os.path.join(self.desktop.config_home, "autostart", f"{APP_ID}.desktop")

    def bus(self):
        bus = self.Gio.DBusConnection.new_for_address_sync(
            self.desktop.bus_address,
            self.Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | self.Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None,
            None,
        )
        self.addCleanup(bus.close_sync, None)
        return bus

    def registered(self, bus) -> bool:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                              self.GLib.Variant("(s)", (APP_ID,)), None, self.Gio.DBusCallFlags.NONE, -1, None)
        return reply.unpack()[0]

    def launch_entry(self) -> int:
        """Launches the autostart entry through GIO with the private desktop's environment."""
        info = self.Gio.DesktopAppInfo.new_from_filename(self.entry)
        self.assertIsNotNone(info, "GIO could not read the autostart entry")
        context = self.Gio.AppLaunchContext()
        for key in os.environ:
            if key.startswith(("DISPLAY", "WAYLAND_", "DBUS_", "XDG_", "VESKARI_")) and key not in self.desktop.env:
                context.unsetenv(key)
        for key, value in self.desktop.env.items():
            context.setenv(key, value)
        pids = []
        info.launch_uris_as_manager([], context, self.GLib.SpawnFlags.DEFAULT, None, None,
                                    lambda _info, pid, _data: pids.append(pid), None)
        self.assertEqual(len(pids), 1)
        pid = pids[0]
        self.addCleanup(lambda: alive(pid) and os.kill(pid, 9))
        return pid

    def test_the_autostart_entry_starts_a_windowless_program_that_closing_its_window_does_not_end(self):
        # The switch in Preferences shows the entry as it is on disk, and writes and removes it.
        app = self.desktop.start_app()
        page = Page(app)
        page.wait_started()
        page.js("window.veskariPageTest.goTo('preferences', {})")
        page.wait_screen("preferences")
        # Checked, and no change under way: what the program answered, not the click itself.
        switch = ("const box = document.getElementById('preferences-background');"
                  "return box.disabled ? null : box.checked")
        page.wait_equal(False, switch, what="the switch off")
        page.click("preferences-background")
        page.wait_equal(True, switch, what="the switch on")
        wait_until(lambda: os.path.isfile(self.entry), 30, "the autostart entry")
        with open(self.entry) as f:
            written = f.read()
        self.assertIn(" --background\n", written)
        self.assertIn("X-GNOME-Autostart-Delay=10\n", written)
        # Removed behind the program's back: Preferences, opened again, says it is off.
        os.remove(self.entry)
        page.js("window.veskariPageTest.goTo('first-import', {instancePath: '', url: ''})")
        page.js("window.veskariPageTest.goTo('preferences', {})")
        page.wait_equal(False, switch, what="the switch off again")
        self.assertIs(app.call("background_mode"), False)
        # On and off again: the entry comes and goes, and the program ends with its window again.
        page.click("preferences-background")
        wait_until(lambda: os.path.isfile(self.entry), 30, "the autostart entry again")
        page.wait_equal(True, switch, what="the switch on again")
        page.click("preferences-background")
        wait_until(lambda: not os.path.exists(self.entry), 30, "the autostart entry gone")
        page.wait_equal(False, switch, what="the switch off at last")
        app.close()
        # The entry the program wrote, back in place: what the session finds at login.
        os.makedirs(os.path.dirname(self.entry), exist_ok=True)
        with open(self.entry, "w") as f:
            f.write(written)

        # A folder watched for an installation, as an earlier session's Preferences left it.
        folder, sink, _ = local_installation(self.desktop)
        camera = os.path.join(os.path.realpath(self.desktop.home), "Camera")
        os.makedirs(camera)
        with open(os.path.join(self.desktop.config_home, "veskari", "watched-folders.json"), "w") as f:
            json.dump({"version": 1, "folders": [{"id": "camera", "path": camera,
                                                  "installation": os.path.realpath(folder), "paused": False}]}, f)

        bus = self.bus()
        pid = self.launch_entry()
        wait_until(lambda: self.registered(bus), 60, "the program on the session bus")
        self.assertTrue(alive(pid))
        self.assertEqual([w for w in self.desktop.mapped_windows() if w.pid == pid], [])
        # With no window at all, a photo written into the watched folder goes into the Sink, and
        # from there the import worker files it in the archive.
        with open(os.path.join(camera, "beach.jpg"), "wb") as f:
            f.write(b"a day at the beach, windowless")
        wait_until(lambda: archived(folder, b"beach.jpg"), 90, "the photo in the archive")
        self.assertEqual([w for w in self.desktop.mapped_windows() if w.pid == pid], [])

        # Launched again: the running program shows its main window; the launch ends at once.
        again = self.desktop.launch()
        self.assertEqual(again.wait(60), 0)
        (main,) = self.desktop.wait_for_windows(lambda ws: [w for w in ws if w.role == "main" and w.pid == pid], 60,
                                                "the main window")
        # Closing it leaves the program running, and says so once.
        self.desktop.close_window(main.xid)
        wait_until(lambda: not [w for w in self.desktop.mapped_windows() if w.pid == pid], 30, "the window gone")
        # (The photo's own notice came before, while no window was open.)
        keeps = "Veskari keeps importing in the background"
        (note_id, title, buttons) = wait_until(
            lambda: next((n for n in self.notes.notes if n[1] == keeps), None), 30, "the notification")
        self.assertEqual([n[1] for n in self.notes.notes].count(keeps), 1)
        self.assertEqual(list(buttons), ["Quit"])
        self.assertTrue(alive(pid))
        self.assertTrue(self.registered(bus))

        # The notification's Quit ends it.
        self.notes.press(note_id, buttons["Quit"])
        wait_until(lambda: not alive(pid), 60, "the program ended by the notification's Quit")

        # Started at login again, with no window at all: Quit (the application menu's action,
        # as Ctrl+Q runs it) ends it too.
        pid = self.launch_entry()
        wait_until(lambda: self.registered(bus), 60, "the program on the session bus again")
        self.assertEqual([w for w in self.desktop.mapped_windows() if w.pid == pid], [])
        path = "/" + APP_ID.replace(".", "/")
        bus.call_sync(APP_ID, path, "org.gtk.Actions", "Activate",
                      self.GLib.Variant("(sava{sv})", ("quit", [], {})), None, self.Gio.DBusCallFlags.NONE, -1, None)
        wait_until(lambda: not alive(pid), 60, "the program ended")


if __name__ == "__main__":
    unittest.main()

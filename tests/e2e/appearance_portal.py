"""A stand-in for the desktop's settings portal on the test's private session bus.

A real desktop runs xdg-desktop-portal, which owns org.freedesktop.portal.Desktop and answers
org.freedesktop.portal.Settings for the desktop's appearance. That service and the desktop
behind it are not part of these tests: this one owns the same name, answers ReadOne (or, as
an older portal, only Read) for org.freedesktop.appearance color-scheme with the value it was
given, and sends SettingChanged when the test changes it.
"""

from __future__ import annotations

import threading

from tests.e2e.bus_stand_ins import BusStandIn

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"

_READ = """<method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
  <arg type="v" direction="out"/></method>"""
_READ_ONE = """<method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
  <arg type="v" direction="out"/></method>"""
_REST = """<method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>"""


class AppearancePortal:
    """Owns org.freedesktop.portal.Desktop on ``bus_address`` until closed.

    ``color_scheme`` is what the portal answers (1 prefer dark, 2 prefer light, 0 none);
    ``read_one=False`` makes it an older portal that knows only Read, which wraps its answer
    in one more variant. ``calls`` lists the methods called, in order."""

    def __init__(self, bus_address: str, color_scheme: int, read_one: bool = True):
        import gi

        gi.require_version("Gio", "2.0")
        from gi.repository import GLib

        self._GLib = GLib
        self.color_scheme = color_scheme
        self.calls: list[str] = []
        self._lock = threading.Lock()
        xml = f'<node><interface name="{INTERFACE}">{_READ_ONE if read_one else ""}{_READ}{_REST}</interface></node>'
        version = 2 if read_one else 1

        def answer(method, params):
            space, key = params.unpack()[:2] if method != "ReadAll" else ("", "")
            with self._lock:
                self.calls.append(method)
                value = self.color_scheme
            if method == "ReadAll":
                spaces = params.unpack()[0]
                found = {NAMESPACE: {KEY: GLib.Variant("u", value)}} if (not spaces or NAMESPACE in spaces) else {}
                return None, GLib.Variant("(a{sa{sv}})", (found,))
            if (space, key) != (NAMESPACE, KEY):
                return ("org.freedesktop.portal.Error.NotFound", "Requested setting not found"), None
            inner = GLib.Variant("u", value)
            if method == "Read":
                inner = GLib.Variant("v", inner)  # Read answers a variant inside the variant
            return None, GLib.Variant("(v)", (inner,))

        def on_call(conn, sender, path, interface, method, params, invocation):
            error, reply = answer(method, params)
            if error:
                invocation.return_dbus_error(*error)
            else:
                invocation.return_value(reply)

        def on_property(conn, sender, path, interface, name):
            return GLib.Variant("u", version)

        self._service = BusStandIn(bus_address, NAME, PATH, xml, on_call, on_property, "settings portal stand-in")

    def set(self, color_scheme: int) -> None:
        """The desktop switches: answers change, and SettingChanged goes out to every listener."""
        GLib = self._GLib
        with self._lock:
            self.color_scheme = color_scheme
        connection = self._service.connection
        connection.emit_signal(
            None, PATH, INTERFACE, "SettingChanged",
            GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", color_scheme))),
        )
        connection.flush_sync(None)

    def methods_called(self) -> list[str]:
        with self._lock:
            return list(self.calls)

    def close(self) -> None:
        self._service.close()

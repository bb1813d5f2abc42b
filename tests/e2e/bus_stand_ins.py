"""Stand-ins for desktop services on the test's private session bus: ``BusStandIn``, one object
served under a well-known name from a thread of its own, which they all share (the settings
portal's is in appearance_portal.py), and ``NotificationServer``.
"""

from __future__ import annotations

import threading
from typing import Callable, Optional

from tests.e2e.common import wait_until


class BusStandIn:
    """Owns ``name`` on the bus at ``bus_address`` and serves the interface in ``xml`` at
    ``path`` until closed. ``on_call`` and ``on_property`` are Gio's method-call and
    get-property handlers; they run on the stand-in's thread. ``what`` names it in the
    error raised when the name cannot be owned."""

    def __init__(self, bus_address: str, name: str, path: str, xml: str, on_call: Callable,
                 on_property: Optional[Callable] = None, what: str = "bus stand-in"):
        import gi

        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib

        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self.connection = None
        owned = threading.Event()
        failure: list[str] = []

        def run():
            self._context.push_thread_default()
            try:
                connection = Gio.DBusConnection.new_for_address_sync(
                    bus_address,
                    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                    None,
                    None,
                )
                info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
                connection.register_object(path, info, on_call, on_property, None)
                # 4: DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 in the reply: now the primary owner.
                reply = connection.call_sync(
                    "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    GLib.Variant("(su)", (name, 4)), None, Gio.DBusCallFlags.NONE, -1, None,
                )
                if reply.unpack()[0] != 1:
                    failure.append(f"could not own {name}")
                self.connection = connection
            except Exception as error:  # reported to the constructor's caller below
                failure.append(str(error))
            owned.set()
            if not failure:
                self._loop.run()
            self._context.pop_thread_default()

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()
        owned.wait(30)
        if failure or not owned.is_set():
            raise RuntimeError(f"{what}: " + (failure[0] if failure else "did not start"))

    def close(self) -> None:
        self._loop.quit()
        self._thread.join(10)
        if self.connection is None:
            return
        from gi.repository import GLib

        try:
            self.connection.close_sync(None)
        except GLib.Error:
            # The bus may have gone first, which closes the connection by itself.
            if not self.connection.is_closed():
                raise


class NotificationServer:
    """A stand-in for the desktop's notification server on the test's private session bus.

    The desktop's own server (a real session's shell) is not part of these tests; this one
    owns org.freedesktop.Notifications, which GLib uses for a program outside a sandbox when
    nothing owns org.gtk.Notifications, answers every call as that interface defines it,
    and records (summary, body) of each notification. ``capabilities`` is what
    GetCapabilities answers ("body-markup" for a server that renders markup in bodies).
    """

    INTERFACE = """
    <node><interface name="org.freedesktop.Notifications">
      <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
        <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
        <arg type="u" direction="out"/></method>
      <method name="CloseNotification"><arg type="u" direction="in"/></method>
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
        <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
      <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
      <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    </interface></node>
    """

    def __init__(self, bus_address: str, capabilities: tuple = ("body",)):
        import gi

        gi.require_version("Gio", "2.0")
        from gi.repository import GLib

        self.notes: list[tuple[str, str]] = []
        self._lock = threading.Lock()
        counter = [0]

        def on_call(conn, sender, path, interface, method, params, invocation):
            if method == "Notify":
                values = params.unpack()
                with self._lock:
                    self.notes.append((values[3], values[4]))
                counter[0] += 1
                invocation.return_value(GLib.Variant("(u)", (counter[0],)))
            elif method == "GetCapabilities":
                invocation.return_value(GLib.Variant("(as)", (list(capabilities),)))
            elif method == "GetServerInformation":
                invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "veskari-tests", "1", "1.2")))
            else:
                invocation.return_value(None)

        self._service = BusStandIn(bus_address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   self.INTERFACE, on_call, None, "notification stand-in")

    def seen(self) -> list[tuple[str, str]]:
        with self._lock:
            return list(self.notes)

    def wait_for(self, count: int, timeout: float = 30) -> list[tuple[str, str]]:
        return wait_until(lambda: len(self.seen()) >= count and self.seen(), timeout, f"{count} notification(s)")

    def close(self) -> None:
        self._service.close()

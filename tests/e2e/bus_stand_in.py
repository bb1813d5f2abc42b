"""One object served on the test's private session bus, under a well-known name, from a thread
of its own: what the stand-ins for desktop services (notifications, the settings portal) share.
"""

from __future__ import annotations

import threading
from typing import Callable, Optional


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

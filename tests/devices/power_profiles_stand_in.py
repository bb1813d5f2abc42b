#!/usr/bin/python3
"""A stand-in for the power-profiles service (net.hadess.PowerProfiles) on a private system
bus: the real daemon needs the machine's own system bus and hardware, which a test cannot
have. It serves the one property GLib's power-profile monitor reads, ActiveProfile, and
announces each change with PropertiesChanged as the daemon does.

Run: power_profiles_stand_in.py BUS_ADDRESS PROFILE. Prints "ready" once it owns its name;
then each line read from standard input ("power-saver", "balanced", ...) becomes the active
profile, answered with "set PROFILE". Ends at the end of its input.
"""

import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "net.hadess.PowerProfiles"
PATH = "/net/hadess/PowerProfiles"
XML = """
<node>
  <interface name="net.hadess.PowerProfiles">
    <property name="ActiveProfile" type="s" access="readwrite"/>
    <property name="PerformanceDegraded" type="s" access="read"/>
  </interface>
</node>
"""


def main():
    address, profile = sys.argv[1], sys.argv[2]
    state = {"profile": profile}
    loop = GLib.MainLoop()
    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None,
        None,
    )

    def get_property(_connection, _sender, _path, _interface, name):
        if name == "ActiveProfile":
            return GLib.Variant("s", state["profile"])
        return GLib.Variant("s", "")

    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object(PATH, info, None, get_property, None)
    reply = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (NAME, 4)), None, Gio.DBusCallFlags.NONE, -1, None,
    )
    if reply.unpack()[0] != 1:
        print(f"could not own {NAME}", flush=True)
        return 1

    def set_profile(new):
        state["profile"] = new
        connection.emit_signal(
            None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            GLib.Variant("(sa{sv}as)", (NAME, {"ActiveProfile": GLib.Variant("s", new)}, [])),
        )
        connection.flush_sync(None)
        print(f"set {new}", flush=True)
        return False

    def read_lines():
        for line in sys.stdin:
            GLib.idle_add(set_profile, line.strip())
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_lines, daemon=True).start()
    print("ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The power saver's line on the import monitor. The power-profiles daemon needs the machine's
own system bus and hardware, which a test cannot have: a private bus started as a system bus
(dbus-daemon with a config of its own, DBUS_SYSTEM_BUS_ADDRESS) carries a stand-in for
net.hadess.PowerProfiles that serves ActiveProfile and announces its changes as the daemon
does, which is what GLib's power-profile monitor in the program follows.
"""

import os
import subprocess
import tempfile
import shutil
import unittest

from tests.e2e.bus_stand_ins import BusStandIn
from tests.e2e.common import require_tools
from tests.e2e.display import Desktop, read_line_from_fd
from tests.e2e.installations import server_installation
from tests.e2e.page import Page
from tests.e2e.program import end_with_parent

LINE = "The power saver is on: automatic imports wait until it is off."
XML = """
<node><interface name="net.hadess.PowerProfiles">
  <property name="ActiveProfile" type="s" access="readwrite"/>
</interface></node>
"""


def setUpModule():
    require_tools("dbus-daemon", gi=True)


class SystemBus:
    """A private bus configured as a system bus, until closed."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="veskari-system-bus-")
        config = os.path.join(self.root, "system.conf")
        with open(config, "w") as f:
            f.write(
                '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                f"<busconfig><type>system</type><listen>unix:dir={self.root}</listen><auth>EXTERNAL</auth>"
                '<policy context="default"><allow send_destination="*"/><allow receive_sender="*"/>'
                '<allow own="*"/></policy></busconfig>\n'
            )
        self.process = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--nosyslog", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=end_with_parent)
        self.address = read_line_from_fd(self.process.stdout.fileno(), 30, "dbus-daemon")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        shutil.rmtree(self.root, True)


class PowerProfiles:
    """The stand-in power-profiles service on `bus`, its profile set by `set`."""

    def __init__(self, bus: SystemBus, profile: str):
        from gi.repository import GLib

        self.GLib = GLib
        self.profile = profile
        self.service = BusStandIn(bus.address, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", XML,
                                  None, lambda *_: GLib.Variant("s", self.profile), "power-profiles stand-in")

    def set(self, profile: str):
        self.profile = profile
        self.service.connection.emit_signal(
            None, "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties", "PropertiesChanged",
            self.GLib.Variant("(sa{sv}as)", ("net.hadess.PowerProfiles", {"ActiveProfile": self.GLib.Variant("s", profile)}, [])))

    def close(self):
        self.service.close()


class PowerSaverLine(unittest.TestCase):
    def test_the_monitor_says_automatic_imports_wait_and_import_now_lets_them_go(self):
        bus = SystemBus()
        self.addCleanup(bus.close)
        service = PowerProfiles(bus, "power-saver")
        self.addCleanup(service.close)
        desktop = Desktop(env={"DBUS_SYSTEM_BUS_ADDRESS": bus.address})
        self.addCleanup(desktop.close)
        server_installation(os.path.join(os.path.realpath(desktop.home), "veskari"), "LOCAL_MODE=1\n")
        app = desktop.start_app()
        self.addCleanup(app.close)
        page = Page(app)
        page.wait_screen("connected")
        page.click("connected-imports")
        page.wait_screen("first-import")

        page.wait_text("power-saver-text", LINE, 30)
        self.assertTrue(page.visible("power-saver-line"))
        self.assertIs(app.call("device_state")["powerSaver"], True)

        # "Import now": automatic imports go, the power saver still on.
        page.click("power-saver-import-now")
        page.wait("return document.getElementById('power-saver-line').hidden", timeout=30, what="the line gone")
        state = app.call("device_state")
        self.assertEqual((state["powerSaver"], state["holding"]), (True, False))

        # Off and on again: they wait again, and the monitor says so.
        service.set("balanced")
        page.wait("return document.getElementById('power-saver-line').hidden", timeout=30)
        self.assertIs(app.call("device_state")["powerSaver"], False)
        service.set("power-saver")
        page.wait_text("power-saver-text", LINE, 30)


if __name__ == "__main__":
    unittest.main()

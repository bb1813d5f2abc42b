"""Certificates of a home server in the portal window: our own page with the cause, the host
and the SHA-256 fingerprint; trusting pins that certificate for the host, across restarts;
a different certificate for a pinned host is refused with a warning, never trusted silently.

Real HTTPS servers on loopback (Python's ssl) with certificates made by Debian's openssl at
test time; the program's own buttons are pressed with xdotool (see portal.py).
"""

import json
import os
import shutil
import stat
import tempfile
import unittest

from tests.e2e.common import require_tools
from tests.e2e.display import Desktop
from tests.e2e.portal import PortalDriver
from tests.e2e.servers import Certificate, Site

# Markup in the certificate's name (no "/": openssl's -subj splits fields there): shown as
# these characters, never as elements.
MARKUP_NAME = '<b>Home<i> & "server" <img src=x>'
UNTRUSTED = "This server's certificate is not trusted"
CHANGED = "The server's identity changed"
TRUST_NEXT = (
    "If this is your own server and your server shows this same fingerprint, choose “Trust this certificate” above: "
    "from then on Veskari accepts this certificate, and only this one, for 127.0.0.1. Otherwise choose “Cancel”."
)
FORGET_NEXT = (
    "If you replaced your server's certificate yourself, choose “Forget this certificate” above and check the new "
    "one. Otherwise choose “Cancel”."
)
CANCELLED_NEXT = (
    "You chose “Cancel”, so nothing was trusted and the page stays closed. To decide about this certificate again, "
    "reload the page (Ctrl+R or the reload button above) to see the question again."
)



def setUpModule():
    require_tools("xdotool", "openssl")

class PortalCertificates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="veskari-tls-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.first = Certificate(cls.folder, "first", MARKUP_NAME)
        cls.second = Certificate(cls.folder, "second", "replacement")
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.pins = os.path.join(cls.desktop.config_home, "veskari", "trusted-certificates.json")

    def start(self):
        app = self.desktop.start_app()
        self.addCleanup(app.close)
        return app, PortalDriver(self.desktop, app)

    def pinned(self):
        with open(self.pins) as f:
            return {host: entry["sha256"] for host, entry in json.load(f)["hosts"].items()}

    def test_trust_restart_and_a_changed_identity(self):
        server = Site(certificate=self.first)
        self.addCleanup(server.close)
        app, portal = self.start()
        # The probe of the connect screen and the start-up counts this server as answering, and
        # says its certificate is not trusted yet: that is the portal window's question, below.
        answer = {"status": 200, "reason": "OK", "portal": True, "certificate": "untrusted"}
        self.assertEqual(app.call("probe_portal", {"url": server.url}), answer)
        self.assertIn("HEAD /", server.requests)

        portal.open(f"{server.url}photos")
        shown = portal.wait_problem(UNTRUSTED)
        self.assertEqual(
            shown["cause"],
            "The secure connection to 127.0.0.1 was refused because it was issued by an authority this computer "
            "does not know (a self-signed or private certificate).",
        )
        details = shown["details"]
        self.assertEqual(details["fingerprint"], self.first.fingerprint)
        self.assertEqual(details["host"], "127.0.0.1")
        self.assertEqual(details["address"], f"{server.url}photos")
        # The name as GLib writes a distinguished name (RFC 4514: \\ before <, > and ").
        self.assertIn(MARKUP_NAME, details["subject"].replace("\\", ""))
        self.assertIsNone(portal.js("return document.querySelector('main b, main i, main img')"))
        self.assertEqual(shown["scripts"], 0)
        self.assertFalse(os.path.exists(self.pins))

        # Cancel keeps the explanation and trusts nothing. The page no longer points at the
        # buttons that went with the bar, but says how to get the question back; a reload
        # (Ctrl+R) asks it again, as does asking for the page again.
        self.assertEqual(shown["next"], TRUST_NEXT)
        portal.press("alt+c")
        portal.wait_text("problem-next", CANCELLED_NEXT)
        self.assertEqual(portal.problem()["title"], UNTRUSTED)
        portal.press("ctrl+r")
        portal.wait_text("problem-next", TRUST_NEXT)
        self.assertEqual(portal.problem()["title"], UNTRUSTED)
        portal.press("alt+c")
        portal.wait_text("problem-next", CANCELLED_NEXT)
        portal.open(f"{server.url}photos")
        portal.wait_text("problem-next", TRUST_NEXT)
        self.assertFalse(os.path.exists(self.pins))
        self.assertNotIn("/photos", server.requests)

        # Trusted from the window's own button: pinned (0600) and the page loads.
        portal.press("alt+t")
        portal.wait_text("where", "/photos")
        self.assertEqual(self.pinned(), {"127.0.0.1": self.first.fingerprint})
        self.assertEqual(stat.S_IMODE(os.stat(self.pins).st_mode), 0o600)
        self.assertEqual(app.call("probe_portal", {"url": server.url}), {**answer, "certificate": "pinned"})

        # A new start: the pinned certificate is accepted without a question.
        app.close()
        app, portal = self.start()
        portal.open(f"{server.url}again")
        portal.wait_text("where", "/again")

        # Another certificate for the same host: refused, with the warning and both fingerprints.
        impostor = Site(certificate=self.second)
        self.addCleanup(impostor.close)
        portal.open(f"{impostor.url}photos")
        shown = portal.wait_problem(CHANGED)
        self.assertEqual(shown["details"]["fingerprint"], self.second.fingerprint)
        self.assertEqual(shown["details"]["trusted-fingerprint"], self.first.fingerprint)
        self.assertEqual(impostor.requests, [])
        # Its Cancel, too, leaves a page that says how to get the question back.
        self.assertEqual(shown["next"], FORGET_NEXT)
        portal.press("alt+c")
        portal.wait_text("problem-next", CANCELLED_NEXT)
        portal.press("ctrl+r")
        portal.wait_text("problem-next", FORGET_NEXT)
        self.assertEqual(impostor.requests, [])
        # This warning has no trust button: Alt+T does nothing. "Forget this certificate"
        # removes the pin; the address is then asked for again and the new certificate gets
        # the ordinary question (it would load at once had Alt+T trusted it).
        portal.press("alt+t")
        portal.press("alt+f")
        shown = portal.wait_problem(UNTRUSTED)
        self.assertEqual(shown["details"]["fingerprint"], self.second.fingerprint)
        self.assertEqual(self.pinned(), {})
        self.assertEqual(impostor.requests, [])
        # The forgotten certificate is no longer accepted in this run either, although the web
        # view was told at start to accept it and cannot be told otherwise.
        portal.open(f"{server.url}forgotten")
        self.assertEqual(portal.wait_problem(UNTRUSTED)["details"]["fingerprint"], self.first.fingerprint)

        # A file edited to pair the trusted fingerprint with another certificate trusts nothing.
        with open(self.second.cert) as f:
            swapped = {"hosts": {"127.0.0.1": {"sha256": self.first.fingerprint, "pem": f.read()}}}
        with open(self.pins, "w") as f:
            json.dump(swapped, f)
        app.close()
        app, portal = self.start()
        portal.open(f"{impostor.url}photos")
        self.assertEqual(portal.wait_problem(UNTRUSTED)["details"]["fingerprint"], self.second.fingerprint)
        self.assertEqual(impostor.requests, [])


if __name__ == "__main__":
    unittest.main()

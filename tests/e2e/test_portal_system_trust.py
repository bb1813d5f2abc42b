"""A home server whose certificate the system trusts opens in the portal window without a
question, and the header's indicator says "Secure connection" with the certificate the engine
reports: its subject, its issuer (the authority the system knows), validity and fingerprint,
and nothing to forget.

The system's trust is real: GnuTLS reads it from /etc/ssl/certs/ca-certificates.crt, so this
file makes a certificate authority of its own with Debian's openssl and, in a mount namespace
of the test's own (its processes only; the machine's file is never touched), puts a bundle of
the system's authorities plus this one in that file's place. Where that cannot be done (not
root, no mount namespaces), the file is skipped.
"""

import ctypes
import os
import shutil
import subprocess
import tempfile
import types
import unittest

from tests.e2e.common import require_tools, skip_file, wait_until
from tests.e2e.display import Desktop, click_widget
from tests.e2e.portal import PortalDriver, header_state
from tests.e2e.servers import Site

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
CLONE_NEWNS = 0x00020000
folder = None


def openssl(*args: str) -> None:
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


def make_authority_and_server(where: str) -> types.SimpleNamespace:
    """A certificate authority and a server certificate for 127.0.0.1 that it issued."""
    made = types.SimpleNamespace(ca=os.path.join(where, "ca.pem"), ca_key=os.path.join(where, "ca.key"),
                                 cert=os.path.join(where, "server.pem"), key=os.path.join(where, "server.key"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", made.ca_key, "-out", made.ca, "-days", "3",
            "-subj", "/CN=Veskari Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    request = os.path.join(where, "server.csr")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", made.key, "-out", request, "-subj", "/CN=127.0.0.1")
    extensions = os.path.join(where, "server.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", request, "-CA", made.ca, "-CAkey", made.ca_key, "-CAcreateserial",
            "-out", made.cert, "-days", "2", "-extfile", extensions)
    out = subprocess.run(["openssl", "x509", "-in", made.cert, "-noout", "-fingerprint", "-sha256"],
                         check=True, capture_output=True, text=True, timeout=30).stdout
    made.fingerprint = out.strip().split("=", 1)[1].upper()
    return made


def trust_in_this_namespace(authority: str, where: str) -> None:
    """The system's bundle plus `authority`, in the bundle's place, for this process and the
    processes it starts from now on. Skips the file where it cannot be done."""
    if os.geteuid() != 0:
        skip_file("the system's trust store can be stood in for only as root (a mount namespace)")
    if not os.path.isfile(SYSTEM_BUNDLE):
        skip_file(f"no system trust store at {SYSTEM_BUNDLE}")
    bundle = os.path.join(where, "ca-certificates.crt")
    with open(SYSTEM_BUNDLE, "rb") as system, open(authority, "rb") as ours, open(bundle, "wb") as out:
        out.write(system.read() + b"\n" + ours.read())
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        skip_file(f"no mount namespace: {os.strerror(ctypes.get_errno())}")
    for command in (["mount", "--make-rprivate", "/"], ["mount", "--bind", bundle, SYSTEM_BUNDLE]):
        done = subprocess.run(command, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            skip_file(f"{' '.join(command)} failed: {done.stderr.strip()}")


def setUpModule():
    global folder
    require_tools("xdotool", "xprop", "openssl", "mount")
    folder = tempfile.mkdtemp(prefix="veskari-system-trust-")
    unittest.addModuleCleanup(shutil.rmtree, folder, ignore_errors=True)
    PortalSystemTrust.made = make_authority_and_server(folder)
    trust_in_this_namespace(PortalSystemTrust.made.ca, folder)


class PortalSystemTrust(unittest.TestCase):
    made = None

    def test_a_certificate_the_system_trusts_is_a_secure_connection(self):
        desktop = Desktop()
        self.addCleanup(desktop.close)
        server = Site(certificate=self.made)
        self.addCleanup(server.close)
        app = desktop.start_app()
        self.addCleanup(app.close)
        portal = PortalDriver(desktop, app)
        portal.open(f"{server.url}albums")
        portal.wait_text("where", "/albums")
        xid = portal.window().xid

        def security():
            state = header_state(desktop, xid) or {}
            return state.get("security") or {}

        shown = wait_until(lambda: security().get("protection") == "system-trusted" and security(), 30,
                           "the indicator's protection")
        self.assertEqual(shown["name"], "Secure connection")
        self.assertEqual(shown["sentence"], f"The connection to 127.0.0.1:{server.port} is encrypted, and this "
                                            "computer trusts its certificate.")
        certificate = shown["certificate"]
        self.assertEqual((certificate["subject"], certificate["issuer"]), ("CN=127.0.0.1", "CN=Veskari Test Authority"))
        self.assertEqual(certificate["sha256"], self.made.fingerprint)
        # Nothing the user trusted, so nothing to forget, and nothing was pinned.
        placed = wait_until(lambda: security()["button"]["width"] > 1 and security()["button"], 30, "the button")
        click_widget(desktop, xid, placed)
        opened = wait_until(lambda: security().get("settled") and security(), 30, "the popover")
        self.assertFalse(opened["forget"]["visible"])
        self.assertFalse(os.path.exists(os.path.join(desktop.config_home, "veskari", "trusted-certificates.json")))


if __name__ == "__main__":
    unittest.main()

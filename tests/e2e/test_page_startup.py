"""The page's start-up decision, installation cards and manual connect, in the real program.

One program for the whole file: each case arranges the home folder, the settings file and
loopback servers, then loads the page again, which runs the start-up decision again with the
real commands (target_url, discover_local_instances, save_target_url, forget_instance).
"""

import os
import shutil
import json
import socket
import tempfile
import time
import unittest

from tests.e2e.common import free_port, require_tools, wait_until
from tests.e2e.installations import bare_installation, read, write
from tests.e2e.page import desktop_with_page
from tests.e2e.servers import Certificate, ProbeSite, Site

ADDRESS_ERROR = "Enter a complete http:// or https:// address."
LOCAL_DETAIL = "Open your private portal or check the import queue."
REMOTE_DETAIL = (
    "Open your private portal. Import monitoring is available when this computer has a local Veskari installation."
)
LOCAL_ONLY_DETAIL = "Your archive lives on this computer. The portal opens privately here -- no home server involved."
# Markup in a folder name: shown as these characters, never as elements.
MARKUP_NAME = '<b>x<i>y & "z" <img src=x>'


class StartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app, cls.page = desktop_with_page(cls.addClassCleanup)
        cls.home = os.path.realpath(cls.desktop.home)
        cls.settings = os.path.join(cls.desktop.config_home, "veskari", "desktop.env")
        cls.pointer = os.path.join(cls.home, ".config", "veskari", "home")

    def setUp(self):
        # Nothing saved and nothing installed, unless the case says otherwise.
        for entry in os.listdir(self.home):
            shutil.rmtree(os.path.join(self.home, entry))
        shutil.rmtree(os.path.join(self.desktop.config_home, "veskari"), ignore_errors=True)
        if os.path.exists(os.path.join(self.desktop.config_home, "veskari")):
            os.remove(os.path.join(self.desktop.config_home, "veskari"))

    def save_address(self, url):
        write(self.settings, f"SITE_URL={url}\n")

    def site(self, status=200, port=0):
        site = ProbeSite(status, port)
        self.addCleanup(site.close)
        return site

    def installations(self):
        """Three installations in discovery order: the pointer's folder first, then ~/veskari,
        then ~/Documents/Veskari."""
        unfinished = bare_installation(os.path.join(self.home, "setups", MARKUP_NAME))
        write(self.pointer, "  " + unfinished + "\n")
        served = bare_installation(os.path.join(self.home, "veskari"), "SITE_URL=http://127.0.0.1:9/\n")
        local = bare_installation(os.path.join(self.home, "Documents", "Veskari"), "LOCAL_MODE=1\n")
        return unfinished, served, local

    def cards(self):
        return self.page.js(
            """
            return Array.from(document.querySelectorAll('#instance-list > *'), (card) => ({
              tag: card.tagName,
              texts: Array.from(card.children, (part) => part.textContent),
              elements: card.querySelectorAll('*').length,
            }));
            """
        )

    def connected_state(self):
        page = self.page
        page.wait_screen("connected")
        return {
            "detail": page.text("connected-detail"),
            "imports": page.visible("connected-imports"),
            "error": page.text("portal-error"),
            "instance": page.js("return veskariPageTest.state.activeInstancePath"),
            "url": page.js("return veskariPageTest.state.activePortalUrl"),
        }

    # -- the decision -------------------------------------------------------------------

    def test_nothing_saved_shows_welcome_or_the_installations(self):
        self.page.reload()
        self.page.wait_screen("welcome")

        unfinished, served, local = self.installations()
        self.page.reload()
        self.page.wait_screen("instances")
        self.assertEqual(
            self.cards(),
            [
                {"tag": "BUTTON", "texts": [MARKUP_NAME, unfinished, "Finish setup for this installation"], "elements": 3},
                {"tag": "BUTTON", "texts": ["veskari", served, "Open http://127.0.0.1:9/"], "elements": 3},
                {"tag": "BUTTON", "texts": ["Veskari", local, "Open on this computer"], "elements": 3},
            ],
        )
        self.assertEqual(self.page.text("instances-error"), "")

    def test_the_remembered_installation_opens_by_itself(self):
        """With no saved address, the installation the pointer names opens while it is
        configured, and so does the only one there is; otherwise the list asks."""
        page = self.page
        _, served, local = self.installations()
        cases = [
            # (pointer, folders left, screen, installation opened)
            (local, None, "connected", local),
            (served, None, "connected", served),
            (None, [local], "connected", local),
            (None, [local, served], "instances", ""),
        ]
        for pointer, keep, screen, opened in cases:
            with self.subTest(pointer=pointer, keep=keep):
                for entry in os.listdir(self.home):
                    shutil.rmtree(os.path.join(self.home, entry))
                shutil.rmtree(os.path.join(self.desktop.config_home, "veskari"), ignore_errors=True)
                _, served, local = self.installations()
                if pointer is None:
                    os.remove(self.pointer)
                    for folder in (local, served):
                        if folder not in keep:
                            shutil.rmtree(folder)
                else:
                    write(self.pointer, pointer + "\n")
                page.reload()
                page.wait_screen(screen)
                self.assertEqual(page.js("return veskariPageTest.state.activeInstancePath"), opened)
                if screen == "connected":
                    # The list, and a new setup, stay one click away.
                    page.click("connected-other")
                    page.wait_screen("instances")

        # After "Forget…" the user chooses: the list, not the installation again.
        write(self.pointer, served + "\n")
        page.reload()
        self.assertEqual(self.connected_state()["instance"], served)
        page.click("connected-forget")
        page.wait_screen("forget")
        page.click("forget-confirm")
        page.wait_screen("instances")

    def test_saved_address_and_a_configured_installation_connect_without_a_probe(self):
        site = self.site()
        self.save_address(site.url)
        for config, local_only in [("SITE_URL=http://192.0.2.7:8080/\n", False), ("LOCAL_MODE=yes\n", True)]:
            with self.subTest(config=config):
                folder = bare_installation(os.path.join(self.home, "veskari"), config)
                self.page.reload()
                self.assertEqual(
                    self.connected_state(),
                    {"detail": LOCAL_DETAIL, "imports": True, "error": "", "instance": folder, "url": site.url},
                )
                self.assertEqual(self.page.js("return veskariPageTest.state.activeLocalOnly"), local_only)
        self.assertEqual(site.requests, [], "a configured installation needs no probe")

    def address_card(self):
        page = self.page
        return {
            "shown": page.visible("connected-address"),
            "url": page.text("connected-url"),
            "protection": page.text("connected-protection"),
        }

    def test_saved_address_that_answers_as_a_portal(self):
        # An installation that is not configured yet does not count.
        bare_installation(os.path.join(self.home, "veskari"))
        for status in (200, 302, 401, 403):
            with self.subTest(status=status):
                site = self.site(status)
                self.save_address(site.url)
                self.page.reload()
                self.assertEqual(
                    self.connected_state(),
                    {"detail": REMOTE_DETAIL, "imports": False, "error": "", "instance": "", "url": site.url},
                )
                self.assertEqual(site.requests, ["HEAD /"])
                self.assertEqual(
                    self.address_card(), {"shown": True, "url": site.url, "protection": "Not encrypted (plain http)"}
                )

    def test_saved_address_that_answers_but_not_as_a_portal(self):
        page = self.page
        for status, words in ((404, "404 Not Found"), (500, "500 Internal Server Error")):
            with self.subTest(status=status):
                site = self.site(status)
                self.save_address(site.url)
                page.reload()
                page.wait_screen("not-portal")
                self.assertEqual(
                    page.text("not-portal-detail"), f"This server answered, but not as a Veskari portal ({words})."
                )
                self.assertEqual(page.text("not-portal-address"), site.url)

        # The portal is mended: "Try again" asks again.
        site.status = 200
        page.click("not-portal-retry")
        self.assertEqual(self.connected_state()["url"], site.url)

        # Kept as it is: "Save this address anyway" goes on with the saved address.
        site.status = 404
        page.reload()
        page.wait_screen("not-portal")
        page.click("not-portal-keep")
        self.assertEqual(self.connected_state()["url"], site.url)
        self.assertEqual(read(self.settings), f"SITE_URL={site.url}\n")

        # Or changed: the form comes filled in with it, and "Back" returns here.
        page.reload()
        page.wait_screen("not-portal")
        page.click("not-portal-change")
        page.wait_screen("manual")
        self.assertEqual(page.manual.address(), site.url)
        page.click("manual-back")
        page.wait_screen("not-portal")

    def test_saved_self_signed_address_asks_about_its_certificate(self):
        require_tools("openssl")
        folder = tempfile.mkdtemp(prefix="veskari-startup-tls-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        certificate = Certificate(folder, "home", "home server")
        site = Site(certificate=certificate)
        self.addCleanup(site.close)
        self.save_address(site.url)
        page = self.page
        page.reload()
        page.wait_screen("untrusted")
        self.assertEqual(
            page.text("untrusted-detail"),
            f"{site.url} answered, but this computer doesn't trust its certificate yet. Open the portal to review the "
            "certificate, and trust it if it is your server's.",
        )
        self.assertNotIn("may be off", page.js("return document.querySelector('.screen.active').textContent"))

        # "Review the certificate" opens the portal window at the address, where the certificate
        # is asked about (tests/e2e/test_portal_tls.py presses its buttons).
        page.click("untrusted-review")
        windows = self.desktop.wait_for_windows(lambda ws: [w for w in ws if w.role == "portal"], what="the portal")
        self.addCleanup(self.desktop.close_window, [w for w in windows if w.role == "portal"][0].xid)

        # Trusted there, as the window's pins file keeps it: "Try again" now connects.
        with open(certificate.cert) as f:
            pem = f.read()
        write(
            os.path.join(self.desktop.config_home, "veskari", "trusted-certificates.json"),
            json.dumps({"hosts": {"127.0.0.1": {"sha256": certificate.fingerprint, "pem": pem}}}),
        )
        page.click("untrusted-retry")
        self.assertEqual(self.connected_state()["url"], site.url)
        self.assertEqual(
            self.address_card(),
            {"shown": True, "url": site.url, "protection": "Encrypted (https), with a certificate you chose to trust"},
        )

    def test_change_and_forget_the_saved_address(self):
        page = self.page
        site = self.site()
        self.save_address(site.url)
        page.reload()
        self.connected_state()

        page.click("connected-change")
        page.wait_screen("manual")
        self.assertEqual(page.manual.address(), site.url)
        page.click("manual-back")
        page.wait_screen("connected")

        # "Forget…" asks first and names what is forgotten and what is kept; Cancel keeps it.
        page.click("connected-forget")
        page.wait_screen("forget")
        self.assertEqual(
            page.text("forget-detail"),
            f"Veskari Desktop will forget the saved address {site.url}. Your archive on the server, the certificates "
            "you chose to trust and the installations on this computer are kept.",
        )
        page.click("forget-cancel")
        page.wait_screen("connected")
        self.assertTrue(os.path.exists(self.settings))

        page.click("connected-forget")
        page.wait_screen("forget")
        page.click("forget-confirm")
        page.wait_screen("welcome")
        self.assertFalse(os.path.exists(self.settings))

    def test_unreachable_address_then_try_again_and_reconfigure(self):
        page = self.page
        port = free_port()  # nothing listens there now
        address = f"http://127.0.0.1:{port}/"
        self.save_address(address)
        page.reload()
        page.wait_screen("unreachable")
        self.assertEqual(
            page.text("unreachable-detail"),
            f"Couldn't reach {address}. The server may be off, or its address may have changed.",
        )

        # The server comes up; "Try again" decides again.
        site = self.site(port=port)
        page.click("unreachable-retry")
        self.assertEqual(self.connected_state()["url"], address)
        self.assertEqual(site.requests, ["HEAD /"])

        # Off again: "Reconfigure" forgets the address and goes to discovery.
        site.close()
        page.reload()
        page.wait_screen("unreachable")
        page.click("unreachable-reconfigure")
        page.wait_screen("welcome")
        self.assertFalse(os.path.exists(self.settings))

        # With nothing to forget the failure is swallowed and discovery still runs.
        self.save_address(address)
        page.reload()
        page.wait_screen("unreachable")
        os.remove(self.settings)
        os.makedirs(self.settings)  # a folder where the file was: forget_instance now fails
        self.installations()
        page.click("unreachable-reconfigure")
        page.wait_screen("instances")
        self.assertEqual(page.text("instances-error"), "")
        os.rmdir(self.settings)

    def test_address_that_never_answers_times_out(self):
        # Accepts connections (the kernel does) but never answers: only the 4 s limit ends the probe.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        address = f"http://127.0.0.1:{silent.getsockname()[1]}/"
        self.save_address(address)
        started = time.monotonic()
        self.page.reload()
        self.page.wait_screen("unreachable", timeout=30)
        self.assertGreaterEqual(time.monotonic() - started, 3.5)
        self.assertIn(address, self.page.text("unreachable-detail"))

    def test_a_failing_start_up_step_shows_its_text_then_welcome(self):
        # target_url and discover_local_instances never fail on the native side, so the fault
        # is made at the page's end of the bridge: the bridge's own message encoding throws for
        # that one command, and the bridge rejects the call with its own text.
        page = self.page
        self.save_address(f"http://127.0.0.1:{free_port()}/")
        for command in ("target_url", "discover_local_instances"):
            with self.subTest(command=command):
                page.reload()
                page.wait_screen("unreachable")
                page.js(
                    """
                    const command = arguments[0];
                    const encode = JSON.stringify;
                    JSON.stringify = function (value, ...rest) {
                      if (value && value.command === command) throw new Error("the disk is on fire");
                      return encode.call(this, value, ...rest);
                    };
                    """,
                    command,
                )
                page.record_screens("screens")
                page.record_texts("headings", "loading-title")
                page.click("unreachable-retry")
                page.wait_screen("welcome")
                self.assertEqual(page.text("loading-title"), "Veskari needs a little help")
                self.assertEqual(
                    page.text("loading-text"), f"The arguments for {command} could not be sent: the disk is on fire"
                )
                # The loading screen showed the help texts for 900 ms before welcome took over.
                screens, headings = page.recorded("screens"), page.recorded("headings")
                self.assertEqual([name for _, name in screens], ["unreachable", "loading", "welcome"])
                helped = next(t for t, text in headings if text == "Veskari needs a little help")
                self.assertGreaterEqual(screens[-1][0] - helped, 850)

    # -- connecting -----------------------------------------------------------------------

    def test_manual_address(self):
        page = self.page
        page.reload()
        page.wait_screen("welcome")
        page.click("welcome-manual")
        page.wait_screen("manual")
        page.click("manual-back")
        page.wait_screen("welcome")
        page.click("welcome-manual")

        # Empty: the page's own sentence, the field marked, nothing sent.
        page.click("manual-connect")
        page.manual.wait_error(ADDRESS_ERROR)
        self.assertEqual(page.screen(), "manual")
        self.assertEqual(page.manual.marked_invalid(), "true")

        # Absolute but not http(s): the command's own sentence, and the button is usable again.
        page.type("manual-url", "ftp://example.com/files")
        page.click("manual-connect")
        page.manual.wait_error(ADDRESS_ERROR)
        self.assertTrue(page.element("manual-connect").is_enabled())
        self.assertFalse(os.path.exists(self.settings))

        # A server that answers, but not as a portal: said so, and it may be saved anyway.
        other = self.site(404)
        page.type("manual-url", other.url)
        page.click("manual-connect")
        page.manual.wait_error("This server answered, but not as a Veskari portal (404 Not Found).")
        self.assertTrue(page.visible("manual-save-anyway"))
        self.assertFalse(os.path.exists(self.settings))

        # The address as saved, not as typed, is the one the page goes on with.
        site = self.site()
        page.type("manual-url", f"HTTP://LocalHost:{site.port}/a/../portal")
        page.click("manual-connect")
        saved = f"http://localhost:{site.port}/portal"
        self.assertEqual(
            self.connected_state(),
            {"detail": REMOTE_DETAIL, "imports": False, "error": "", "instance": "", "url": saved},
        )
        self.assertEqual(read(self.settings), f"SITE_URL={saved}\n")
        self.assertEqual(page.text("manual-error"), "")

        page.click("connected-portal")
        wait_until(lambda: "GET /portal" in site.requests, 30, "the portal window to load the saved address")

    def test_demo_buttons(self):
        page = self.page
        page.reload()
        page.wait_screen("welcome")
        page.record_texts("labels", "#welcome [data-open-demo]")
        page.click_button("Explore the demo")
        page.wait("return window.labels.length >= 3 && !document.querySelector('#welcome [data-open-demo]').disabled")
        self.assertEqual([text for _, text in page.recorded("labels")],
                         ["Explore the demo", "Preparing demo…", "Explore the demo"])
        self.assertEqual(page.text("welcome-error"), "")
        windows = self.desktop.wait_for_windows(lambda ws: [w for w in ws if w.role == "portal"], what="the demo")
        self.desktop.close_window([w for w in windows if w.role == "portal"][0].xid)
        self.desktop.wait_for_windows(lambda ws: not [w for w in ws if w.role == "portal"], what="the demo to close")

    def test_windows_note(self):
        # The program is built for Linux, where host_os always answers "linux"; the page's
        # memory of the answer is set to what a Windows build answers.
        page = self.page
        page.reload()
        page.wait_screen("welcome")
        page.js("veskariPageTest.state.hostOs = 'windows'")
        page.click("welcome-setup")
        page.wait_screen("platform-note")
        page.click("platform-back")
        page.wait_screen("welcome")
        page.click("welcome-setup")
        page.wait_screen("platform-note")
        page.click("platform-manual")
        page.wait_screen("manual")
        page.click("manual-back")
        page.wait_screen("welcome")

    def test_installation_cards(self):
        page = self.page
        unfinished, served, local = self.installations()

        # A card whose address cannot be saved: the error under the list, the card usable again.
        write(os.path.join(self.desktop.config_home, "veskari"), "a file where the folder belongs")
        page.reload()
        page.wait_screen("instances")
        second = page.driver.find_elements("css selector", "#instance-list > button")[1]
        second.click()
        page.wait(
            "return document.getElementById('instances-error').textContent.startsWith('Could not save the address: ')"
        )
        self.assertRegex(page.text("instances-error"), r"^Could not save the address: .+ \(os error \d+\)$")
        self.assertTrue(second.is_enabled())
        self.assertEqual(page.screen(), "instances")
        os.remove(os.path.join(self.desktop.config_home, "veskari"))

        # Configured: its address is saved and the import monitor is offered.
        second.click()
        self.assertEqual(
            self.connected_state(),
            {"detail": LOCAL_DETAIL, "imports": True, "error": "", "instance": served, "url": "http://127.0.0.1:9/"},
        )
        self.assertEqual(read(self.settings), "SITE_URL=http://127.0.0.1:9/\n")

        # Local only: nothing saved, the local paragraph.
        os.remove(self.settings)
        page.reload()
        page.wait_screen("instances")
        page.driver.find_elements("css selector", "#instance-list > button")[2].click()
        self.assertEqual(
            self.connected_state(),
            {"detail": LOCAL_ONLY_DETAIL, "imports": True, "error": "", "instance": local, "url": ""},
        )
        self.assertFalse(os.path.exists(self.settings))

        # Not set up yet: the wizard on that folder; "Cancel" comes back here.
        page.reload()
        page.wait_screen("instances")
        page.driver.find_elements("css selector", "#instance-list > button")[0].click()
        page.wait_screen("wizard")
        self.assertEqual(page.element("instance-path").get_attribute("value"), unfinished)
        self.assertEqual(page.text("step-count"), "Step 1 of 7")
        page.click("wizard-back")
        page.wait_screen("instances")


if __name__ == "__main__":
    unittest.main()

"""The setup wizard in the real program: its steps and checks, and both flows run for real.

The local-only flow runs complete_setup all the way: git clones the stand-in server
application (the build's default repository), python3 makes the virtual environment, pip
installs offline, the site is built, and the import monitor then reads the real Sink.

The home-server flow needs a home server, which a test machine does not have: a recording
`ssh` stand-in (page_fixtures/recording_ssh.py) is first on the program's PATH. The
connection check and the login script run on this machine instead, and the test decides
what the "server" answers. What the page sent is checked where it lands: the installation's
config/site.env and secrets/dns_env, the saved address, the installed apps and the ssh
command lines.
"""

import json
import os
import shutil
import tempfile
import unittest

from selenium.webdriver.support.select import Select

from tests.e2e.bus_stand_ins import NotificationServer
from tests.e2e.common import wait_until
from tests.e2e.display import Desktop
from tests.e2e.installations import FIXTURES, SOURCE_DIR, read, replace_json, server_installation, write
from tests.e2e.page import Page

SERVER_STEP_MESSAGE = "Complete these fields to continue -- or choose “Just this computer for now” below."
UNREACHABLE = (
    "Could not reach alice@homeserver.lan over SSH. Make sure the server is on, homeserver.lan is still its real "
    "address, and your key is authorized (from a terminal: ssh-copy-id alice@homeserver.lan). You can finish setup "
    "anyway and fix this later -- it won't stop the install, but the portal won't be reachable until it's resolved."
)


def site_env(folder):
    """config/site.env as a dict of its KEY=value lines."""
    values = {}
    for line in read(os.path.join(folder, "config", "site.env")).splitlines():
        if "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            values[key] = value
    return values


class Wizard(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="veskari-wizard-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, True)
        ssh_bin = os.path.join(cls.scratch, "bin")
        os.makedirs(ssh_bin)
        os.symlink(os.path.join(FIXTURES, "recording_ssh.py"), os.path.join(ssh_bin, "ssh"))
        # No file manager here: a recording stand-in for xdg-open says what would be opened.
        recorder = os.path.join(SOURCE_DIR, "tests", "sink", "fixtures", "recording_xdg_open.py")
        write(os.path.join(ssh_bin, "xdg-open"), f'#!/bin/sh\nexec /usr/bin/python3 "{recorder}" "$@"\n', 0o755)
        cls.xdg_record = os.path.join(cls.scratch, "xdg-open.json")
        cls.ssh_plan = os.path.join(cls.scratch, "ssh-plan.json")
        cls.ssh_log = os.path.join(cls.scratch, "ssh-log.jsonl")
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        # A finished setup is announced when the window is not focused; a desktop has a
        # notification server to take it (without one GLib warns, which fails the test).
        cls.notifications = NotificationServer(cls.desktop.bus_address)
        cls.addClassCleanup(cls.notifications.close)
        cls.app = cls.desktop.start_app(
            env={
                "PATH": ssh_bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                "VESKARI_E2E_SSH_PLAN": cls.ssh_plan,
                "VESKARI_E2E_SSH_LOG": cls.ssh_log,
                "VESKARI_XDG_OPEN_RECORD": cls.xdg_record,
            }
        )
        cls.page = Page(cls.app)
        cls.home = cls.desktop.home
        cls.settings = os.path.join(cls.desktop.config_home, "veskari", "desktop.env")
        cls.pointer = os.path.join(cls.home, ".config", "veskari", "home")

    def setUp(self):
        self.forget()
        replace_json(self.ssh_plan, {})

    def forget(self):
        """No saved address, no pointer, no ssh runs: the page starts on welcome or the list."""
        for path in (self.settings, self.pointer, self.ssh_log):
            if os.path.exists(path):
                os.remove(path)

    def ssh_runs(self):
        try:
            return [json.loads(line) for line in read(self.ssh_log).splitlines()]
        except FileNotFoundError:
            return []

    # -- driving the wizard -------------------------------------------------------------

    def open_wizard(self):
        page = self.page
        page.reload()
        start = page.to_start_choices()
        page.watch_calls()
        page.click("welcome-setup" if start == "welcome" else "new-choice")
        page.wait_screen("wizard")

    def request_sent(self):
        """The one complete_setup request the page sent since the wizard opened, as key-value pairs."""
        calls = self.page.sent("complete_setup")
        self.assertGreaterEqual(len(calls), 1)
        ((key, request),) = calls[-1]
        self.assertEqual(key, "request")
        return request

    def position(self):
        return self.page.js(
            """
            const $ = (id) => document.getElementById(id);
            const segments = Array.from(document.querySelectorAll('#wizard-progress span'));
            return {
              count: $('step-count').textContent,
              panel: Number(document.querySelector('#setup-form .step.active').dataset.step),
              back: $('wizard-back').textContent,
              next: $('wizard-next').textContent,
              segments: segments.filter((s) => !s.hidden).length,
              filled: segments.filter((s) => !s.hidden && s.classList.contains('active')).length,
              error: $('setup-error').textContent,
              focus: document.activeElement ? document.activeElement.id : null,
            };
            """
        )

    def expect(self, count, panel, back="Back", next_label="Continue", error="", focus=None, **more):
        state = self.position()
        wanted = {"count": count, "panel": panel, "back": back, "next": next_label, "error": error}
        if focus is not None:
            wanted["focus"] = focus
        for key, value in more.items():
            wanted[key] = value
        self.assertEqual({k: state[k] for k in wanted}, wanted)

    def fill_home_server(self, folder, fields):
        """Walks the full flow with these values and finishes; answers when the call settles."""
        page = self.page
        self.open_wizard()
        page.type("instance-path", folder)
        page.click("wizard-next")
        page.type("archive-root", fields.get("archive", "~/Archive"))
        page.click("wizard-next")
        page.type("server-host", fields.get("host", "homeserver.lan"))
        page.type("server-user", fields.get("user", "alice"))
        page.click("wizard-next")
        for app in ("app-whatsapp", "app-takeout"):
            if page.element(app).is_selected() != (app in fields.get("apps", ("app-whatsapp", "app-takeout"))):
                page.click(app)
        page.click("wizard-next")
        page.type("site-url", fields.get("site", ""))
        page.click("wizard-next")
        page.type("net-domain", fields.get("domain", ""))
        page.type("net-dns-provider", fields.get("provider", ""))
        page.type("net-dns-env", fields.get("dns_env", ""))
        Select(page.element("net-acme-mode")).select_by_value(fields.get("acme", "dns"))
        # Typed while shown; unticking WireGuard afterwards hides them with their values.
        page.type("net-wg-port", fields.get("wg_port", "51820"))
        page.type("net-wg-endpoint", fields.get("wg_endpoint", ""))
        if page.element("net-wg-enable").is_selected() != fields.get("wg", True):
            page.click("net-wg-enable")
        page.click("wizard-next")
        login = fields.get("login")
        if page.element("admin-login-enable").is_selected() != bool(login):
            page.click("admin-login-enable")
        if login:
            page.type("admin-user", login["user"])
            page.type("admin-email", login["email"])
            page.type("admin-password", login.get("password", ""))
            page.type("admin-password2", login.get("password", ""))
        self.expect("Step 7 of 7", 6, next_label="Finish setup")
        page.click("wizard-next")
        page.wait("return document.getElementById('wizard-next').disabled === false"
                  " || document.querySelector('.screen.active').id === 'done'", timeout=120)

    def done_state(self):
        page = self.page
        page.wait_screen("done")
        return {
            "detail": page.text("done-detail"),
            "credentials": page.text("done-credentials") if page.visible("done-credentials") else None,
            "warnings": page.text("done-warnings") if page.visible("done-warnings") else None,
            "local_hint": page.visible("done-local-hint"),
            "error": page.text("done-error"),
        }

    # -- the steps --------------------------------------------------------------------

    def test_steps_counter_and_checks(self):
        page = self.page
        self.open_wizard()
        self.assertEqual(page.element("instance-path").get_attribute("value"), "~/Veskari")
        self.assertEqual(page.element("archive-root").get_attribute("value"), "~/Archivo_Ordenado")
        self.expect("Step 1 of 7", 0, back="Cancel", focus="instance-path", segments=7, filled=1)

        # Steps 0 and 1: blank or only spaces is refused, the field gets the focus.
        page.type("instance-path", "   ")
        page.click("wizard-next")
        self.expect("Step 1 of 7", 0, back="Cancel", error="Complete this field to continue.", focus="instance-path")
        page.type("instance-path", "~/NotYet")
        page.click("wizard-next")
        self.expect("Step 2 of 7", 1, focus="archive-root", filled=2)
        page.type("archive-root", "")
        page.click("wizard-next")
        self.expect("Step 2 of 7", 1, error="Complete this field to continue.", focus="archive-root")
        page.type("archive-root", "~/Archive")
        page.click("wizard-next")
        self.expect("Step 3 of 7", 2, focus="server-host")

        # The server step: the first empty field gets the focus; the hint on step 4 follows the address.
        page.type("server-host", "  ")
        page.click("wizard-next")
        self.expect("Step 3 of 7", 2, error=SERVER_STEP_MESSAGE, focus="server-host")
        page.type("server-host", "  myhost.lan  ")
        page.click("wizard-next")
        self.expect("Step 3 of 7", 2, error=SERVER_STEP_MESSAGE, focus="server-user")
        self.assertEqual(page.text("suggested-url"), "http://myhost.lan")

        # Just this computer: the apps step is the last of four.
        page.click("local-only-choice")
        self.expect("Step 4 of 4", 3, next_label="Finish setup", segments=4, filled=4, focus="app-whatsapp")
        page.click("wizard-back")
        self.expect("Step 3 of 4", 2, segments=4, filled=3)
        # "Continue" with both fields is the choice of a home server again.
        page.type("server-user", "alice")
        page.click("wizard-next")
        self.expect("Step 4 of 7", 3, segments=7, filled=4, focus="app-whatsapp")
        page.click("wizard-next")
        self.expect("Step 5 of 7", 4, focus="site-url")
        self.assertEqual(page.text("suggested-url"), "http://myhost.lan")
        page.click("wizard-next")
        self.expect("Step 6 of 7", 5, focus="net-domain")

        # Fields that only matter for one choice come and go with it.
        acme = Select(page.element("net-acme-mode"))
        self.assertEqual(acme.first_selected_option.get_attribute("value"), "dns")
        for mode, dns_fields in [("manual", False), ("http", False), ("dns", True)]:
            acme.select_by_value(mode)
            self.assertEqual(page.visible("net-dns-fields"), dns_fields, mode)
        page.click("net-wg-enable")
        self.assertFalse(page.visible("net-wg-fields"))
        page.click("net-wg-enable")
        self.assertTrue(page.visible("net-wg-fields"))
        page.click("wizard-next")
        self.expect("Step 7 of 7", 6, next_label="Finish setup", focus="admin-login-enable", filled=7)
        self.assertFalse(page.visible("admin-login-fields"))
        page.click("admin-login-enable")
        self.assertTrue(page.visible("admin-login-fields"))
        self.assertEqual(page.element("admin-user").get_attribute("value"), "admin")

        # Password checks, in their order; nothing is sent and the wizard stays usable.
        cases = [
            ("abc", "abd", "The two passwords don't match."),
            ("abcdefghij", "abcdefghiJ", "The two passwords don't match."),
            ("abc", "abc", "The admin password must be at least 10 characters."),
            ("ab cdefghij", "ab cdefghij", "The password can only use letters, numbers and ./:@%+=,~- here."),
            ("pässwörd123", "pässwörd123", "The password can only use letters, numbers and ./:@%+=,~- here."),
            ("abc'defghij", "abc'defghij", "The password can only use letters, numbers and ./:@%+=,~- here."),
        ]
        for password, repeat, message in cases:
            with self.subTest(password=password, repeat=repeat):
                page.type("admin-password", password)
                page.type("admin-password2", repeat)
                page.click("wizard-next")
                self.expect("Step 7 of 7", 6, next_label="Finish setup", error=message)
                self.assertTrue(page.element("wizard-next").is_enabled())
                self.assertTrue(page.element("wizard-back").is_enabled())
        self.assertEqual(page.sent("complete_setup"), [])
        self.assertEqual(self.ssh_runs(), [])
        self.assertFalse(os.path.exists(os.path.join(self.home, "NotYet")))

        # Back to the start and out; opening it again keeps what was typed.
        for _ in range(6):
            page.click("wizard-back")
        self.expect("Step 1 of 7", 0, back="Cancel")
        page.click("wizard-back")
        page.wait(
            "const s = document.querySelector('.screen.active'); return s && ['welcome', 'instances'].includes(s.id);"
        )
        page.click("welcome-setup" if page.screen() == "welcome" else "new-choice")
        page.wait_screen("wizard")
        self.expect("Step 1 of 7", 0, back="Cancel")
        self.assertEqual(page.element("server-host").get_attribute("value"), "  myhost.lan  ")
        self.assertEqual(page.element("admin-password").get_attribute("value"), "abc'defghij")

    # -- local only, for real -----------------------------------------------------------

    def test_local_only_setup_then_portal_and_import_monitor(self):
        page = self.page
        taken = os.path.join(self.home, "Taken")
        os.makedirs(taken, exist_ok=True)
        self.open_wizard()
        page.type("instance-path", "~/Taken")
        page.click("wizard-next")
        page.type("archive-root", "~/Archive")
        page.click("wizard-next")
        # Values on server-only steps that the local flow must not send.
        page.type("server-host", "stale.example")
        page.type("server-user", "stale")
        page.click("wizard-next")
        page.click("wizard-next")
        page.type("site-url", "https://stale.example/")
        page.click("wizard-next")
        page.type("net-domain", "stale.example")
        Select(page.element("net-acme-mode")).select_by_value("manual")
        page.type("net-wg-port", "4242")
        page.click("wizard-next")
        page.click("admin-login-enable")
        page.type("admin-password", "short")
        page.type("admin-password2", "different")
        for _ in range(4):
            page.click("wizard-back")
        page.click("local-only-choice")
        page.click("app-takeout")
        self.expect("Step 4 of 4", 3, next_label="Finish setup")

        # A folder that is there but is no installation: the command's sentence under the
        # folder field, back on the folder step; then retry.
        page.click("wizard-next")
        page.wait_text("instance-path-error",
                       "That folder already exists and isn't a Veskari installation. Choose a different folder.")
        self.expect("Step 1 of 4", 0, back="Cancel", error="", focus="instance-path")
        self.assertFalse(page.visible("setup-progress"))
        page.type("instance-path", "~/Veskari")
        page.click("wizard-next")
        page.click("wizard-next")
        page.click("local-only-choice")
        page.click("wizard-next")
        self.assertEqual(page.text("wizard-next"), "Preparing Veskari...")
        self.assertFalse(page.element("wizard-next").is_enabled())
        self.assertFalse(page.element("wizard-back").is_enabled())

        page.wait_screen("done", timeout=240)
        # Both finishes sent the local request: server-only values stay home, whatever was typed.
        local_request = [
            ("instancePath", "~/Veskari"), ("serverHost", ""), ("serverUser", ""), ("siteUrl", ""),
            ("archiveRoot", "~/Archive"), ("recommendedApps", ["whatsapp"]), ("localOnly", True), ("adminUser", ""),
            ("adminEmail", ""), ("adminPassword", ""), ("domain", ""), ("acmeMode", "dns"), ("dnsProvider", ""),
            ("dnsEnv", ""), ("wgEnabled", False), ("wgPort", "51820"), ("wgEndpoint", ""),
        ]
        first, second = page.sent("complete_setup")
        self.assertEqual(first, [("request", [("instancePath", "~/Taken")] + local_request[1:])])
        self.assertEqual(second, [("request", local_request)])
        self.assertEqual(
            self.done_state(),
            {
                "detail": "Everything is installed on this computer. Your portal opens privately right here.",
                "credentials": None,
                "warnings": None,
                "local_hint": True,
                "error": "",
            },
        )

        folder = os.path.join(self.home, "Veskari")
        config = site_env(folder)
        self.assertEqual(
            {k: config[k] for k in ("LOCAL_MODE", "SERVER_HOST", "SERVER_USER", "DOMAIN", "SITE_URL", "ACME_MODE",
                                    "WG_ENABLED", "WG_PORT", "ARCHIVE_ROOT")},
            {"LOCAL_MODE": "1", "SERVER_HOST": "", "SERVER_USER": "", "DOMAIN": "", "SITE_URL": "",
             "ACME_MODE": "dns", "WG_ENABLED": "0", "WG_PORT": "51820",
             "ARCHIVE_ROOT": os.path.join(self.home, "Archive")},
        )
        self.assertTrue(os.path.isdir(os.path.join(folder, ".git")))
        self.assertTrue(os.path.isfile(os.path.join(folder, "local", "db", "veskari.sqlite")))
        self.assertTrue(os.path.isdir(os.path.join(folder, "local", "apps", "whatsapp")))
        self.assertFalse(os.path.exists(os.path.join(folder, "local", "apps", "takeout")))
        self.assertEqual(read(self.pointer), folder)
        self.assertFalse(os.path.exists(self.settings), "a local-only setup saves no address")
        self.assertEqual(self.ssh_runs(), [])

        # Where things went, each folder a button away from the file manager.
        archive = os.path.join(os.path.realpath(self.home), "Archive")
        page.wait_not_hidden("done-folders", what="the folders on the done screen")
        self.assertEqual([page.text("done-installation"), page.text("done-archive")],
                         [os.path.realpath(folder), archive])
        os.makedirs(archive, exist_ok=True)
        for button, opened in [("done-open-installation", os.path.realpath(folder)), ("done-open-archive", archive)]:
            with self.subTest(button):
                if os.path.exists(self.xdg_record):
                    os.remove(self.xdg_record)
                page.click(button)
                wait_until(lambda: os.path.exists(self.xdg_record), 30, "xdg-open to run")
                self.assertEqual(json.loads(read(self.xdg_record))["args"], [opened])

        # "Open your portal": the local portal starts once, then its address is reused.
        page.click("done-open")
        self.desktop.wait_for_windows(lambda ws: [w for w in ws if w.role == "portal"], what="the portal window")
        address = page.wait("return veskariPageTest.state.activePortalUrl")
        self.assertRegex(address, r"^http://127\.0\.0\.1:\d+/$")
        page.click("done-open")
        self.assertEqual(page.js("return veskariPageTest.state.activePortalUrl"), address)
        self.assertEqual(page.text("done-error"), "")

        # The import monitor on the real Sink; a dropped file goes all the way into the archive.
        page.click("done-imports")
        page.wait_screen("first-import")
        page.monitor.wait_summary("Your Sink is ready for its first import.")
        self.assertEqual(page.text("sink-path"), os.path.join(folder, "local", "sink"))
        photo = os.path.join(self.home, "photo.jpg")
        with open(photo, "wb") as f:
            f.write(b"\xff\xd8 not much of a photo \xff\xd9")
        page.deliver_drag({"type": "drop", "paths": [photo]})
        page.wait(
            "return document.getElementById('sink-summary').textContent.startsWith('1 batch · 1 ingested · 0 remaining · ')",
            timeout=60,
            what="the dropped photo to reach the archive",
        )
        self.assertEqual(
            page.js("return Array.from(document.querySelectorAll('#sink-pipeline li'), (s) => s.className)"),
            ["done", "done", "done", "done"],
        )
        self.assertTrue(os.path.exists(photo), "the dropped file is copied, not moved")

    # -- home server, with the stand-in ssh ---------------------------------------------

    def test_home_server_request_and_generated_login(self):
        folder = server_installation(os.path.join(self.home, "servers", "first"))
        remote_home = os.path.join(self.scratch, "remote-home")
        os.makedirs(remote_home)
        replace_json(self.ssh_plan, {"check": {"exit": 0}, "login": {"run": True, "home": remote_home}})
        self.fill_home_server(
            folder,
            {
                "domain": " archive.example.org ",
                "provider": " cf ",
                "dns_env": "CF_Token=abc\nCF_Account_ID=42",
                "wg_port": " 51999 ",
                "wg_endpoint": " home.example.org:51999 ",
                "login": {"user": "admin", "email": "alice@example.org"},
            },
        )
        self.assertEqual(
            self.request_sent(),
            [("instancePath", folder), ("serverHost", "homeserver.lan"), ("serverUser", "alice"), ("siteUrl", ""),
             ("archiveRoot", "~/Archive"), ("recommendedApps", ["whatsapp", "takeout"]), ("localOnly", False),
             ("adminUser", "admin"), ("adminEmail", "alice@example.org"), ("adminPassword", ""),
             ("domain", "archive.example.org"), ("acmeMode", "dns"), ("dnsProvider", "cf"),
             ("dnsEnv", "CF_Token=abc\nCF_Account_ID=42"), ("wgEnabled", True), ("wgPort", "51999"),
             ("wgEndpoint", "home.example.org:51999")],
        )
        check, login = self.ssh_runs()
        generated = dict(line.split("=", 1) for line in login["stdout"].splitlines())
        self.assertEqual(generated["ADMIN_USER"], "admin")
        self.assertEqual(len(generated["ADMIN_PASSWORD"]), 24)
        self.assertEqual(
            self.done_state(),
            {
                "detail": "Everything is installed and configured.",
                "credentials": "Save this login now -- it's shown only once:\nUsername: admin\nPassword: "
                + generated["ADMIN_PASSWORD"],
                "warnings": None,
                "local_hint": False,
                "error": "",
            },
        )

        self.assertEqual(check["argv"], ["-o", "BatchMode=yes", "-o", "ConnectTimeout=5", "alice@homeserver.lan", "true"])
        self.assertEqual(
            login["argv"],
            ["-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "alice@homeserver.lan", "bash", "-s", "--",
             "'admin'", "'alice@example.org'", "'http://homeserver.lan/'", "''"],
        )
        self.assertEqual(login["stdin"], read(os.path.join(folder, "scripts", "setup_authelia.sh")))
        config = site_env(folder)
        self.assertEqual(
            {k: config[k] for k in ("LOCAL_MODE", "SERVER_HOST", "SERVER_USER", "DOMAIN", "SITE_URL", "ACME_MODE",
                                    "DNS_PROVIDER", "WG_ENABLED", "WG_PORT", "WG_ENDPOINT", "ARCHIVE_ROOT")},
            {"LOCAL_MODE": "0", "SERVER_HOST": "homeserver.lan", "SERVER_USER": "alice",
             "DOMAIN": "archive.example.org", "SITE_URL": "http://homeserver.lan/", "ACME_MODE": "dns",
             "DNS_PROVIDER": "cf", "WG_ENABLED": "1", "WG_PORT": "51999", "WG_ENDPOINT": "home.example.org:51999",
             "ARCHIVE_ROOT": os.path.join(self.home, "Archive")},
        )
        self.assertEqual(read(os.path.join(folder, "secrets", "dns_env")), "CF_Token=abc\nCF_Account_ID=42\n")
        self.assertEqual(read(self.settings), "SITE_URL=http://homeserver.lan/\n")
        self.assertEqual(read(self.pointer), folder)
        for app in ("whatsapp", "takeout"):
            self.assertTrue(os.path.isdir(os.path.join(folder, "local", "apps", app)), app)

    def test_home_server_outcomes_on_the_done_screen(self):
        login = {"user": "admin", "email": "alice@example.org"}
        cases = [
            (
                "reported login, shown as text",
                {"check": {"exit": 0}, "login": {"exit": 0, "stdout": "ADMIN_USER=<b>boss</b> & co\n"}},
                dict(login, password="Str0ng.Pass:word"),
                {"detail": "Everything is installed and configured.",
                 "credentials": "Save this login now -- it's shown only once:\nUsername: <b>boss</b> & co\n"
                                "Password: (the password you chose)",
                 "warnings": None},
            ),
            (
                "server unreachable",
                {"check": {"exit": 255, "stderr": "ssh: connect to host homeserver.lan port 22: No route to host"}},
                login,
                {"detail": "Setup finished, but a couple of things need attention:",
                 "credentials": None,
                 "warnings": UNREACHABLE + "\nCould not set up the login for admin: the server wasn't reachable. "
                                           "Run this again from Settings once it is."},
            ),
            (
                "login script fails",
                {"check": {"exit": 0}, "login": {"exit": 1, "stderr": "  docker: command not found\n"}},
                login,
                {"detail": "Setup finished, but a couple of things need attention:",
                 "credentials": None,
                 "warnings": "Could not set up the login: docker: command not found"},
            ),
        ]
        for number, (name, plan, login_fields, expected) in enumerate(cases):
            with self.subTest(name):
                self.forget()
                replace_json(self.ssh_plan, plan)
                folder = server_installation(os.path.join(self.home, "servers", f"case-{number}"))
                self.fill_home_server(
                    folder,
                    {"site": "https://portal.example.org/x", "acme": "manual", "provider": "cf",
                     "dns_env": "CF_Token=abc", "wg": False, "wg_port": " 51000 ",
                     "wg_endpoint": "ignored.example:1", "apps": (),
                     "login": login_fields},
                )
                state = self.done_state()
                self.assertEqual({k: state[k] for k in expected}, expected)
                request = dict(self.request_sent())
                self.assertEqual(
                    {k: request[k] for k in ("siteUrl", "recommendedApps", "acmeMode", "dnsProvider", "dnsEnv",
                                             "wgEnabled", "wgPort", "wgEndpoint", "adminPassword")},
                    {"siteUrl": "https://portal.example.org/x", "recommendedApps": [], "acmeMode": "manual",
                     "dnsProvider": "", "dnsEnv": "", "wgEnabled": False, "wgPort": "51000", "wgEndpoint": "",
                     "adminPassword": login_fields.get("password", "")},
                )
                self.assertFalse(state["local_hint"])
                # What the server printed stays text: no element but the heading (its "--" kept
                # on one line) and the two values, each with its copy button.
                self.assertEqual(self.page.js(
                    "return Array.from(document.querySelectorAll('#done-credentials *'), (e) => e.tagName)"),
                    ["STRONG", "SPAN", "SPAN", "BUTTON", "SPAN", "BUTTON"] if expected["credentials"] else [])

                config = site_env(folder)
                self.assertEqual(
                    {k: config[k] for k in ("SITE_URL", "ACME_MODE", "DNS_PROVIDER", "WG_ENABLED", "WG_PORT",
                                            "WG_ENDPOINT")},
                    {"SITE_URL": "https://portal.example.org/x", "ACME_MODE": "manual", "DNS_PROVIDER": "",
                     "WG_ENABLED": "0", "WG_PORT": "51000", "WG_ENDPOINT": ""},
                )
                self.assertFalse(os.path.exists(os.path.join(folder, "secrets", "dns_env")))
                self.assertFalse(os.path.exists(os.path.join(folder, "local", "apps")))
                runs = self.ssh_runs()
                self.assertEqual([run["kind"] for run in runs], ["check"] if plan["check"]["exit"] else ["check", "login"])
                if len(runs) == 2:
                    self.assertEqual(runs[1]["argv"][-4:], ["'admin'", "'alice@example.org'",
                                                            "'https://portal.example.org/x'",
                                                            f"'{login_fields.get('password', '')}'"])


if __name__ == "__main__":
    unittest.main()

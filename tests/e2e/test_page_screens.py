"""Every screen of the page in the real window, light and dark, large and at the smallest size,
as pictures for people (saved under the artifacts folder) and with the checks a designer
would make: nothing wider than the window, and in the dark no control or box left light.

The pictures need each screen at its fullest (warnings and a login on one done screen,
running, queued and failed jobs at once), which the real commands only give in separate
runs; so here the page's command function answers from a table in the test. What those
commands really do is tested by the other test_page_* files.

WebKitGTK takes the page's dark preference from the GTK theme: GTK_THEME=Adwaita:dark
makes prefers-color-scheme: dark match.
"""

import json
import os
import unittest

from tests.e2e.common import artifacts_dir
from tests.e2e.display import Desktop
from tests.e2e.page import Page
from tests.e2e.pixels import WindowPicture, luminance

SIZES = [(1180, 820), (480, 400)]

# Canned answers for the page's command function, by command name, given to the page through
# its automation object (ui/js/automation.js), which every script here uses as `veskariPageTest`.
CANNED = """
window.cannedAnswers = {
  host_os: "linux",
  target_url: "http://192.168.1.10:8080/",
  discover_local_instances: [
    { path: "/home/ada/Veskari", name: "Veskari", siteUrl: null, configured: true, localOnly: true },
    { path: "/home/ada/Documents/Archives/family-archive-with-a-rather-long-folder-name/veskari-core",
      name: "veskari-core", siteUrl: "https://archive.example.org/", configured: true, localOnly: false },
    { path: "/home/ada/veskari", name: "veskari", siteUrl: null, configured: false, localOnly: false },
  ],
  complete_setup: {
    url: "http://homeserver.lan/",
    instancePath: "/home/ada/Veskari",
    warnings: [
      "Could not reach alice@homeserver.lan over SSH. Make sure the server is on, homeserver.lan is still its real address, and your key is authorized (from a terminal: ssh-copy-id alice@homeserver.lan). You can finish setup anyway and fix this later -- it won't stop the install, but the portal won't be reachable until it's resolved.",
      "Could not install takeout: No module named 'zipfile64'",
    ],
    warningCauses: ["server", "apps"],
    adminCredentials: { username: "admin", password: "q7Rk2xVb0yTnL4pWc9sHfA1e" },
  },
  sink_status: {
    sink_path: "/home/ada/Veskari/local/sink",
    worker_running: false,
    worker_error: "The archive disk is full.",
    summary: { batches: 3, ingested_files: 120, remaining_files: 40, eta_seconds: 61, running: 1 },
    jobs: [
      { name: "Camera roll 2024", kind: "photos", phase: "indexing", status: "running", processed_files: 12,
        total_files: 40, copied_files: 10, skipped_files: 2, eta_seconds: 30 },
      { name: "WhatsApp Chat with Family.zip", kind: "whatsapp", phase: "received", status: "queued" },
      { name: "takeout-20240301T101010Z-001.zip", kind: "takeout", phase: "failed", status: "failed",
        error: "The export is incomplete: takeout-20240301T101010Z-002.zip is missing." },
      { name: "Scans", kind: "photos", phase: "complete", status: "complete", processed_files: 1, total_files: 1,
        copied_files: 1 },
    ],
  },
};
veskariPageTest.substitute({
  call: async (command) => {
    if (!(command in window.cannedAnswers)) throw "Enter a complete http:// or https:// address.";
    return structuredClone(window.cannedAnswers[command]);
  },
});
"""

# Each screen: its name in the picture file and the page script that brings it up.
SCREENS = [
    ("loading", "veskariPageTest.goTo('loading');"),
    ("unreachable", """
        window.cannedAnswers.discover_local_instances = [];
        veskariPageTest.goTo('loading');
        veskariPageTest.checkSavedInstance();
     """),
    ("untrusted", """
        window.cannedAnswers.discover_local_instances = [];
        window.cannedAnswers.probe_portal = { status: 200, reason: "OK", portal: true, certificate: "untrusted" };
        veskariPageTest.checkSavedInstance();
     """),
    ("not-portal", """
        window.cannedAnswers.discover_local_instances = [];
        window.cannedAnswers.probe_portal = { status: 404, reason: "Not Found", portal: false, certificate: "none" };
        veskariPageTest.checkSavedInstance();
     """),
    ("instances", "veskariPageTest.goToDiscovery();"),
    ("welcome", "veskariPageTest.goTo('welcome');"),
    ("manual", """
        veskariPageTest.goTo('manual');
        document.getElementById('manual-url').value = 'ftp://archive.example.org';
        veskariPageTest.connect('ftp://archive.example.org', document.getElementById('manual-connect'),
                                document.getElementById('manual-error'));
     """),
    *[
        (f"wizard-step-{step}", f"""
            const page = veskariPageTest;
            window.veskariStateUp = false;
            page.beginWizard().then(() => {{
              page.state.wizardStep = {step};
              document.getElementById('admin-login-enable').checked = true;
              document.getElementById('admin-login-fields').hidden = false;
              page.updateWizard();
              document.getElementById('setup-error').textContent = {json.dumps(error)};
            }}).then(() => {{ window.veskariStateUp = true; }});
         """)
        for step, error in [(0, ""), (1, ""), (2, "Complete these fields to continue -- or choose “Just this computer for now” below."),
                            (3, ""), (4, ""), (5, ""), (6, "The two passwords don't match.")]
    ],
    ("wizard-local", """
        const page = veskariPageTest;
        window.veskariStateUp = false;
        page.beginWizard().then(() => { page.state.wizardStep = 2; page.chooseLocalOnly(); })
          .then(() => { window.veskariStateUp = true; });
     """),
    ("done", """
        const page = veskariPageTest;
        window.veskariStateUp = false;
        page.beginWizard().then(() => {
          document.getElementById('admin-login-enable').checked = false;
          return page.finishSetup();
        }).then(() => { window.veskariStateUp = true; });
     """),
    ("done-local", """
        window.cannedAnswers.complete_setup = { url: "", instancePath: "/home/ada/Veskari", warnings: [], adminCredentials: null };
        const page = veskariPageTest;
        window.veskariStateUp = false;
        page.beginWizard().then(() => { page.state.wizardStep = 2; page.chooseLocalOnly(); return page.finishSetup(); })
          .then(() => { window.veskariStateUp = true; });
     """),
    ("platform-note", "veskariPageTest.goTo('platform-note');"),
    ("connected", "veskariPageTest.showConnected('/home/ada/Veskari', 'https://homeserver.lan/', false, 'pinned');"),
    ("forget", """
        veskariPageTest.showConnected('/home/ada/Veskari', 'https://homeserver.lan/', false, 'pinned');
        document.getElementById('connected-forget').click();
     """),
    ("first-import", """
        window.veskariStateUp = false;
        veskariPageTest.beginFirstImport({ instancePath: '/home/ada/Veskari', url: '' }).then(() => {
          const zone = document.getElementById('sink-drop');
          zone.classList.add('dragging');
        }).then(() => { window.veskariStateUp = true; });
     """),
]

# True once a SCREENS script is done: the ones that wait for the page (a promise) say when they
# are, so nothing they change afterwards restarts an entrance animation under a check.
BROUGHT_UP = "return window.veskariStateUp !== false"


def shown_screen(name):
    """The id of the screen a SCREENS entry brings up: "wizard-step-2" and "done-local" are
    states of the wizard and done screens."""
    return "wizard" if name.startswith("wizard") else name.replace("-local", "")


# Settled: the screen's own entrance and every finite transition are over.
SETTLED = """
return document.getAnimations().every((a) => a.playState !== 'running'
  || a.effect.getComputedTiming().iterations === Infinity);
"""

# Boxes the dark theme must not leave light: [selector, what].
DARK_SURFACES = [
    ("input[type=text]:not([hidden])", "a text field"),
    ("select", "the certificate choice"),
    ("textarea", "the provider credentials"),
    (".warnings:not([hidden])", "a notice box"),
    ("button.secondary", "a secondary button"),
    (".instance-card", "an installation card"),
    (".job", "a job row"),
    ("#sink-path", "the Sink folder"),
]


class ScreensBase:
    theme = ""
    env: dict = {}

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.app = cls.desktop.start_app(env=cls.env)
        cls.page = Page(cls.app)
        cls.page.wait_started()
        (cls.window,) = cls.desktop.mapped_windows("main")
        cls.folder = os.path.join(artifacts_dir(), "page-screens")

    def bring_up(self, script):
        """Loads the page afresh and brings one screen up with canned answers."""
        page = self.page
        page.reload()
        page.wait_started()
        page.js(CANNED)
        page.js(script)

    def test_screens(self):
        page = self.page
        self.assertEqual(page.js("return matchMedia('(prefers-color-scheme: dark)').matches"), self.theme == "dark")
        for width, height in SIZES:
            self.app.driver.set_window_rect(width=width, height=height)
            page.wait_equal([width, height], "return [innerWidth, innerHeight]", what=f"the window at {width}x{height}")
            for name, script in SCREENS:
                with self.subTest(screen=name, size=f"{width}x{height}"):
                    self.bring_up(script)
                    page.wait_screen(shown_screen(name))
                    page.wait(BROUGHT_UP, what="the screen's state to be brought up")
                    page.wait(SETTLED, what="animations to settle")
                    overflow = page.js(
                        """
                        const wide = document.documentElement.scrollWidth - document.documentElement.clientWidth;
                        const cut = Array.from(document.querySelectorAll('.screen.active button, .screen.active h1'))
                          .filter((e) => e.offsetParent && e.scrollWidth > e.clientWidth + 1)
                          .map((e) => e.id || e.textContent.trim());
                        return { wide, cut };
                        """
                    )
                    self.assertEqual(overflow, {"wide": 0, "cut": []}, "content wider than its box")
                    self.shoot(f"{name}-{width}x{height}")
                    if name == "wizard-step-5":
                        self.check_fields_alike()
                    if self.theme == "dark":
                        self.check_dark_surfaces(name)

    def shoot(self, name, scrolled=True):
        page = self.page
        page.js("window.scrollTo(0, 0)")
        WindowPicture(self.desktop, self.window.xid).save(os.path.join(self.folder, f"{self.theme}-{name}.png"))
        if scrolled and page.js("return document.documentElement.scrollHeight > innerHeight + 40"):
            page.js("window.scrollTo(0, document.documentElement.scrollHeight)")
            page.wait("return Math.ceil(scrollY + innerHeight) >= document.documentElement.scrollHeight - 1")
            WindowPicture(self.desktop, self.window.xid).save(os.path.join(self.folder, f"{self.theme}-{name}-end.png"))
            page.js("window.scrollTo(0, 0)")

    def check_fields_alike(self):
        """The certificate choice and the credentials field look like the text fields beside them."""
        page = self.page
        fields = ["net-domain", "net-acme-mode", "net-dns-env"]
        looks = page.js(
            """
            // In view, so the pixels read below are the fields' own.
            document.getElementById(arguments[0][1]).scrollIntoView({ block: 'center' });
            return arguments[0].map((id) => {
              const e = document.getElementById(id), style = getComputedStyle(e), r = e.getBoundingClientRect();
              return { box: [r.left, r.top, r.width, r.height], radius: style.borderTopLeftRadius,
                       border: style.borderTopColor, size: style.fontSize };
            });
            """,
            fields,
        )
        fills = self.settled_pixels([(look["box"][0] + 3, look["box"][1] + look["box"][3] / 2) for look in looks])
        reference = looks[0]
        for field, look, fill in zip(fields[1:], looks[1:], fills[1:]):
            self.assertEqual((look["radius"], look["border"], look["box"][2]),
                             (reference["radius"], reference["border"], reference["box"][2]), field)
            self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(fill, fills[0])), f"{field} fill {fill} vs {fills[0]}")
        self.assertGreaterEqual(looks[1]["box"][3], reference["box"][3] - 1, "the choice is as tall as a field")

    def settled_pixels(self, points):
        """The pixels at `points` once the window shows the page as it is now: a scroll reaches
        the screen a frame or more after the script that made it, later on a loaded machine. Two
        pictures in a row, each after the page has drawn two more frames, must agree."""
        previous = None
        for _ in range(20):
            self.app.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "requestAnimationFrame(() => requestAnimationFrame(() => done()));"
            )
            picture = WindowPicture(self.desktop, self.window.xid, self.page)
            pixels = [picture.pixel(x, y) for x, y in points]
            if pixels == previous:
                return pixels
            previous = pixels
        self.fail(f"the window did not settle on one picture: {previous}")

    def check_dark_surfaces(self, screen):
        """Samples the pixels just inside each visible box's left edge, clear of its text."""
        page = self.page
        for selector, what in DARK_SURFACES:
            boxes = page.js(
                """
                return Array.from(document.querySelectorAll('.screen.active ' + arguments[0]))
                  .filter((e) => e.offsetParent)
                  .map((e) => e.getBoundingClientRect())
                  .filter((r) => r.width > 8 && r.height > 8 && r.top >= 0 && r.bottom <= innerHeight)
                  .map((r) => [r.left, r.top, r.height]);
                """,
                selector,
            )
            if not boxes:
                continue
            colours = self.settled_pixels([(left + 3, top + box_height / 2) for left, top, box_height in boxes])
            for colour in colours:
                self.assertLess(luminance(colour), 0.12, f"{what} on {screen} is light in the dark theme: {colour}")


class LightScreens(ScreensBase, unittest.TestCase):
    theme = "light"
    env = {}


class DarkScreens(ScreensBase, unittest.TestCase):
    theme = "dark"
    env = {"GTK_THEME": "Adwaita:dark"}


if __name__ == "__main__":
    unittest.main()

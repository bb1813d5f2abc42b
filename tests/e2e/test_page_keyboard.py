"""The page with the keyboard and at the smallest size, in the real window: Enter moves the
wizard on and sends the manual address, a validation message is in view with its field
focused and marked invalid, the stacked footer puts the primary action first, "--" never
breaks across lines, the login's copy buttons fill the desktop's clipboard, and the import
pipeline's dot sits on its step's centre.

The page's command function answers from a small table here where the commands themselves
are not the point (they are tested in the other test_page_* files); the manual address goes
to the real probe. Scripts reach the page through its automation object, `veskariPageTest`
(ui/js/automation.js).
"""

import subprocess
import unittest

from selenium.webdriver.common.keys import Keys

from tests.e2e.page import desktop_with_page

CANNED = """
window.cannedAnswers = {
  host_os: "linux",
  complete_setup: { url: "http://homeserver.lan/", instancePath: "/home/ada/Veskari", warnings: [],
                    adminCredentials: { username: "admin", password: "q7Rk2x-Vb0yT" } },
  sink_status: { sink_path: "/home/ada/Veskari/local/sink", worker_running: true,
                 summary: { batches: 1, ingested_files: 1, remaining_files: 1, running: 1 },
                 jobs: [ { name: "Scans", kind: "photos", phase: "indexing", status: "running",
                           processed_files: 1, total_files: 2 } ] },
};
veskariPageTest.substitute({
  call: async (command) => {
    if (!(command in window.cannedAnswers)) throw "not in this test's table: " + command;
    return structuredClone(window.cannedAnswers[command]);
  },
});
"""

# Where an element is, against the window: [top, bottom, innerHeight].
SETTLED = """
return document.getAnimations().every((a) => a.playState !== 'running'
  || a.effect.getComputedTiming().iterations === Infinity);
"""

PLACE = """
const r = document.getElementById(arguments[0]).getBoundingClientRect();
return [r.top, r.bottom, innerHeight];
"""


def clipboard_text(desktop) -> str:
    """The desktop clipboard's text, read by a GTK client of the test's own display."""
    script = (
        "import gi; gi.require_version('Gtk', '3.0'); gi.require_version('Gdk', '3.0');"
        "from gi.repository import Gtk, Gdk;"
        "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')"
    )
    return subprocess.run(["/usr/bin/python3", "-c", script], env=desktop.env, capture_output=True, text=True,
                          timeout=30, check=True).stdout


class Keyboard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app, cls.page = desktop_with_page(cls.addClassCleanup)
        cls.page.wait_started()

    def size(self, width, height):
        self.app.driver.set_window_rect(width=width, height=height)
        self.page.wait_equal([width, height], "return [innerWidth, innerHeight]", what=f"the window at {width}x{height}")

    def fresh(self, script=""):
        page = self.page
        page.reload()
        page.wait_started()
        page.js(CANNED)
        if script:
            page.js(script)

    def enter(self, element_id):
        self.page.element(element_id).send_keys(Keys.ENTER)

    def in_view(self, element_id):
        top, bottom, height = self.page.js(PLACE, element_id)
        return top >= 0 and bottom <= height

    def test_enter_moves_the_wizard_on_and_sends_the_manual_address(self):
        page = self.page
        self.size(1180, 820)
        self.fresh("veskariPageTest.beginWizard()")
        page.wait_screen("wizard")
        self.enter("instance-path")
        page.wait_text("step-count", "Step 2 of 7")
        self.enter("archive-root")
        page.wait_text("step-count", "Step 3 of 7")
        # Refused the same way as "Continue": the step stays, the message says why.
        self.enter("server-host")
        page.wait_focused("server-host")
        self.assertEqual(page.text("step-count"), "Step 3 of 7")
        self.assertNotEqual(page.text("setup-error"), "")
        # Enter in the provider credentials is a new line, not the next step.
        page.js("veskariPageTest.state.wizardStep = 5; veskariPageTest.updateWizard();")
        page.element("net-dns-env").send_keys("A=1", Keys.ENTER, "B=2")
        self.assertEqual(page.text("step-count"), "Step 6 of 7")
        self.assertEqual(page.value("net-dns-env"), "A=1\nB=2")

        # The manual form: Enter sends the address to the real probe, whose refusal shows.
        page.reload()
        page.wait_started()
        page.js("veskariPageTest.goTo('manual')")
        page.type("manual-url", "ftp://archive.example.org")
        self.enter("manual-url")
        page.manual.wait_error("Enter a complete http:// or https:// address.")
        self.assertEqual(page.manual.marked_invalid(), "true")
        self.assertEqual(page.focused(), "manual-url")
        page.element("manual-url").send_keys("x")
        self.assertIsNone(page.manual.marked_invalid())

    def test_messages_in_view_with_their_field_focused_and_marked(self):
        page = self.page
        cases = [
            # (size, step, admin login, fields to fill, field expected, message)
            ((1180, 820), 6, True, {"admin-password": "short", "admin-password2": "short"}, "admin-password",
             "The admin password must be at least 10 characters."),
            ((1180, 820), 6, True, {"admin-password": "long-enough-1", "admin-password2": "other"}, "admin-password2",
             "The two passwords don't match."),
            ((480, 400), 2, False, {"server-host": "", "server-user": ""}, "server-host",
             "Complete these fields to continue -- or choose “Just this computer for now” below."),
            ((480, 400), 2, False, {"server-host": "nas.lan", "server-user": ""}, "server-user",
             "Complete these fields to continue -- or choose “Just this computer for now” below."),
            ((480, 400), 0, False, {"instance-path": " "}, "instance-path", "Complete this field to continue."),
            ((480, 400), 6, True, {"admin-password": "short", "admin-password2": "short"}, "admin-password",
             "The admin password must be at least 10 characters."),
        ]
        for size, step, login, values, field, message in cases:
            with self.subTest(size=size, field=field, message=message):
                self.size(*size)
                self.fresh(f"""
                    const page = veskariPageTest;
                    page.beginWizard().then(() => {{
                      page.state.wizardStep = {step};
                      document.getElementById('admin-login-enable').checked = {'true' if login else 'false'};
                      document.getElementById('admin-login-fields').hidden = {'false' if login else 'true'};
                      page.updateWizard();
                      window.scrollTo(0, 0);
                    }});
                """)
                page.wait_screen("wizard")
                for name, value in values.items():
                    page.type(name, value)
                page.js("window.scrollTo(0, 0); document.getElementById('wizard-next').click();")
                page.wait_text("setup-error", message)
                self.assertEqual(page.focused(), field)
                self.assertEqual(page.js("return document.activeElement.getAttribute('aria-invalid')"), "true")
                # Where the message ends up, once the step's entrance has finished moving it.
                page.wait(SETTLED, what="animations to settle")
                self.assertTrue(self.in_view("setup-error"), page.js(PLACE, "setup-error"))
                # Editing the field takes the mark away.
                page.element(field).send_keys("x")
                self.assertIsNone(page.js(f"return document.getElementById('{field}').getAttribute('aria-invalid')"))

    def test_stacked_footer_puts_the_primary_action_first(self):
        page = self.page
        self.size(480, 400)
        self.fresh("veskariPageTest.beginWizard()")
        page.wait_screen("wizard")
        for step in range(7):
            with self.subTest(step=step):
                page.js(f"veskariPageTest.state.wizardStep = {step}; veskariPageTest.updateWizard();")
                (next_top, _, _), (back_top, _, _) = page.js(PLACE, "wizard-next"), page.js(PLACE, "wizard-back")
                self.assertLess(next_top, back_top)
        # Side by side, Back stays on the left.
        self.size(1180, 820)
        left = page.js("return ['wizard-back', 'wizard-next'].map((id) => document.getElementById(id).getBoundingClientRect().left)")
        self.assertLess(left[0], left[1])

    def test_double_dash_stays_on_one_line_at_every_width(self):
        page = self.page
        self.fresh("veskariPageTest.showConnected('/home/ada/Veskari', '', true)")
        page.wait_screen("connected")
        for width in range(660, 1181, 40):
            with self.subTest(width=width):
                self.size(width, 820)
                lines = page.js(
                    "return Array.from(document.querySelectorAll('#connected-detail .nobreak'), (e) => e.getClientRects().length)"
                )
                self.assertEqual(lines, [1])
        self.assertEqual(page.text("connected-detail"),
                         "Your archive lives on this computer. The portal opens privately here -- no home server involved.")

    def test_login_values_are_copied_to_the_clipboard(self):
        page = self.page
        self.size(1180, 820)
        self.fresh("veskariPageTest.beginWizard().then(() => veskariPageTest.finishSetup())")
        page.wait_screen("done")
        self.assertEqual(
            page.text("done-credentials"),
            "Save this login now -- it's shown only once:\nUsername: admin\nPassword: q7Rk2x-Vb0yT",
        )
        buttons = page.driver.find_elements("css selector", "#done-credentials button.copy")
        self.assertEqual([b.get_attribute("aria-label") for b in buttons], ["Copy the username", "Copy the password"])
        for button, value in zip(buttons, ["admin", "q7Rk2x-Vb0yT"]):
            with self.subTest(value=value):
                button.click()
                self.assertEqual(clipboard_text(self.desktop), value)
        # Set apart from the warnings box: not the same frame.
        frames = page.js(
            "return ['done-credentials', 'done-warnings'].map((id) => getComputedStyle(document.getElementById(id)).borderTopColor + ' ' + getComputedStyle(document.getElementById(id)).borderTopWidth)"
        )
        self.assertNotEqual(frames[0], frames[1])

    def test_pipeline_dot_sits_on_its_steps_centre(self):
        page = self.page
        self.size(1180, 820)
        self.fresh("veskariPageTest.beginFirstImport({ instancePath: '/home/ada/Veskari', url: '' })")
        page.wait_screen("first-import")
        page.wait("return !!document.querySelector('#sink-pipeline li.active')")
        offset = page.js(
            """
            const step = document.querySelector('#sink-pipeline li.active');
            const dot = getComputedStyle(step, '::after');
            return parseFloat(dot.left) + parseFloat(dot.width) / 2 - step.clientWidth / 2;
            """
        )
        self.assertAlmostEqual(offset, 0, delta=0.5)


if __name__ == "__main__":
    unittest.main()

"""Accessibility of every screen of the page, checked inside the real window's web view.

axe-core (installed from npm into tests/e2e/a11y by scripts/install-deps.sh) is injected into
the main window's page and runs its WCAG 2.0 and 2.1 A and AA rules on each screen that
test_page_screens.py brings up, plus the states that carry messages (a wizard validation error,
a folder error, the setup's running steps, the manual address that did not answer, the done
screen offering the server's key, the import monitor with its notices, the notice about opened
files), in the light and the dark theme, large and at the smallest window size.

Beside axe's rules: placeholders, which axe leaves out, must reach 4.5:1 too (read off the
window's pixels). Every control of each state is reached with the Tab key and must show a
focus ring: an outline at least 2 px wide whose colour (composited onto what lies behind it)
has at least 3:1 contrast with that background. And the first button of each kind (filled,
secondary, installation card) is hovered with the pointer and its text checked again, since
hovered buttons change colour.

As in test_page_screens.py, the page's command function answers from a table in the test, so
that each state is complete; what the commands really do is tested by the other test_page_*
files.
"""

import os
import unittest

from tests.e2e.common import skip_file
from tests.e2e.display import Desktop
from tests.e2e.page import Page
from tests.e2e.pixels import WindowPicture, luminance
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from tests.e2e.test_page_screens import BROUGHT_UP, CANNED, SCREENS, SETTLED, SIZES, shown_screen

AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y", "node_modules", "axe-core", "axe.min.js")
AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"]


def setUpModule():
    if not os.path.isfile(AXE):
        skip_file(f"axe-core is not installed at {AXE} (scripts/install-deps.sh runs npm ci there)")


# States with messages in view, beyond the screens of test_page_screens.py:
# [name, screen id, script that brings the state up, condition it is complete].
MESSAGES = [
    ("wizard-folder-missing", "wizard", """
        const page = veskariPageTest;
        page.beginWizard().then(() => {
          document.getElementById('instance-path').value = '';
          return page.wizardNext();
        }).then(() => {
          document.getElementById('instance-path-error').textContent =
            'This folder is inside another installation. Choose a folder of its own.';
        });
     """, "return document.getElementById('setup-error').textContent !== ''"),
    ("wizard-running", "wizard", """
        const page = veskariPageTest;
        // The setup never answers; every other command still gets the table's answer (`canned`,
        // the substitute in use before this one).
        const canned = page.substitute({
          call: (command, args) => command === 'complete_setup' ? new Promise(() => {}) : canned.call(command, args),
        });
        page.beginWizard().then(() => {
          page.state.wizardStep = page.wizardFlow().length - 1;
          page.updateWizard();
          page.finishSetup();
          for (const payload of [
            { type: 'plan', steps: [{ id: 'app', label: 'Download Veskari' }, { id: 'deps', label: 'Install its parts' },
                                    { id: 'apps', label: 'Install the chosen apps' }, { id: 'server', label: 'Publish to the home server' }] },
            { type: 'start', step: 'app' }, { type: 'end', step: 'app', outcome: 'done' },
            { type: 'start', step: 'deps' }, { type: 'end', step: 'deps', outcome: 'failed' },
            { type: 'start', step: 'apps' }, { type: 'line', text: 'Collecting pillow>=10 (from -r requirements.txt (line 4))' },
          ]) page.onSetupEvent({ payload });
        });
     """, "return document.querySelectorAll('#setup-steps li').length === 4"),
    ("manual-unanswered", "manual", """
        window.cannedAnswers.probe_portal = 'No answer from https://archive.example.org/ in 5 seconds.';
        veskariPageTest.goTo('manual');
        document.getElementById('manual-url').value = 'https://archive.example.org/';
        veskariPageTest.connect('https://archive.example.org/', document.getElementById('manual-connect'),
                                document.getElementById('manual-error'));
     """, "return !document.getElementById('manual-unanswered').hidden"),
    ("done-server-key", "done", """
        window.cannedAnswers.server_host_key = {
          known: false, keyType: 'ssh-ed25519', fingerprint: 'SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s' };
        veskariPageTest.beginWizard().then(() => {
          document.getElementById('admin-login-enable').checked = true;
          return veskariPageTest.finishSetup();
        });
     """, """
        if (document.getElementById('done-host-key').hidden) return false;
        document.getElementById('done-retry-error').textContent = 'Could not reach alice@homeserver.lan over SSH.';
        return true;
     """),
    ("first-import-notices", "first-import", """
        const page = veskariPageTest;
        page.beginFirstImport({ instancePath: '/home/ada/Veskari', url: '' }).then(() => {
          page.setProblemNotice('Could not add holiday.mov: there is no room left in the Sink.');
          page.setInfoNotice('Import worker started. Watching progress…');
          // The progress line fades after a few seconds; here it stays for the check.
          for (const timer of page.state.noticeTimers) clearTimeout(timer);
        });
     """, "return !!document.querySelector('#sink-queue .job') && !document.getElementById('sink-notice-info').hidden"),
    ("open-files-notice", "welcome", """
        veskariPageTest.goTo('welcome');
        veskariPageTest.showOpenFilesNotice('none');
        veskariPageTest.dropAnywhere(['/home/ada/Pictures/holiday.jpg']);
     """, "return document.getElementById('welcome-error').textContent !== ''"),
]

# Runs axe on the whole page; answers the violations and the results axe could not decide
# ("needs review") as plain data.
RUN_AXE = """
const done = arguments[arguments.length - 1];
const plain = (rules) => rules.map((rule) => ({
  id: rule.id, help: rule.help,
  nodes: rule.nodes.map((node) => ({
    target: node.target.join(' '),
    message: node.failureSummary
      || [...node.any, ...node.all, ...node.none].map((check) => check.message).filter(Boolean).join('; ') })) }));
axe.run(document, { runOnly: { type: 'tag', values: arguments[0] }, resultTypes: ['violations', 'incomplete'] })
  .then((results) => done({ violations: plain(results.violations), review: plain(results.incomplete) }))
  .catch((error) => done({ error: String(error && error.stack || error) }));
"""

# The buttons whose colours change under the pointer, by kind: the first shown and enabled one
# of each kind in the state is hovered and its text checked again.
HOVERED = [
    ("filled button", "button:not(.secondary):not(.instance-card):not(#sink-notice-dismiss)"),
    ("secondary button", "button.secondary"),
    ("installation card", "button.instance-card"),
]

# axe's text contrast rule on one element (the first argument).
RUN_AXE_CONTRAST = """
const done = arguments[arguments.length - 1];
axe.run(arguments[0], { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] })
  .then((results) => done(results.violations.flatMap((rule) => rule.nodes.map((node) => node.failureSummary))))
  .catch((error) => done([String(error && error.stack || error)]));
"""

# Results axe leaves for a person to review that have been reviewed: [rule, target, why it is
# fine]. Any other one fails like a violation.
REVIEWED = [
    ("color-contrast", "#net-acme-mode",
     "the choice field's arrow is a background image, so axe cannot tell its fill; its text is the ink on the "
     "field colour, as in the text fields beside it, which axe does check (and test_page_screens.py checks "
     "that the fills are alike)"),
    ("color-contrast", ".drop-arrow", "a decorative arrow glyph, hidden from assistive technology; no text"),
    ("label-content-name-mismatch", "#sink-notice-dismiss", "the visible × is a symbol; the name says what it does"),
]

# How a control is named in the messages below; controls without an id that read alike (the
# copy buttons) are told apart by their place in the document.
LABEL = """
const label = (element) => {
  if (element.id) return '#' + element.id;
  const name = element.getAttribute('aria-label') || (element.textContent || '').trim().slice(0, 30);
  const place = Array.prototype.indexOf.call(document.getElementsByTagName('*'), element);
  return element.tagName.toLowerCase() + (element.className ? '.' + String(element.className).split(' ').join('.') : '')
    + ' "' + name + '" (element ' + place + ')';
};
"""

# The controls of the state that the Tab key should reach: those that are shown and enabled,
# in the screen and in the notice above it.
CONTROLS = LABEL + """
return Array.from(document.querySelectorAll(':is(.screen.active, #open-files-notice) '
    + ':is(button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"]))'))
  .filter((e) => !e.disabled && e.getClientRects().length > 0 && getComputedStyle(e).visibility === 'visible')
  .map(label);
"""

# The text boxes of the empty fields that show a placeholder, in full view:
# [label, left, top, width, height] in window pixels.
PLACEHOLDERS = LABEL + """
return Array.from(document.querySelectorAll('.screen.active :is(input, textarea)[placeholder]'))
  .filter((e) => !e.value && e.getClientRects().length > 0)
  .map((e) => {
    const r = e.getBoundingClientRect(), style = getComputedStyle(e);
    const left = r.left + parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth);
    const top = r.top + parseFloat(style.paddingTop) + parseFloat(style.borderTopWidth);
    const width = r.right - parseFloat(style.paddingRight) - parseFloat(style.borderRightWidth) - left;
    return [label(e), left, top, width, Math.min(parseFloat(style.lineHeight) || 20, r.bottom - top)];
  })
  .filter(([, left, top, width, height]) => top >= 0 && top + height <= innerHeight && left + width <= innerWidth);
"""

# Colours as [r, g, b, alpha] from computed styles, one laid over another, and what the
# ancestors' backgrounds of an element add up to behind it.
COLOURS = """
const rgba = (text) => {
  const m = text.match(/rgba?\\(([^)]*)\\)/);
  if (!m) return null;
  const [r, g, b, a = 1] = m[1].split(/[ ,\\/]+/).filter(Boolean).map(Number);
  return [r, g, b, a];
};
const over = (top, below) => top.slice(0, 3).map((c, i) => c * top[3] + below[i] * (1 - top[3])).concat(1);
const behindOf = (element) => {
  const layers = [];
  for (let e = element.parentElement; e; e = e.parentElement) {
    const fill = rgba(getComputedStyle(e).backgroundColor);
    if (fill && fill[3] > 0) layers.push(fill);
    if (fill && fill[3] === 1) break;
  }
  let behind = rgba(getComputedStyle(document.documentElement).backgroundColor) || [255, 255, 255, 1];
  if (behind[3] < 1) behind = over(behind, [255, 255, 255, 1]);
  for (const layer of layers.reverse()) behind = over(layer, behind);
  return behind;
};
"""

# The focused element and its focus ring: the outline, and the colour behind it (an outline
# with a non-negative offset is drawn outside the element, over its parent).
FOCUS_RING = LABEL + COLOURS + """
const element = document.activeElement;
if (!element || element === document.body || !element.closest('.screen.active, #open-files-notice')) return null;
const behind = behindOf(element);
const style = getComputedStyle(element);
const colour = rgba(style.outlineColor) || [0, 0, 0, 0];
return { label: label(element), style: style.outlineStyle, width: parseFloat(style.outlineWidth) || 0,
         ring: over(colour, behind), behind, visible: element.matches(':focus-visible') };
"""

# The fields the user types into or chooses from, in view: their edge and fill, each laid over
# what is behind the field.
FIELD_EDGES = LABEL + COLOURS + """
return Array.from(document.querySelectorAll('.screen.active :is(input:not([type]), input[type="text"], '
    + 'input[type="url"], input[type="email"], input[type="password"], select, textarea)'))
  .filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility === 'visible')
  .map((e) => {
    const style = getComputedStyle(e), behind = behindOf(e);
    return { label: label(e), behind, edge: over(rgba(style.borderTopColor) || [0, 0, 0, 0], behind),
             fill: over(rgba(style.backgroundColor) || [0, 0, 0, 0], behind),
             width: parseFloat(style.borderTopWidth) || 0 };
  });
"""

def contrast(first, second):
    """WCAG contrast ratio of two sRGB colours given as 0-255 channels."""
    high, low = sorted((luminance(tuple(first[:3])), luminance(tuple(second[:3]))), reverse=True)
    return (high + 0.05) / (low + 0.05)


def hex_colour(rgb):
    return "#" + "".join(f"{round(c):02x}" for c in rgb[:3])


class AccessibilityBase:
    theme = ""
    env: dict = {}

    @classmethod
    def setUpClass(cls):
        with open(AXE) as f:
            cls.axe_source = f.read()
        cls.desktop = Desktop()
        cls.addClassCleanup(cls.desktop.close)
        cls.app = cls.desktop.start_app(env=cls.env)
        cls.page = Page(cls.app)
        cls.page.wait_started()
        (cls.window,) = cls.desktop.mapped_windows("main")

    def states(self):
        """[name, screen id, script, ready condition] of every state to check."""
        for name, script in SCREENS:
            yield name, shown_screen(name), script, BROUGHT_UP
        yield from MESSAGES

    def bring_up(self, screen, script, ready):
        """Loads the page afresh, brings one state up with canned answers, adds axe."""
        page = self.page
        page.reload()
        page.wait_started()
        page.js(CANNED)
        page.js(script)
        page.wait_screen(screen)
        page.wait(ready, what="the state to be complete")
        page.wait(SETTLED, what="animations to settle")
        page.js(self.axe_source)

    def test_states(self):
        page = self.page
        self.assertEqual(page.js("return matchMedia('(prefers-color-scheme: dark)').matches"), self.theme == "dark")
        for width, height in SIZES:
            self.app.driver.set_window_rect(width=width, height=height)
            page.wait_equal([width, height], "return [innerWidth, innerHeight]", what=f"the window at {width}x{height}")
            for name, screen, script, ready in self.states():
                with self.subTest(state=name, size=f"{width}x{height}"):
                    self.bring_up(screen, script, ready)
                    with self.subTest(check="axe rules"):
                        self.check_rules()
                    with self.subTest(check="placeholders"):
                        self.check_placeholders()
                    with self.subTest(check="field edges"):
                        self.check_field_edges()
                    with self.subTest(check="focus rings"):
                        self.check_focus_rings()
                    with self.subTest(check="hovered buttons"):
                        self.check_hovered()

    def check_rules(self):
        result = self.app.driver.execute_async_script(RUN_AXE, AXE_TAGS)
        self.assertNotIn("error", result, "axe did not run")
        reviewed = {(rule, target) for rule, target, _ in REVIEWED}

        def lines(rules, kind):
            return [
                f"{rule['id']} ({kind}) at {node['target']}: {rule['help']}\n"
                f"      {node['message'].replace(chr(10), chr(10) + '      ')}"
                for rule in rules
                for node in rule["nodes"]
                if kind == "violation" or (rule["id"], node["target"]) not in reviewed
            ]

        found = lines(result["violations"], "violation") + lines(result["review"], "needs review")
        if found:
            self.fail(f"{len(found)} accessibility problem(s) in the {self.theme} theme:\n  - " + "\n  - ".join(found))

    def check_placeholders(self):
        """axe leaves placeholders out, and WebKit does not tell their style: they are read off
        the window's pixels. Inside the empty field's text box the pixel that stands out most
        from the field's fill is the text's own colour (the text's stems are wider than a pixel)."""
        page = self.page
        page.js("document.activeElement?.blur()")  # no caret among the text's pixels
        boxes = page.js(PLACEHOLDERS)
        if not boxes:
            return
        picture = WindowPicture(self.desktop, self.window.xid, self.page)
        problems = []
        for label, left, top, width, height in boxes:
            fill = picture.pixel(left - 4, top + height / 2)
            ratio, text = max(
                (contrast(picture.pixel(left + x, top + y), fill), picture.pixel(left + x, top + y))
                for x in range(int(width)) for y in range(int(height)))
            if ratio < 4.5:
                problems.append(f"{label}: placeholder {hex_colour(text)} on {hex_colour(fill)} is {ratio:.2f}:1")
        if problems:
            self.fail(f"faint placeholders in the {self.theme} theme:\n  - " + "\n  - ".join(problems))

    def check_field_edges(self):
        """A field must stand out from what is behind it by 3:1 (WCAG 1.4.11), by its edge or
        its fill: axe does not look at either. Checked unfocused (focus has its own ring)."""
        self.page.js("document.activeElement?.blur()")
        problems = []
        for field in self.page.js(FIELD_EDGES):
            edge = contrast(field["edge"], field["behind"]) if field["width"] >= 1 else 1
            fill = contrast(field["fill"], field["behind"])
            if max(edge, fill) < 3:
                problems.append(
                    f"{field['label']}: edge {hex_colour(field['edge'])} ({edge:.2f}:1) and fill "
                    f"{hex_colour(field['fill'])} ({fill:.2f}:1) on {hex_colour(field['behind'])}")
        if problems:
            self.fail(f"fields that do not stand out in the {self.theme} theme:\n  - " + "\n  - ".join(problems))

    def check_focus_rings(self):
        """Tabs from the top of the page through the state's controls: each must be reached
        and show its ring."""
        page = self.page
        controls = page.js(CONTROLS)
        # The start: the header above everything, made focusable for this (the page is
        # loaded afresh for the next state).
        page.js("const top = document.querySelector('.brand'); top.tabIndex = -1; top.focus();")
        reached, problems = [], []
        for _ in range(len(controls) + 5):
            ActionChains(self.app.driver).send_keys(Keys.TAB).perform()
            ring = page.js(FOCUS_RING)
            if ring is None or ring["label"] in reached:
                break
            reached.append(ring["label"])
            ratio = contrast(ring["ring"], ring["behind"])
            if not ring["visible"] or ring["style"] in ("none", "hidden") or ring["width"] < 2 or ratio < 3:
                problems.append(
                    f"{ring['label']}: outline {ring['style']} {ring['width']}px {hex_colour(ring['ring'])} "
                    f"on {hex_colour(ring['behind'])} is {ratio:.2f}:1"
                    + ("" if ring["visible"] else ", and :focus-visible does not match"))
        problems += [f"{label}: not reached with the Tab key" for label in controls if label not in reached]
        if problems:
            self.fail(f"focus rings missing or too faint in the {self.theme} theme:\n  - " + "\n  - ".join(problems))

    def check_hovered(self):
        page, problems = self.page, []
        for kind, selector in HOVERED:
            button = page.js(
                """return Array.from(document.querySelectorAll(':is(.screen.active, #open-files-notice) ' + arguments[0]))
                     .find((e) => !e.disabled && e.getClientRects().length > 0) || null;""",
                selector,
            )
            if button is None:
                continue
            page.js("arguments[0].scrollIntoView({ block: 'center' })", button)
            # Off the button first: a pointer already resting where the button now is (the same
            # place on the screen before) sends no move, and the page sets no hover without one.
            # (Selenium's offsets count from the element's centre: this is just left of its edge.)
            width = page.js("return arguments[0].getBoundingClientRect().width", button)
            ActionChains(self.app.driver).move_to_element_with_offset(button, -int(width / 2) - 4, 0) \
                .move_to_element(button).perform()
            page.wait("return arguments[0].matches(':hover')", button, what=f"the pointer over a {kind}")
            page.wait(SETTLED, what="the hover's transition to end")
            problems += [f"{kind} under the pointer:\n      " + message.replace("\n", "\n      ") for message in
                         self.app.driver.execute_async_script(RUN_AXE_CONTRAST, button)]
        if problems:
            self.fail(f"hovered buttons in the {self.theme} theme:\n  - " + "\n  - ".join(problems))


class LightAccessibility(AccessibilityBase, unittest.TestCase):
    theme = "light"
    env = {}


class DarkAccessibility(AccessibilityBase, unittest.TestCase):
    theme = "dark"
    env = {"GTK_THEME": "Adwaita:dark"}


if __name__ == "__main__":
    unittest.main()

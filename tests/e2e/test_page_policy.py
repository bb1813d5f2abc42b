"""The main page runs under its Content-Security-Policy, in the real window: script, style and
handlers that arrive as markup or text are refused (and the page hears a
securitypolicyviolation event naming the policy), while the page's own modules and stylesheet,
the style its script sets through the DOM, its drawn images and its bridge calls keep working.
"""

import unittest

from tests.e2e.page import desktop_with_page

POLICY = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'none'"

# Runs one attempt and answers what came of it: the violation the page heard (or null when
# none came within five seconds) and the attempt's effect, read after the violation arrived.
# `attempt` is inserted as code; the rest of the script waits for the event, never for a time.
TRY = """
const violation = new Promise((resolve) => {
  const timer = setTimeout(() => resolve(null), 5000);
  document.addEventListener('securitypolicyviolation', (e) => {
    clearTimeout(timer);
    resolve({ directive: e.effectiveDirective, policy: e.originalPolicy, disposition: e.disposition });
  }, { once: true });
});
window.__effect = null;
const probe = document.createElement('div');
probe.id = 'policy-probe';
document.body.append(probe);
%(attempt)s
violation.then((heard) => {
  const effect = (() => { %(effect)s })();
  probe.remove();
  done({ heard, effect });
});
"""

# Each refused attempt: what it is, the code that tries it, the directive that refuses it, and
# what shows whether it took effect (null when it did not).
REFUSED = [
    ("an inline script element",
     "const s = document.createElement('script'); s.textContent = 'window.__effect = \"ran\"'; document.head.append(s);",
     "script-src-elem", "return window.__effect;"),
    ("markup with an inline script, as a native value could bring",
     "probe.append(document.createRange().createContextualFragment('<script>window.__effect = \"ran\"</script>'));",
     "script-src-elem", "return window.__effect;"),
    ("an event-handler attribute",
     "probe.setAttribute('onclick', 'window.__effect = \"clicked\"'); probe.click();",
     "script-src-attr", "return window.__effect;"),
    ("a string evaluated as script",
     "try { eval('window.__effect = \"evaluated\"'); } catch (error) { window.__refusedAs = error.name; }",
     "script-src", "return window.__effect ?? (window.__refusedAs === 'EvalError' ? null : 'no EvalError');"),
    ("a style element",
     "const s = document.createElement('style'); s.textContent = '#policy-probe { width: 123px; }'; document.head.append(s);",
     "style-src-elem", "return probe.getBoundingClientRect().width === 123 ? 'styled' : null;"),
    ("a style attribute",
     "probe.setAttribute('style', 'width: 123px');",
     "style-src-attr", "return probe.getBoundingClientRect().width === 123 ? 'styled' : null;"),
    ("an image from another server",
     "const i = document.createElement('img'); i.src = 'http://127.0.0.1:9/x.png'; probe.append(i);",
     "img-src", "return null;"),
]


class PagePolicy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app, cls.page = desktop_with_page(cls.addClassCleanup)
        cls.page.wait_started()

    def test_inline_script_style_and_handlers_are_refused(self):
        for what, attempt, directive, effect in REFUSED:
            with self.subTest(what):
                result = self.app.run_js(TRY % {"attempt": attempt, "effect": effect})
                self.assertEqual(result["heard"], {"directive": directive, "policy": POLICY, "disposition": "enforce"})
                self.assertIsNone(result["effect"])

    def test_the_policy_comes_with_the_document_not_in_it(self):
        self.assertEqual(self.page.js("return document.querySelectorAll('meta[http-equiv]').length"), 0)

    def test_the_page_still_works_under_it(self):
        page = self.page
        # Its modules ran (the start-up decided on a screen) and its stylesheet applies.
        self.assertIn(page.screen(), ("welcome", "instances", "connected", "unreachable"))
        self.assertEqual(page.js("return getComputedStyle(document.getElementById('loading')).display"), "none")
        # Style set through the DOM, as the job bars and the copy buttons do, is allowed.
        self.assertEqual(
            page.js("const e = document.createElement('span'); document.body.append(e); e.style.width = '7px';"
                    "e.style.display = 'block'; const w = e.getBoundingClientRect().width; e.remove(); return w;"),
            7,
        )
        # The choice field's arrow is a data: image drawn by the stylesheet.
        self.assertTrue(page.js(
            "return getComputedStyle(document.getElementById('net-acme-mode')).backgroundImage.startsWith('url(\"data:image/svg+xml')"))
        # The brand image loads from the page's own files.
        self.assertTrue(page.wait("const img = document.querySelector('.brand img'); return img.complete && img.naturalWidth > 0"))
        # A bridge call answers, from a control's own handler and from script alike.
        self.assertEqual(self.app.call("host_os"), "linux")
        page.click("welcome-setup" if page.screen() == "welcome" else "new-choice")
        page.wait_screen("wizard")
        self.assertEqual(page.text("step-count"), "Step 1 of 7")


if __name__ == "__main__":
    unittest.main()

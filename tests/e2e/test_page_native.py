"""The main window answers input as a desktop application does, with real key presses and
pointer clicks (XTest, through xdotool) on the program's own X window: Ctrl+A selects nothing
outside text fields and a field's text inside one, a right click outside fields and values
opens no menu of the engine's, Escape goes back from the manual address and from the
installation list (which has a "Back" too), "Connect to my portal" puts typing in the address
field, Tab never stops on something unseen, a blank address gets the page's own sentence, and
ordinary outcomes (a setup the user cancelled, a dropped folder, hidden items a folder import
left out, an empty folder) are said as news, apart from failures.

The page's command function answers from a small table here where the commands themselves are
not the point; scripts reach the page through its automation object, `veskariPageTest`
(ui/js/automation.js).
"""

import unittest

from tests.e2e.common import require_tools
from tests.e2e.display import xdotool
from tests.e2e.page import desktop_with_page

ADDRESS_ERROR = "Enter a complete http:// or https:// address."

# Answers for the commands the screens here send; a function answers from its arguments.
# Every command is kept in window.sentCommands, with its arguments.
CANNED = """
window.sentCommands = [];
window.cannedAnswers = {
  host_os: "linux",
  target_url: "",
  discover_local_instances: [
    { path: "/home/ada/Veskari", name: "Veskari", configured: true, localOnly: false,
      siteUrl: "http://homeserver.lan/" },
    { path: "/home/ada/Other", name: "Other", configured: false },
  ],
  save_target_url: (args) => args.url,
  sink_status: { sink_path: "/home/ada/Veskari/local/sink", worker_running: true, summary: {}, jobs: [] },
  process_sink: null,
  notify_import: null,
  import_history: [],
};
window.cannedHeld = {};
veskariPageTest.substitute({
  call: async (command, args) => {
    window.sentCommands.push([command, args]);
    if (command in window.cannedHeld) return window.cannedHeld[command](args);
    if (!(command in window.cannedAnswers)) throw "not in this test's table: " + command;
    const answer = window.cannedAnswers[command];
    return typeof answer === "function" ? answer(args) : structuredClone(answer);
  },
});
"""

# Every key press and context menu the page sees, as the page's own handlers left them: these
# listeners are on the window, so they run after the page's (on the document).
RECORD_INPUT = """
window.keysSeen = [];
window.menusSeen = [];
window.addEventListener("keydown", (event) => {
  window.keysSeen.push([event.key, event.ctrlKey, event.defaultPrevented, document.activeElement?.id ?? ""]);
});
window.addEventListener("contextmenu", (event) => {
  window.menusSeen.push([event.target.id || event.target.tagName, event.defaultPrevented]);
});
"""

PLACE = """
const r = document.getElementById(arguments[0]).getBoundingClientRect();
return [r.left + r.width / 2, r.top + r.height / 2, innerWidth, innerHeight];
"""

SELECTION = "return getSelection().toString()"
ROLE_AND_COLOUR = """
const e = document.getElementById(arguments[0]);
return [e.getAttribute('role'), getComputedStyle(e).color, !e.hidden && e.getClientRects().length > 0];
"""
ERROR_COLOUR = "return getComputedStyle(document.getElementById('manual-error')).color"


def setUpModule():
    require_tools("xdotool")


class NativeFeel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app, cls.page = desktop_with_page(cls.addClassCleanup)
        cls.page.wait_started()
        main = cls.desktop.wait_for_windows(lambda ws: [w for w in ws if w.role == "main"], what="the main window")
        cls.window = next(w for w in main if w.role == "main")

    def setUp(self):
        page = self.page
        page.reload()
        page.wait_started()
        page.js(CANNED)
        page.js(RECORD_INPUT)

    # -- real input ------------------------------------------------------------------------

    def xid(self):
        return str(int(self.window.xid, 16))

    def press(self, keys):
        """Keys pressed on the keyboard, into the main window, once the page has seen them."""
        seen = self.page.js("return window.keysSeen.length")
        xdotool(self.desktop, "windowfocus", "--sync", self.xid())
        xdotool(self.desktop, "key", "--clearmodifiers", keys)
        self.page.wait("return window.keysSeen.length > arguments[0]", seen, what=f"the page to see {keys}")
        return self.page.js("return window.keysSeen.at(-1)")

    def typed(self, text):
        xdotool(self.desktop, "windowfocus", "--sync", self.xid())
        xdotool(self.desktop, "type", "--delay", "20", text)

    def pointer(self, element_id, button):
        """A real click of `button` in the middle of the element, in window coordinates."""
        x, y, inner_width, inner_height = self.page.js(PLACE, element_id)
        window = next(w for w in self.desktop.mapped_windows("main"))
        side = max(0, (window.width - inner_width) // 2)
        top = max(0, window.height - inner_height - side)
        xdotool(self.desktop, "windowfocus", "--sync", self.xid())
        xdotool(self.desktop, "mousemove", "--sync", "--window", self.xid(), str(int(side + x)), str(int(top + y)),
                "click", str(button))

    def sent(self, command):
        return [args for name, args in self.page.js("return window.sentCommands") if name == command]

    # -- selection and menus ----------------------------------------------------------------

    def test_ctrl_a_selects_nothing_outside_fields_and_the_text_inside_one(self):
        page = self.page
        page.js("veskariPageTest.goTo('welcome'); document.activeElement?.blur();")
        key, _, prevented, _ = self.press("ctrl+a")
        self.assertEqual(key.lower(), "a")
        self.assertTrue(prevented)
        self.assertEqual(page.js(SELECTION), "", "nothing of the screen is selected")
        # On a button as well: the interface's words are no text to select.
        page.js("document.getElementById('welcome-setup').focus()")
        self.press("ctrl+a")
        self.assertEqual(page.js(SELECTION), "")
        # Dragging over a heading selects nothing either; values to copy stay selectable.
        styles = page.js(
            "veskariPageTest.goTo('connected', { instancePath: '', url: 'http://homeserver.lan/' });"
            "return ['connected-title', 'connected-portal', 'connected-url', 'portal-error', 'manual-url']"
            ".map((id) => getComputedStyle(document.getElementById(id)).webkitUserSelect)"
        )
        self.assertEqual(styles, ["none", "none", "text", "text", "text"])

        # In the address field, Ctrl+A is the field's: all of its text, and only that.
        page.js("veskariPageTest.goTo('manual', { address: 'http://nas.lan/archive' })")
        page.wait_focused("manual-url")
        _, _, prevented, focused = self.press("ctrl+a")
        self.assertEqual(focused, "manual-url")
        self.assertFalse(prevented)
        self.assertEqual(
            page.js("const f = document.getElementById('manual-url'); return [f.selectionStart, f.selectionEnd]"),
            [0, len("http://nas.lan/archive")],
        )

    def test_a_right_click_outside_fields_opens_no_menu(self):
        page = self.page
        page.js("veskariPageTest.goTo('welcome')")
        for target in ("welcome-title", "welcome-setup"):
            with self.subTest(target=target):
                seen = page.js("return window.menusSeen.length")
                self.pointer(target, 3)
                page.wait("return window.menusSeen.length > arguments[0]", seen, what="the context menu event")
                self.assertEqual(page.js("return window.menusSeen.at(-1)"), [target, True])
        # In a field, and on a value to copy, the engine's menu (with Copy and Paste) stays.
        page.js("veskariPageTest.goTo('connected', { instancePath: '', url: 'http://homeserver.lan/' })")
        asked = page.js(
            "return ['connected-url', 'connected-title'].map((id) => {"
            "  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });"
            "  document.getElementById(id).dispatchEvent(event);"
            "  return event.defaultPrevented; })"
        )
        self.assertEqual(asked, [False, True])
        page.js("veskariPageTest.goTo('manual', { address: '' })")
        self.assertFalse(page.js(
            "const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });"
            "document.getElementById('manual-url').dispatchEvent(event); return event.defaultPrevented;"
        ))

    # -- going back, and where the focus goes ------------------------------------------------

    def test_connect_to_my_portal_puts_typing_in_the_address_field_and_escape_goes_back(self):
        page = self.page
        page.js("veskariPageTest.goTo('welcome')")
        page.wait_screen("welcome")
        self.pointer("welcome-manual", 1)
        page.wait_screen("manual")
        page.wait_focused("manual-url")
        self.typed("nas.lan")
        page.wait_equal("nas.lan", "return document.getElementById('manual-url').value")
        _, _, prevented, _ = self.press("Escape")
        self.assertTrue(prevented)
        page.wait_screen("welcome")
        # Back again, the field keeps what was typed and has the focus once more.
        self.pointer("welcome-manual", 1)
        page.wait_screen("manual")
        page.wait_focused("manual-url")
        self.assertEqual(page.manual.address(), "nas.lan")

    def test_the_installation_list_goes_back_to_where_it_came_from(self):
        page = self.page
        page.js("veskariPageTest.showConnected('/home/ada/Veskari', 'http://homeserver.lan/', false)")
        page.wait_screen("connected")
        self.pointer("connected-other", 1)
        page.wait_screen("instances")
        self.assertTrue(page.visible("instances-back"))
        self.press("Escape")
        page.wait_screen("connected")
        self.assertEqual(page.js("return veskariPageTest.state.activePortalUrl"), "http://homeserver.lan/")
        self.pointer("connected-other", 1)
        page.wait_screen("instances")
        self.pointer("instances-back", 1)
        page.wait_screen("connected")

        # The manual form opened from the list goes back to it, and the list still knows its way.
        self.pointer("connected-other", 1)
        page.wait_screen("instances")
        self.pointer("manual-choice", 1)
        page.wait_screen("manual")
        self.press("Escape")
        page.wait_screen("instances")
        self.assertTrue(page.visible("instances-back"))
        self.press("Escape")
        page.wait_screen("connected")

        # At start-up the list is where things begin: no Back, and Escape leaves it alone.
        page.js("veskariPageTest.goTo('loading'); veskariPageTest.goToDiscovery();")
        page.wait_screen("instances")
        self.assertFalse(page.visible("instances-back"))
        _, _, prevented, _ = self.press("Escape")
        self.assertFalse(prevented)
        self.assertEqual(page.screen(), "instances")

    def test_tab_never_stops_on_something_unseen(self):
        page = self.page
        page.js("veskariPageTest.goTo('welcome'); document.getElementById('welcome-setup').focus();")
        stops = []
        for _ in range(6):
            self.press("Tab")
            stops.append(page.js(
                "const e = document.activeElement;"
                "return [e === document.body ? 'body' : (e.id || e.textContent.trim()),"
                "        e !== document.body && e.getClientRects().length > 0]"
            ))
        for stop in stops:
            self.assertTrue(stop[1], f"a Tab stop nobody sees: {stops}")
        self.assertIn(["welcome-manual", True], stops, "Tab comes round to the screen's buttons again")

    # -- the manual address --------------------------------------------------------------------

    def test_a_blank_address_gets_the_pages_own_sentence(self):
        page = self.page
        page.js("veskariPageTest.goTo('manual', { address: '' })")
        page.wait_focused("manual-url")
        self.typed("   ")
        self.press("Return")
        page.manual.wait_error(ADDRESS_ERROR)
        self.assertEqual(page.manual.marked_invalid(), "true")
        self.assertEqual(page.focused(), "manual-url")
        self.assertEqual(self.sent("probe_portal"), [], "nothing is asked about a blank address")
        # The button too; the engine's own check is off, so the page's is the one that answers.
        page.js("document.getElementById('manual-error').textContent = ''")
        self.pointer("manual-connect", 1)
        page.manual.wait_error(ADDRESS_ERROR)
        self.assertTrue(page.js("return document.getElementById('manual-form').noValidate"))

    # -- news and failures ---------------------------------------------------------------------

    def hold_setup(self):
        """complete_setup answers only once cancel_setup was asked, with the cancel's sentence;
        or with `failure`, given through window.failSetup(text)."""
        self.page.js(
            """
            window.cannedHeld.complete_setup = () => new Promise((resolve, reject) => {
              window.cannedHeld.cancel_setup = () => { setTimeout(() => reject("Setup was cancelled."), 50); return null; };
              window.failSetup = (text) => reject(text);
            });
            veskariPageTest.beginWizard('/home/ada/Veskari');
            """
        )
        self.page.wait_screen("wizard")
        self.page.js("veskariPageTest.chooseLocalOnly(); veskariPageTest.finishSetup();")
        self.page.wait_not_hidden("setup-cancel")

    def test_a_cancelled_setup_is_news_and_a_failed_one_an_error(self):
        page = self.page
        error_colour = page.js(ERROR_COLOUR)
        self.hold_setup()
        self.pointer("setup-cancel", 1)
        page.wait_text("setup-note", "Setup was cancelled.")
        role, colour, shown = page.js(ROLE_AND_COLOUR, "setup-note")
        self.assertEqual((role, shown), ("status", True))
        self.assertNotEqual(colour, error_colour, "not in the error colour")
        self.assertEqual(page.text("setup-error"), "")
        self.assertTrue(page.element("wizard-next").is_enabled())

        # Sent again and failing on its own: an error, and the news line goes.
        self.hold_setup()
        self.assertEqual(page.text("setup-note"), "")
        page.js("window.failSetup('Could not create the database.')")
        page.wait_text("setup-error", "Could not create the database.")
        role, colour, _ = page.js(ROLE_AND_COLOUR, "setup-error")
        self.assertEqual((role, colour), ("alert", error_colour))
        self.assertEqual(page.text("setup-note"), "")

    def open_monitor(self):
        self.page.js("veskariPageTest.beginFirstImport({ instancePath: '/home/ada/Veskari', url: '' })")
        self.page.wait_screen("first-import")

    def test_a_dropped_folder_is_news_above_its_offer_and_other_refusals_stay_problems(self):
        page = self.page
        self.open_monitor()
        page.js(
            """
            const said = { t1: "/p/Scans is not a file.", t2: "/p/blank.jpg is empty." };
            window.cannedAnswers.stage_sink_files = (args) => { throw said[args.paths[0]]; };
            window.cannedAnswers.inspect_handed_over = (args) => ({
              refusals: args.paths.map((token) => said[token]),
              folders: args.paths.includes("t1")
                ? [{ token: "t1", path: "/p/Scans", files: 3, bytes: 30, hidden: 0, links: 0, other: 0, unreadable: 0 }]
                : [],
            });
            """
        )
        error_colour = page.js(ERROR_COLOUR)
        page.record_texts("problems", "sink-notice-problem-text")
        page.js("veskariPageTest.dropAnywhere(['/p/Scans'], ['t1'])")
        page.wait_text("sink-notice-note-text", "/p/Scans is not a file.")
        role, colour, shown = page.js(ROLE_AND_COLOUR, "sink-notice-note")
        self.assertEqual((role, shown), ("status", True))
        self.assertNotEqual(colour, error_colour)
        self.assertFalse(page.visible("sink-notice-problem"))
        self.assertEqual([text for _, text in page.recorded("problems")], [""], "never said as a problem")
        # The line stands above the offer to import the folder's files.
        above = page.js(
            "const note = document.getElementById('sink-notice-note').getBoundingClientRect();"
            "const offer = document.querySelector('#sink-folder-offers .folder-offer').getBoundingClientRect();"
            "return note.bottom <= offer.top"
        )
        self.assertTrue(above)

        # With a file that is refused for what it is, that one is a problem, the folder news.
        page.js("veskariPageTest.dropAnywhere(['/p/Scans', '/p/blank.jpg'], ['t1', 't2'])")
        page.wait_text("sink-notice-problem-text", "/p/blank.jpg is empty.")
        self.assertEqual(page.text("sink-notice-note-text"), "/p/Scans is not a file.")
        role, colour, shown = page.js(ROLE_AND_COLOUR, "sink-notice-problem")
        self.assertEqual((role, shown), ("alert", True))
        self.assertEqual(colour, error_colour)

    def test_a_folder_imports_hidden_items_are_news_and_an_empty_folder_says_so(self):
        page = self.page
        self.open_monitor()
        page.js(
            """
            window.cannedAnswers.choose_import_folder = { path: "/p/Trip", token: "f1" };
            window.cannedAnswers.count_folder_import = { files: 2, newFiles: 2, alreadyInArchive: 0, cancelled: false };
            window.cannedAnswers.import_folder = {
              sink_path: "/home/ada/Veskari/local/sink", summary: {}, jobs: [],
              imported_files: 2, imported_bytes: 20, files_total: 2, cancelled: false,
              stage_errors: ["/p/Trip/.thumbnails is hidden and was skipped.",
                             "/p/Trip/beach.jpg is a symbolic link and was skipped."],
              skipped_by_rule: [0],
            };
            """
        )
        self.pointer("add-folder", 1)
        # Counted first, then imported when the user takes the offer.
        page.wait_equal("Import the 2 new files in this folder",
                        "const b = document.querySelector('#sink-folder-offers button'); return b && b.textContent")
        page.js("document.querySelector('#sink-folder-offers button').click()")
        page.wait_text("sink-notice-note-text", "/p/Trip/.thumbnails is hidden and was skipped.")
        self.assertEqual(page.js(ROLE_AND_COLOUR, "sink-notice-note")[0], "status")
        self.assertEqual(page.text("sink-notice-problem-text"), "/p/Trip/beach.jpg is a symbolic link and was skipped.")
        self.assertEqual(page.text("sink-folder-import-text"), "2 files (20 bytes) from /p/Trip went into the Sink.")

        # A folder with nothing to import: said so, rather than "0 files … went into the Sink".
        page.js(
            """
            window.cannedAnswers.choose_import_folder = { path: "/p/Empty", token: "f2" };
            window.cannedAnswers.count_folder_import = { files: 0, newFiles: 0, alreadyInArchive: 0, cancelled: false };
            window.cannedAnswers.import_folder = {
              sink_path: "/home/ada/Veskari/local/sink", summary: {}, jobs: [],
              imported_files: 0, imported_bytes: 0, files_total: 0, cancelled: false, stage_errors: [],
              skipped_by_rule: [],
            };
            """
        )
        starts = len(self.sent("process_sink"))
        self.pointer("add-folder", 1)
        page.wait_text("sink-folder-import-text", "This folder has no files to import.")
        self.assertEqual(page.text("sink-folder-import-name"), "/p/Empty")
        self.assertEqual(page.js(ROLE_AND_COLOUR, "sink-folder-import")[0], "status")
        self.assertFalse(page.visible("sink-notice-problem"))
        self.assertFalse(page.visible("sink-notice-note"))
        self.assertEqual(len(self.sent("process_sink")), starts, "no worker start for nothing")


if __name__ == "__main__":
    unittest.main()

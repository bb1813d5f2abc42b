"""Every text the program shows is translated: the real program runs in the test-only language
qps, whose catalog (made at build time from the template, po/CMakeLists.txt) has every text's
English inside ⟦…⟧, on a desktop whose locale is a real installed one (es_ES.UTF-8, which
gettext needs before it honours LANGUAGE). A walk through both windows reads, on each screen,
what the user sees and what a screen reader says, and any letter outside the brackets is a text
the program did not translate: a text not marked, or marked in a file the template is not
made from.

- the page: its visible text nodes (a translated sentence with a placeholder's element inside
  is read across that element), and the placeholder, title, alt and aria-label attributes of
  its visible elements;
- the native windows: a GTK module loaded through GTK_MODULES (widget_texts.cpp) writes the
  titles, labels, placeholders, tooltips and accessible names and descriptions of every mapped
  window and popover;
- a notification: the notification server's stand-in on the private bus says what it got.

Not counted, as they are no text of the program's: numbers and signs, the data this test chose
(folder, file and host names, addresses, paths under its folder), the month in a date (the
locale's, through Intl), the product's name standing alone, the examples of a value that some
fields show as placeholders (EXAMPLES), and GTK's own texts inside the parts GTK makes itself (a
file chooser's, the About dialog's, the shortcuts window's header, a header bar's window
buttons, the accessible names GTK derives), which GTK translates from its own catalog: a text
is left to GTK only there, and only when GTK's catalog has it.
"""

import gettext
import json
import os
import queue
import re
import signal
import subprocess
import threading
import unittest

from tests.e2e import test_page_setup_progress as setup_progress
from tests.e2e.common import require_tools, skip_file, wait_until
from tests.e2e.display import Desktop, click_widget, dialog_windows
from tests.e2e.installations import local_installation
from tests.e2e.page import Page
from tests.e2e.portal import PortalDriver, header_state
from tests.e2e.servers import refused_port

OPEN, CLOSE = "⟦", "⟧"
LOCALE = "es_ES.UTF-8"

# GTK's own catalog: the texts GTK itself shows in the parts it makes (see gtk_made).
GTK_CATALOG = "/usr/share/locale/es/LC_MESSAGES/gtk30.mo"

# The parts of a window that GTK makes and fills itself, by the widget types on the way to a
# text: a header bar's window buttons, a file chooser, the About dialog, the shortcuts window's
# own header. A text there is GTK's when GTK's catalog has it.
GTK_PARTS = (".titlebutton", "GtkFileChooserWidget", "GtkPlacesSidebar", "GtkAboutDialog",
             "GtkShortcutsWindow/GtkHeaderBar")
# Widgets whose accessible name GTK makes itself from what they show (an image's icon, a message's
# or an info bar's kind), from its catalog too.
GTK_NAMED = ("GtkImage", "GtkInfoBar", "GtkMessageDialog")
# What GTK shows that is no text at all: a path bar's folder names, a shortcut's keys.
NOT_TEXTS = ("GtkPathBar", "GtkShortcutLabel")

# The product's names, which stay as they are in every language when they stand alone.
PRODUCT_NAMES = ("Veskari", "Veskari Desktop")
# Placeholders that show an example of what a field takes, written as it is typed in any language.
EXAMPLES = ("https://veskari.example.com", "server-user", "archive.example.com", "hcloud, cf, gandi_livedns…",
            "you@example.com")


def setUpModule():
    require_tools("xdotool", "xprop")
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if LOCALE.replace("UTF-8", "utf8") not in listed:
        skip_file(f"{LOCALE} is not installed (scripts/install-deps.sh test makes it)")


def gtk_texts():
    """A test of whether GTK's catalog has a text, as GTK shows it: without its mnemonic's "_",
    with its printf directives ("About %s") filled by anything."""
    with open(GTK_CATALOG, "rb") as f:
        catalog = gettext.GNUTranslations(f)._catalog
    plain, patterns = set(), []
    for key in catalog:
        text = (key[0] if isinstance(key, tuple) else key).split("\x04", 1)[-1].replace("_", "")
        text = re.sub(r"<[^>]+>", "", text)  # GTK shows its markup's text
        if re.search(r"%(\d+\$)?[sdu]", text):
            patterns.append(re.escape(text).replace("%s", ".+").replace("%d", r"\d+").replace("%u", r"\d+"))
        else:
            plain.add(text)
    directives = re.compile("|".join(f"(?:{p})" for p in patterns), re.S)
    return lambda text: text.replace("_", "") in plain or bool(directives.fullmatch(text))


def outside_brackets(text: str) -> str:
    """What of `text` stands outside every ⟦…⟧ (nested ones included); an unclosed one
    counts as outside, so a broken translation is no hiding place."""
    out, depth, pending = [], 0, []
    for c in text:
        if c == OPEN:
            depth += 1
            pending.append(c)
        elif c == CLOSE and depth:
            depth -= 1
            if not depth:
                pending = []
        elif depth:
            pending.append(c)
        else:
            out.append(c)
    return "".join(out + pending)


def has_letters(text: str) -> bool:
    return any(c.isalpha() for c in text)


# The page's visible texts and attribute texts. Text nodes are read in document order with the
# brackets counted across them, so "⟦Leave this blank to use <span>address</span>.⟧" is one text
# with its placeholder's element inside; an opening bracket counts only within the element (and
# its [data-t] ancestor) it was opened in.
PAGE_TEXTS = r"""
const shown = (element) => {
  for (let e = element; e; e = e.parentElement) {
    if (e.hidden) return false;
  }
  const style = getComputedStyle(element);
  return style.visibility !== 'hidden' && style.display !== 'none' && element.getClientRects().length > 0;
};
const where = (element) => {
  const parts = [];
  for (let e = element; e && e !== document.body; e = e.parentElement) {
    if (e.id) { parts.unshift('#' + e.id); break; }
    parts.unshift(e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ')[0] : ''));
  }
  return parts.join(' > ');
};
const found = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
let depth = 0, opener = null, piece = '', pieceAt = null;
const flush = () => {
  if (piece.trim()) found.push({where: where(pieceAt), kind: 'text', text: piece.trim()});
  piece = ''; pieceAt = null;
};
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const parent = node.parentElement;
  if (!parent || ['SCRIPT', 'STYLE', 'TEMPLATE'].includes(parent.tagName)) continue;
  if (parent.tagName !== 'OPTION' && !shown(parent)) continue;
  if (parent.tagName === 'OPTION' && !shown(parent.closest('select'))) continue;
  if (depth > 0 && opener && !opener.contains(node)) { depth = 0; opener = null; }
  for (const c of node.data) {
    if (c === '\u27e6') {
      if (depth === 0) opener = parent.closest('[data-t]') ?? parent;
      depth += 1;
    } else if (c === '\u27e7' && depth > 0) {
      depth -= 1;
    } else if (depth === 0) {
      if (pieceAt !== parent) flush();
      pieceAt = parent; piece += c;
    }
  }
  if (pieceAt === parent) piece += ' ';
}
flush();
for (const element of document.body.querySelectorAll('[placeholder], [title], [alt], [aria-label], [aria-description]')) {
  if (!shown(element)) continue;
  for (const name of ['placeholder', 'title', 'alt', 'aria-label', 'aria-description']) {
    const value = element.getAttribute(name);
    if (value) found.push({where: where(element), kind: name, text: value});
  }
}
found.push({where: 'document', kind: 'title', text: document.title});
return found;
"""

# This month's names as the page's dates write them, in the locale's own words (Intl's).
MONTHS = """
return ['short', 'long'].map((month) => new Intl.DateTimeFormat('es-ES', { month }).format(new Date()));
"""


class PseudoLanguage(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.texts_file = os.path.join(self.desktop.root, "widget-texts.json")
        self.gtk = gtk_texts()
        self.untranslated = []  # (where first seen, how it was seen, text)
        self.user_data = []

    def start(self, **env):
        app = self.desktop.start_app(env={
            "LC_ALL": LOCALE, "LANGUAGE": "qps", "GTK_MODULES": os.environ["VESKARI_E2E_WIDGET_TEXTS"],
            "WIDGET_TEXTS_FILE": self.texts_file, "GSETTINGS_BACKEND": "memory", **env})
        self.app = app
        self.page = Page(app)
        return app

    # -- reading -------------------------------------------------------------------------

    def judge(self, where: str, kind: str, text: str) -> None:
        if text.strip() in PRODUCT_NAMES or (kind == "placeholder" and text in EXAMPLES):
            return
        # Paths under the test's own folder, then the names and addresses it chose.
        rest = re.sub(re.escape(self.desktop.root) + r"\S*", "", outside_brackets(text))
        for chosen in sorted(self.user_data, key=len, reverse=True):
            rest = rest.replace(chosen, "")
        if has_letters(rest):
            # Each text once, where it was first seen, and with every way it was seen there.
            for entry in self.untranslated:
                if entry[2] == text and entry[0].startswith("page") == where.startswith("page"):
                    if kind not in entry[1]:
                        entry[1].append(kind)
                    return
            self.untranslated.append((where, [kind], text))

    def look_at_page(self, screen: str, view=None) -> None:
        for item in (view or self.page).js(PAGE_TEXTS):
            self.judge(f"page {screen}: {item['where']}", item["kind"], item["text"])

    def widget_texts(self) -> list:
        if os.path.exists(self.texts_file):
            os.remove(self.texts_file)
        os.kill(self.app.pid, signal.SIGUSR2)
        wait_until(lambda: os.path.exists(self.texts_file), 20, "the program's widget texts")
        with open(self.texts_file, encoding="utf-8") as f:
            return json.load(f)

    def wait_popovers_gone(self) -> None:
        """Waits until no popover is mapped, its fading out included: a key typed meanwhile goes
        to a popover being taken down, which GTK refuses with a critical."""
        wait_until(lambda: not any(i["path"].startswith("GtkPopover") for i in self.widget_texts()), 30,
                   "the popover to close")

    def menu_button(self) -> dict:
        """Where the main window's menu button is (only the main window open)."""
        (button,) = {(i["x"], i["width"], i["window_width"], i["direction"]): i for i in self.widget_texts()
                     if i["path"] == "GtkApplicationWindow/GtkHeaderBar/GtkMenuButton"}.values()
        return dict(button, side="left" if button["x"] + button["width"] / 2 < button["window_width"] / 2 else "right")

    def look_at_windows(self, what: str) -> None:
        for item in self.widget_texts():
            path, kind, text = item["path"], item["kind"], item["text"]
            if any(part in path for part in NOT_TEXTS):
                continue
            gtk_made = any(part in path for part in GTK_PARTS) or (
                kind == "accessible name" and path.rsplit("/", 1)[-1] in GTK_NAMED)
            if gtk_made and self.gtk(text):
                continue
            self.judge(f"{what}: {path}", item["kind"], text)

    def report(self) -> str:
        return "texts not translated:\n" + "\n".join(f"  {where} [{', '.join(kinds)}]: {text!r}"
                                                      for where, kinds, text in self.untranslated)

    # -- moving about ---------------------------------------------------------------------

    def windows(self, role):
        return [w for w in self.desktop.mapped_windows(role) if w.pid == self.app.pid]

    def wait_window(self, role):
        self.desktop.wait_for_windows(lambda ws: self.windows(role), what=f"the {role} window")
        return self.windows(role)[0]

    def press(self, window, keys):
        """Types ``keys`` into ``window`` as the keyboard would (GTK ignores sent key events)."""
        self.desktop.x("xdotool", "windowfocus", "--sync", window.xid)
        self.desktop.x("xdotool", "key", "--clearmodifiers", keys)

    def look_at_dialog(self, role, keys, what):
        """Opens a window of the program with ``keys`` in the main window, reads it, closes it."""
        self.press(self.main, keys)
        window = self.wait_window(role)
        self.look_at_windows(what)
        self.press(window, "Escape")
        self.desktop.wait_for_windows(lambda ws: not self.windows(role), what=f"the {role} window to close")

    def open_menu(self):
        self.press(self.main, "F10")

        def menu_shown():
            return any("MENU" in self.desktop.x("xprop", "-id", xid, "_NET_WM_WINDOW_TYPE")
                       for xid in self.desktop.x("xdotool", "search", "--onlyvisible", "--pid",
                                                 str(self.app.pid)).split())

        wait_until(menu_shown, 20, "the main window's menu")

    def notifications(self, server_lines) -> list:
        shown = []
        while True:
            try:
                line = server_lines.get_nowait()
            except queue.Empty:
                return shown
            if line.startswith("{"):
                shown.append(json.loads(line))

    def notification_server(self):
        server = subprocess.Popen([os.environ["VESKARI_E2E_NOTIFICATION_SERVER"]], env=self.desktop.env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (server.stdin.close(), server.wait(30), server.stdout.close()))
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line.strip()) for line in server.stdout], daemon=True).start()
        self.assertEqual(lines.get(timeout=30), "ready")
        return lines

    # -- the walk ------------------------------------------------------------------------

    def test_every_text_of_both_windows_is_translated(self):
        desktop = self.desktop
        folder, _sink, _photos = local_installation(desktop)
        home = os.path.realpath(desktop.home)
        camera = os.path.join(home, "Camera")
        os.makedirs(camera)
        archive = os.path.join(home, "Archive")
        self.user_data += [folder, archive, camera, home, "not-an-address", "beach.jpg", "Camera",
                           os.path.basename(folder)]
        # A folder watched already, as after an earlier session's Preferences: a photo written
        # into it makes an import, a notification and an entry in the monitor's history.
        os.makedirs(os.path.join(desktop.config_home, "veskari"), exist_ok=True)
        with open(os.path.join(desktop.config_home, "veskari", "watched-folders.json"), "w") as f:
            json.dump({"version": 1, "folders": [{"id": "camera", "path": camera, "installation": folder,
                                                  "paused": False}]}, f)
        shown_notices = self.notification_server()
        self.start()
        page = self.page
        self.main = self.wait_window("main")

        # The installation opens by itself: the ready screen, and the main window around it.
        page.wait_screen("connected", timeout=30)
        self.look_at_page("connected")
        self.look_at_windows("main window")
        # Left to right: the menu button ends the header bar on the right (see the right-to-left case).
        self.assertEqual((page.js("return document.documentElement.dir"), self.menu_button()["side"]), ("ltr", "right"))
        self.open_menu()
        self.look_at_windows("main menu")
        self.press(self.main, "Escape")
        self.look_at_dialog("shortcuts", "ctrl+question", "shortcuts window")
        self.look_at_dialog("about", "shift+F1", "About dialog")

        # Choosing an installation, and an address the form refuses.
        page.click("connected-other")
        page.wait_screen("instances")
        self.look_at_page("choose")
        page.click("manual-choice")
        page.wait_screen("manual")
        page.type("manual-url", "not-an-address")
        page.click("manual-connect")
        page.wait("return document.getElementById('manual-error').textContent !== ''", what="the form's refusal")
        self.look_at_page("connect form")
        page.click("manual-back")
        page.wait_screen("instances")

        # The guided setup, over the installation there is, on this computer only.
        page.click("new-choice")
        page.wait_screen("wizard")
        self.look_at_page("wizard, first step")
        page.type("instance-path", " ")
        page.click("wizard-next")
        page.wait("return document.getElementById('setup-error').textContent !== ''", what="the wizard's refusal")
        self.look_at_page("wizard, a refused step")
        page.type("instance-path", folder)
        page.click("wizard-next")
        self.look_at_page("wizard, archive step")
        page.type("archive-root", archive)
        page.click("wizard-next")
        self.look_at_page("wizard, server step")
        # The home server's steps, seen and left again.
        page.type("server-host", "nas")
        page.type("server-user", "alice")
        self.user_data += ["nas", "alice", "admin", "51820"]
        for step in ("apps", "portal address", "network"):
            page.click("wizard-next")
            self.look_at_page(f"wizard, {step} step")
        page.click("wizard-next")
        self.look_at_page("wizard, sign-in step")
        page.click("admin-login-enable")
        self.look_at_page("wizard, sign-in step with its fields")
        page.click("admin-login-enable")
        for _ in range(4):
            page.click("wizard-back")
        page.wait("return document.querySelector('#setup-form .step.active').dataset.step === '2'",
                  what="the server step again")
        page.click("local-only-choice")
        self.look_at_page("wizard, this computer only")
        if page.element("app-takeout").is_selected():
            page.click("app-takeout")
        page.click("wizard-next")
        self.look_at_page("wizard, setting up")
        page.wait_screen("done", timeout=300)
        self.look_at_page("done")

        # The portal window: a page that cannot be opened, this computer's own portal with the
        # security indicator's popover, and the find bar.
        portal = PortalDriver(desktop, self.app)
        holder, port = refused_port()
        self.addCleanup(holder.close)
        portal.open(f"http://127.0.0.1:{port}/portal")
        self.user_data += [f"http://127.0.0.1:{port}/portal", f"127.0.0.1:{port}", "127.0.0.1"]
        wait_until(lambda: (portal.problem() or {}).get("title"), 30, "the problem page")
        self.look_at_page("portal, a problem page", portal)
        self.look_at_windows("portal, a problem page")
        demo = self.app.call("start_demo")
        self.user_data += [demo.rstrip("/"), demo]
        portal.open(demo)
        xid = portal.window().xid
        wait_until(lambda: (header_state(desktop, xid) or {}).get("security", {}).get("protection") == "this-computer",
                   30, "the demo's protection")
        # The demo's pages are its server's, not the program's: only the window around them.
        self.user_data.append(portal.js("return document.title"))
        self.look_at_windows("portal, the demo")
        button = wait_until(lambda: (lambda b: b["visible"] and b["width"] > 1 and b)(
            header_state(desktop, xid)["security"]["button"]), 30, "the indicator laid out")
        click_widget(desktop, xid, button)
        wait_until(lambda: header_state(desktop, xid)["security"]["settled"], 30, "the indicator's popover")
        self.look_at_windows("portal, the security popover")
        portal.press("Escape")
        self.wait_popovers_gone()
        button = wait_until(lambda: (lambda b: b["visible"] and b["width"] > 1 and b)(
            header_state(desktop, xid)["menu"]["button"]), 30, "the menu button laid out")
        click_widget(desktop, xid, button)
        wait_until(lambda: header_state(desktop, xid)["menu"]["settled"], 30, "the portal window's menu")
        self.look_at_windows("portal, its menu")
        portal.press("Escape")
        self.wait_popovers_gone()
        portal.press("ctrl+f")
        wait_until(lambda: header_state(desktop, xid)["find"]["open"], 30, "the find bar")
        desktop.x("xdotool", "type", "--delay", "30", "zzqx")
        wait_until(lambda: header_state(desktop, xid)["find"]["matches"] == 0, 30, "no match")
        self.user_data.append("zzqx")
        self.look_at_windows("portal, the find bar")
        portal.press("Escape")

        # A photo arrives in the watched folder while the portal window has the focus.
        with open(os.path.join(camera, "beach.jpg"), "wb") as f:
            f.write(b"a beach" * 100)
        seen = []
        wait_until(lambda: seen.extend(self.notifications(shown_notices)) or
                   any(n.get("actions") for n in seen), 60, "the import's notification")
        for notice in seen:
            for kind in ("summary", "body"):
                self.judge("notification", kind, notice.get(kind, ""))
            for label in notice.get("actions", [])[1::2]:
                self.judge("notification", "action", label)

        # The import monitor with that import in its history, then Preferences and its folder chooser.
        page.click("done-imports")
        page.wait_screen("first-import")
        page.wait("return document.querySelectorAll('#sink-history-list li').length > 0", timeout=60,
                  what="an entry in the history")
        # The month in the history's dates is the locale's (Intl), not the program's.
        self.user_data += page.js(MONTHS)
        self.look_at_page("import monitor")
        self.open_menu()
        desktop.x("xdotool", "key", "p")
        page.wait_screen("preferences")
        self.look_at_page("preferences")
        page.click("preferences-add-folder")
        dialog = wait_until(lambda: dialog_windows(desktop, self.app.pid), 30, "the folder chooser")[0]
        self.look_at_windows("the folder chooser")
        desktop.x("xdotool", "windowfocus", "--sync", str(int(dialog, 16)))
        desktop.x("xdotool", "key", "--clearmodifiers", "Escape")
        wait_until(lambda: not dialog_windows(desktop, self.app.pid), 30, "the folder chooser closed")

        self.assertEqual(self.untranslated, [], self.report())

    def test_right_to_left(self):
        """GTK takes the writing direction from its own catalog ("default:RTL" in Hebrew's): with
        Hebrew after the test language, GTK's texts are Hebrew and the window mirrored, the
        program's texts still the test language's, and the page is told to lay out right to left."""
        if not os.path.exists("/usr/share/locale/he/LC_MESSAGES/gtk30.mo"):
            self.skipTest("GTK's Hebrew catalog is not installed")
        self.start(LANGUAGE="qps:he")
        self.main = self.wait_window("main")
        # No installation here: the welcome screen, whose texts are read too (GTK's are Hebrew).
        self.page.wait_screen("welcome", timeout=30)
        self.assertEqual(self.page.js("return [document.documentElement.lang, document.documentElement.dir]"),
                         ["qps", "rtl"])
        button = self.menu_button()
        self.assertEqual((button["direction"], button["side"]), ("rtl", "left"))
        self.look_at_page("welcome")
        self.assertEqual(self.untranslated, [], self.report())

    def test_the_question_before_quitting_during_a_setup(self):
        # A setup whose pip waits for ever on a package index that never answers.
        index = setup_progress.SilentIndex()
        self.addCleanup(index.close)
        folder = setup_progress.partial_installation(self.desktop.home, index)
        self.user_data += [folder, os.path.basename(folder)]
        self.start()
        self.main = self.wait_window("main")
        self.page.begin_setup(folder)
        self.page.click("wizard-next")
        self.page.click("local-only-choice")
        self.page.click("wizard-next")
        self.assertTrue(index.contacted.wait(120), "pip never asked the package index")
        self.look_at_page("wizard, setting up")
        self.press(self.main, "ctrl+q")
        question = self.wait_window("close-confirmation")
        self.look_at_windows("the question before quitting")
        self.press(question, "Escape")
        self.desktop.wait_for_windows(lambda ws: not self.windows("close-confirmation"), what="the question to go")
        self.assertEqual(self.untranslated, [], self.report())


if __name__ == "__main__":
    unittest.main()

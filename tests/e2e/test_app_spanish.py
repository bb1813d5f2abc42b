"""The main window's and the application's own texts in the desktop's language: on a Spanish
desktop (a real installed es_ES.UTF-8 locale) the header bar and its menu, the keyboard
shortcuts window, the About window, the folder chooser, the question closing asks during a
setup and the notice that the program goes on in the background speak Spanish.

The real program under Xvfb, driven with real key presses (xdotool). A native window's texts
are read from what each window of the program writes, as it maps under automation, to its X
window's _VESKARI_WINDOW_TEXTS property (its title, labels, tooltips, accessible names and
its menu button's menu; src/shell/app/automation_hooks.hpp); the notification from the
stand-in notification server on the private session bus.
"""

import os
import unittest

from tests.e2e import test_page_setup_progress as setup_progress
from tests.e2e.common import require_tools, skip_file, wait_until
from tests.e2e.display import Desktop, dialog_windows, json_property, window_name
from tests.e2e.page import Page
from tests.e2e.program import process_ended
from tests.e2e.test_background import ActingNotificationServer
from tests.e2e.test_portal_spanish import have_locale

SPANISH = {"LC_ALL": "es_ES.UTF-8", "LANGUAGE": "", "GSETTINGS_BACKEND": "memory"}


def setUpModule():
    require_tools("xdotool", "xprop", gi=True)
    if not have_locale("es_ES.utf8"):
        skip_file("es_ES.UTF-8 is not installed (scripts/install-deps.sh test)")


def texts(desktop, xid: str) -> list:
    return wait_until(lambda: json_property(desktop, xid, "_VESKARI_WINDOW_TEXTS"), 30, f"the texts of {xid}")


class SpanishApplication(unittest.TestCase):
    def windows(self, role):
        return [w for w in self.desktop.mapped_windows(role) if w.pid == self.app.pid]

    def press(self, xid, keys):
        """Types ``keys`` into the window ``xid`` as the keyboard would (GTK ignores sent key events)."""
        self.desktop.x("xdotool", "windowfocus", "--sync", xid)
        self.desktop.x("xdotool", "key", "--clearmodifiers", keys)

    def window(self, role):
        self.desktop.wait_for_windows(lambda ws: self.windows(role), what=f"the {role} window")
        (window,) = self.windows(role)
        return window

    def gone(self, role):
        self.desktop.wait_for_windows(lambda ws: not self.windows(role), what=f"the {role} window to close")

    def assertShows(self, where, shown, expected):
        for text in expected:
            with self.subTest(where=where, text=text):
                self.assertIn(text, shown)

    def test_the_application_speaks_spanish(self):
        desktop = self.desktop = Desktop()
        self.addCleanup(desktop.close)
        notes = ActingNotificationServer(desktop.bus_address)
        self.addCleanup(notes.close)
        app = self.app = desktop.start_app(env=SPANISH)
        page = Page(app)
        main = self.window("main")

        # The header bar, its menu button and the menu itself.
        self.assertShows("main window", texts(desktop, main.xid), [
            "Configuración, portal e importaciones", "Menú principal (F10)", "Menú principal",
            "Preferencias", "Atajos de teclado", "Acerca de Veskari Desktop", "Salir"])

        # The windows of the application's keys, each with its title and contents.
        for keys, role, title, expected in (
            ("ctrl+question", "shortcuts", "Atajos de teclado",
             ["Salir", "Preferencias", "Acerca de Veskari", "Ventana del portal", "Detener la carga",
              "Buscar en la página", "Cerrar la ventana del portal"]),
            ("shift+F1", "about", "Acerca de Veskari",
             ["El compañero de escritorio de tu archivo de Veskari"]),
        ):
            self.press(main.xid, keys)
            window = self.window(role)
            self.assertEqual(window.title, title)
            self.assertShows(role, texts(desktop, window.xid), expected)
            self.press(window.xid, "Escape")
            self.gone(role)

        # A folder chooser the page asks for without a title of its own.
        app.driver.execute_script(
            "window.chosen = desktopBridge.call('choose_folder', {title: '', start: arguments[0]})"
            ".then((value) => ({ value }), (error) => ({ error }));", desktop.home)
        (chooser,) = wait_until(lambda: (lambda d: len(d) == 1 and d)(dialog_windows(desktop, app.pid)), 30,
                                "the folder chooser")
        self.assertEqual(window_name(desktop, chooser), "Elige una carpeta")
        self.assertShows("folder chooser", texts(desktop, chooser), ["Seleccionar", "Cancelar"])
        self.press(str(int(chooser, 16)), "Escape")
        self.assertEqual(app.run_js("window.chosen.then(done);"), {"value": None})

        # In the background, and in the middle of a setup: closing the window asks first.
        self.assertIs(app.call("enable_background_mode"), True)
        index = setup_progress.SilentIndex()
        self.addCleanup(index.close)
        folder = setup_progress.partial_installation(desktop.home, index)
        page.begin_setup(folder)
        page.click("wizard-next")
        page.click("local-only-choice")
        page.click("wizard-next")
        self.assertTrue(index.contacted.wait(120), "pip never asked the package index")
        desktop.close_window(main.xid)
        question = self.window("close-confirmation")
        self.assertEqual(question.title, "¿Salir de Veskari?")
        self.assertShows("quit question", texts(desktop, question.xid), [
            "Veskari todavía se está configurando.",
            "Si sales ahora, la configuración se detiene y se borra lo que ha creado hasta ahora.",
            "Seguir trabajando", "Detener y salir"])
        # "_Detener y salir" by its Spanish underlined letter: the setup stops, the window goes,
        # and the program stays in the background and says so.
        self.press(question.xid, "alt+d")
        self.gone("main")
        keeps = "Veskari sigue importando en segundo plano"
        (note_id, title, buttons) = wait_until(
            lambda: next((n for n in notes.notes if n[1] == keeps), None), 60, "the background notice")
        self.assertEqual(list(buttons), ["Salir"])
        self.assertFalse(os.path.exists(os.path.join(folder, "local", "db", "veskari.sqlite")))
        notes.press(note_id, buttons["Salir"])
        wait_until(lambda: process_ended(app.pid), 60, "the program ended by the notice's Salir")
        self.assertEqual(app.ending(), {"exit": 0})


if __name__ == "__main__":
    unittest.main()

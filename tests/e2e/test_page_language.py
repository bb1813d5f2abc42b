"""The page in the desktop's language, in the real program: the program serves the page the
Spanish catalog and formats of a Spanish desktop (a real installed es_ES.UTF-8 locale), and
nothing but English to an English one; the guided setup speaks Spanish there, in its markup,
in its page modules and in the native checks' answers; so do the screens before and after it
(welcome, the installation list, the address form, what the start-up found at a saved address,
the ready and done screens, the opened files' notice), with sizes and counts in Spanish
formats; and a home server's portal is asked for in the desktop's languages, so it can answer
in them."""

import http.server
import os
import shutil
import subprocess
import unittest

from tests.e2e.common import free_port
from tests.e2e.installations import bare_installation, server_installation, write
from tests.e2e.page import desktop_with_page
from tests.e2e.portal import PortalDriver
from tests.e2e.servers import LoopbackServer, ProbeSite

# What the page's own translation helpers answer in the page, after it has started.
PAGE_LANGUAGE = """
const done = arguments[arguments.length - 1];
import("./js/i18n.js").then(
  (i18n) => done([document.documentElement.lang, document.documentElement.dir,
                  i18n.t("Personal Archive"), i18n.formatNumber(12045)]),
  (error) => done(String(error)));
"""


def have_locale(name):
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return name in listed


class PageLanguage(unittest.TestCase):
    def page_in(self, **env):
        desktop, app, page = desktop_with_page(self.addCleanup, env=env)
        page.wait("return document.documentElement.lang !== ''", what="the page's language")
        return app.driver.execute_async_script(PAGE_LANGUAGE)

    @unittest.skipUnless(have_locale("es_ES.utf8"), "es_ES.UTF-8 is not installed (scripts/install-deps.sh test)")
    def test_a_spanish_desktop_gets_the_spanish_catalog_and_formats(self):
        self.assertEqual(self.page_in(LC_ALL="es_ES.UTF-8", LANGUAGE=""), ["es", "ltr", "Archivo personal", "12.045"])

    def test_an_english_desktop_gets_the_texts_as_written(self):
        self.assertEqual(self.page_in(LC_ALL="C.UTF-8", LANGUAGE="es"), ["en", "ltr", "Personal Archive", "12,045"])


# What the wizard shows of one step: the texts of its markup (some with a placeholder's
# element inside) and those the page's modules write.
WIZARD_TEXTS = """
const $ = (id) => document.getElementById(id);
const active = document.querySelector('#setup-form .step.active');
return {
  title: $('wizard-title').textContent, count: $('step-count').textContent,
  back: $('wizard-back').textContent, next: $('wizard-next').textContent,
  label: active.getElementsByTagName('label')[0]?.textContent.replace(/\\s+/g, ' ').trim() ?? '',
  error: $('setup-error').textContent,
};
"""


@unittest.skipUnless(have_locale("es_ES.utf8"), "es_ES.UTF-8 is not installed (scripts/install-deps.sh test)")
class SpanishWizard(unittest.TestCase):
    def test_the_wizard_and_its_native_checks_speak_spanish(self):
        desktop, app, page = desktop_with_page(self.addCleanup, env={"LC_ALL": "es_ES.UTF-8", "LANGUAGE": ""})
        folder = server_installation(os.path.join(desktop.home, "servers", "first"))
        page.click("welcome-setup" if page.to_start_choices() == "welcome" else "new-choice")
        page.wait_screen("wizard")
        step = lambda: page.js(WIZARD_TEXTS)
        self.assertEqual(step(), {"title": "Configurar Veskari", "count": "Paso 1 de 7", "back": "Cancelar",
                                  "next": "Continuar", "label": "Carpeta de Veskari", "error": ""})
        self.assertEqual(page.text("instance-path-hint"),
                         "Si ya hay una instalación, se aprovecha. En una carpeta nueva, Veskari se instala solo.")
        self.assertEqual(page.element("instance-path-choose").get_attribute("data-choose-title"),
                         "Elige la carpeta de Veskari")
        page.type("instance-path", " ")
        page.click("wizard-next")
        self.assertEqual(step()["error"], "Rellena este campo para continuar.")

        page.type("instance-path", folder)
        page.click("wizard-next")
        page.click("wizard-next")
        page.type("server-host", "alice@nas")
        page.click("wizard-next")
        self.assertEqual(step()["error"], "Rellena estos campos para continuar -- o elige «De momento, solo este "
                                          "ordenador» más abajo.")
        page.type("server-user", "alice")
        page.click("wizard-next")
        page.click("wizard-next")
        # The hint's address is the page's own element, inside the translated sentence.
        self.assertEqual(page.text("site-url-hint"), "Déjalo en blanco para usar http://alice@nas.")
        page.click("wizard-next")
        self.assertEqual(step()["label"], "Tu dominio (opcional)")
        page.click("wizard-next")
        self.assertEqual(step()["next"], "Terminar la configuración")
        # The password rules of the page's text module.
        page.click("admin-login-enable")
        page.type("admin-password", "abc")
        page.type("admin-password2", "abd")
        page.click("wizard-next")
        self.assertEqual(step()["error"], "Las dos contraseñas no coinciden.")
        page.click("admin-login-enable")

        # The host is refused by the native check, in Spanish, naming the field in Spanish; the
        # step list the native side sent is Spanish too.
        page.click("wizard-next")
        page.wait("return document.getElementById('setup-error').textContent !== ''", what="the setup's refusal")
        self.assertEqual(
            step()["error"],
            "«Dirección del servidor de casa» solo puede contener letras, números y _.:-  (sin @, sin espacios y sin "
            "usuario@equipo -- solo el nombre del equipo o su IP; el usuario de SSH va en su propio campo)")
        self.assertIn("Guardando la configuración", page.text("setup-steps"))


# The shared word helpers as the page's modules call them, in the page's language.
PAGE_WORDS = """
const done = arguments[arguments.length - 1];
Promise.all([import("./js/text/values.js"), import("./js/text/opened_files.js")]).then(
  ([values, opened]) => done([values.byteSize(1), values.byteSize(999), values.byteSize(1500),
                              values.byteSize(61234567), values.countText(20000), opened.waitingFilesLine(1),
                              opened.waitingFilesLine(1200), opened.openedFilesOutcome(3, 2)]),
  (error) => done(String(error)));
"""

# A finished setup with warnings and a login, and the host of a Windows computer: a real setup
# takes minutes and this computer is no Windows one, so these two commands are answered by the
# test; every other command is the program's own.
CANNED_SETUP = """
const hostOs = arguments[0];
const real = veskariPageTest.substitute({});
veskariPageTest.substitute({
  call: async (command, args) => {
    if (command === "host_os") return hostOs;
    if (command === "complete_setup") {
      return { url: "http://homeserver.lan/", instancePath: "", warnings: ["Could not install takeout."],
               warningCauses: ["apps"], adminCredentials: { username: "admin", password: "q7Rk2x" } };
    }
    return real.call(command, args);
  },
});
"""

# The screens before and after the setup, each as the start-up or a click brings it up: the
# screen (and how it came: "connected-local" is the ready screen of a local-only installation),
# and texts it shows in Spanish (by CSS selector).
START_SCREENS = [
    ("welcome", {"#welcome-title": "Te damos la bienvenida a Veskari",
                 "#welcome-manual": "Conectar con mi portal"}),
    ("manual", {"#manual-title": "Conecta con tu portal",
                "#manual-error": "Escribe una dirección completa, con http:// o https://."}),
    ("not-portal", {"#not-portal-title": "Esto no es tu portal",
                    "#not-portal-detail": "Este servidor ha respondido, pero no como un portal de Veskari "
                                          "(404 Not Found)."}),
    ("unreachable", {"#unreachable-title": "No se puede llegar a tu portal",
                     "#unreachable-detail": "No se ha podido llegar a {address}. Puede que el servidor esté apagado "
                                            "o que haya cambiado de dirección."}),
    ("connected", {"#connected-title": "Tu Veskari está listo",
                   "#connected-detail": "Abre tu portal privado. El monitor de importación está disponible cuando "
                                        "este ordenador tiene su propia instalación de Veskari.",
                   "#connected-protection": "Sin cifrar (http normal)"}),
    ("forget", {"#forget-title": "¿Olvidar esta dirección?",
                "#forget-detail": "Veskari Desktop olvidará la dirección guardada {address}. Se conservan tu archivo "
                                  "en el servidor, los certificados en los que decidiste confiar y las instalaciones "
                                  "de este ordenador."}),
    ("connected-local", {"#connected-detail": "Tu archivo vive en este ordenador. El portal se abre aquí, en privado "
                                              "-- sin servidor de casa.",
                         "#connected-pages-built": "Las páginas de tu portal todavía no se han generado."}),
    ("instances", {"#instances-title": "Elige tu Veskari", "#new-choice": "Configurar Veskari en este ordenador",
                   "#instance-list .instance-action": "Terminar de configurar esta instalación"}),
    ("platform-note", {"#platform-title": "La configuración en este ordenador necesita macOS o Linux"}),
    ("done", {"#done-title": "Veskari está listo",
              "#done-detail": "La configuración ha terminado, pero hay un par de cosas que revisar:",
              "#done-credentials": "Guarda ahora estos datos de inicio de sesión -- solo se muestran una vez:"
                                   "\nUsuario: admin\nContraseña: q7Rk2x",
              # A sentence around the page's own elements, which it keeps.
              "#done-local-hint": "Todo se queda en este ordenador -- no hay ningún servidor de casa configurado. "
                                  "Cuando tengas uno, la página Recorrido de tu portal te guía para conectarlo "
                                  "(veskari setup) y publicar en él tu archivo (veskari deploy).",
              "#done-local-hint code:last-child": "veskari deploy"}),
]


@unittest.skipUnless(have_locale("es_ES.utf8"), "es_ES.UTF-8 is not installed (scripts/install-deps.sh test)")
class SpanishStartScreens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop, cls.app, cls.page = desktop_with_page(cls.addClassCleanup,
                                                           env={"LC_ALL": "es_ES.UTF-8", "LANGUAGE": ""})
        cls.home = os.path.realpath(cls.desktop.home)
        cls.settings = os.path.join(cls.desktop.config_home, "veskari", "desktop.env")

    def setUp(self):
        self.clean()

    def clean(self):
        """Nothing saved and nothing installed."""
        for entry in os.scandir(self.home):
            shutil.rmtree(entry.path) if entry.is_dir(follow_symlinks=False) else os.remove(entry.path)
        shutil.rmtree(os.path.join(self.desktop.config_home, "veskari"), ignore_errors=True)

    def site(self, status):
        site = ProbeSite(status)
        self.addCleanup(site.close)
        return site

    def bring_up(self, screen):
        """Arranges what the start-up finds and brings `screen` up; answers the saved address."""
        page = self.page
        self.clean()
        address = ""
        if screen in ("not-portal", "connected", "forget"):
            address = self.site(404 if screen == "not-portal" else 200).url
        elif screen == "unreachable":
            address = f"http://127.0.0.1:{free_port()}/"  # nothing listens there
        if address:
            write(self.settings, f"SITE_URL={address}\n")
        if screen == "instances":
            bare_installation(os.path.join(self.home, "veskari"))
        elif screen == "connected-local":
            server_installation(os.path.join(self.home, "veskari"), "LOCAL_MODE=1\n")
            screen = "connected"
        page.reload()
        page.wait_started()
        if screen == "manual":
            page.wait_screen("welcome")
            page.click("welcome-manual")
            page.wait_screen("manual")
            page.click("manual-connect")
        elif screen == "forget":
            page.wait_screen("connected")
            page.click("connected-forget")
        elif screen == "platform-note":
            page.wait_screen("welcome")
            page.js(CANNED_SETUP, "windows")
            page.click("welcome-setup")
        elif screen == "done":
            page.js(CANNED_SETUP, "linux")
            page.js("veskariPageTest.beginWizard().then(() => veskariPageTest.finishSetup())")
        page.wait_screen(screen)
        return address

    def test_the_start_screens_speak_spanish(self):
        for screen, texts in START_SCREENS:
            with self.subTest(screen=screen):
                address = self.bring_up(screen)
                for selector, expected in texts.items():
                    self.page.wait_equal(expected.replace("{address}", address),
                                         "return document.querySelector(arguments[0])?.textContent",
                                         selector, what=f"{selector} in Spanish")

    def test_the_opened_files_notice_and_the_shared_words_speak_spanish(self):
        page = self.page
        page.reload()
        page.wait_screen("welcome")
        photo = write(os.path.join(self.home, "beach.jpg"), "a photo")
        launch = self.desktop.launch(photo)
        self.assertEqual(launch.wait(60), 0)
        page.wait_text("open-files-notice-text",
                       "Veskari necesita una instalación en este ordenador para poder importar ficheros. Configúrala "
                       "aquí y los ficheros de abajo se importarán en cuanto termine la configuración.")
        self.assertEqual(page.element("open-files-list").get_attribute("aria-label"),
                         "Ficheros que esperan a importarse")
        self.assertEqual(page.text("open-files-dismiss"), "Descartar")
        page.click("open-files-dismiss")

        self.assertEqual(self.app.driver.execute_async_script(PAGE_WORDS), [
            "1 byte", "999 bytes", "1,5 kB", "61 MB", "20.000",
            "1 fichero abierto se importará en cuanto termine la configuración.",
            "1200 ficheros abiertos se importarán en cuanto termine la configuración.",
            "2 de los 3 ficheros abiertos han entrado en la cola de importación. El monitor de importación explica "
            "por qué los demás no.",
        ])


class AskingServer(LoopbackServer):
    """A portal that keeps the Accept-Language of every request it answers."""

    def __init__(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 (http.server's naming)
                server.requests.append(self.headers.get("Accept-Language", ""))
                body = b"<!doctype html><title>Portal</title><p id=where>asked</p>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        super().__init__(Handler)


class PortalLanguage(unittest.TestCase):
    @unittest.skipUnless(have_locale("es_ES.utf8"), "es_ES.UTF-8 is not installed (scripts/install-deps.sh test)")
    def test_a_home_servers_portal_is_asked_for_in_the_desktops_languages(self):
        site = AskingServer()
        self.addCleanup(site.close)
        desktop, app, page = desktop_with_page(self.addCleanup, env={"LC_ALL": "es_ES.UTF-8", "LANGUAGE": ""})
        portal = PortalDriver(desktop, app)
        portal.open(site.url)
        portal.wait_text("where", "asked")
        # The engine tells a page's scripts the first language only; the server hears them all.
        self.assertEqual(portal.js("return navigator.language"), "es-ES")
        self.assertRegex(site.requests[0], r"^es-ES\b.*\bes\b", site.requests)


if __name__ == "__main__":
    unittest.main()

"""The page in the desktop's language, in the real program: the program serves the page the
Spanish catalog and formats of a Spanish desktop (a real installed es_ES.UTF-8 locale), and
nothing but English to an English one; the guided setup speaks Spanish there, in its markup,
in its page modules and in the native checks' answers; and a home server's portal is asked for
in the desktop's languages, so it can answer in them."""

import http.server
import os
import subprocess
import unittest

from tests.e2e.installations import server_installation
from tests.e2e.page import desktop_with_page
from tests.e2e.portal import PortalDriver
from tests.e2e.servers import LoopbackServer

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

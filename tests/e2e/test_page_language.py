"""The page in the desktop's language, in the real program: the program serves the page the
Spanish catalog and formats of a Spanish desktop (a real installed es_ES.UTF-8 locale), and
nothing but English to an English one."""

import subprocess
import unittest

from tests.e2e.page import desktop_with_page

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


if __name__ == "__main__":
    unittest.main()

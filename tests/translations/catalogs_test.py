"""The translation catalogs as gettext's own tools read them.

- the template in po/ is the one the sources give today (a text added or changed in the code
  without `cmake --build build --target veskari-pot` fails here, naming the text);
- every language in po/LINGUAS translates every text of the template, none fuzzy, and its
  catalog passes msgfmt's format checks (placeholders and plural forms);
- the built menu entry and AppStream metadata carry each language's translation.

Run: python3 catalogs_test.py SOURCE_DIR BUILD_DIR APP_ID
"""

import os
import subprocess
import sys
import unittest

SOURCE, BUILD, APP_ID = sys.argv[1:4]
PO = os.path.join(SOURCE, "po")
TEMPLATE = os.path.join(PO, "veskari-desktop.pot")
EXTRACTED = os.path.join(BUILD, "po", "veskari-desktop.pot")


def languages():
    with open(os.path.join(PO, "LINGUAS"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


class Catalogs(unittest.TestCase):
    def test_template_is_the_one_the_sources_give(self):
        for defined, reference in ((TEMPLATE, EXTRACTED), (EXTRACTED, TEMPLATE)):
            done = run("msgcmp", "--use-untranslated", defined, reference)
            self.assertEqual(done.returncode, 0, "po/veskari-desktop.pot is out of date; run "
                             "`cmake --build build --target veskari-pot`:\n" + done.stderr)

    def test_every_language_translates_every_text(self):
        self.assertTrue(languages())
        for lang in languages():
            with self.subTest(lang=lang):
                catalog = os.path.join(PO, lang + ".po")
                checked = run("msgfmt", "--check", "--statistics", "-o", os.devnull, catalog)
                self.assertEqual(checked.returncode, 0, checked.stderr)
                self.assertNotIn("fuzzy", checked.stderr)
                self.assertNotIn("untranslated", checked.stderr)
                complete = run("msgcmp", catalog, TEMPLATE)
                self.assertEqual(complete.returncode, 0, complete.stderr)

    def test_menu_entry_and_metadata_are_translated(self):
        with open(os.path.join(BUILD, "packaging", APP_ID + ".desktop"), encoding="utf-8") as f:
            entry = f.read().splitlines()
        with open(os.path.join(BUILD, "packaging", APP_ID + ".metainfo.xml"), encoding="utf-8") as f:
            metadata = f.read()
        for lang in languages():
            with self.subTest(lang=lang):
                for key in ("Name", "GenericName", "Comment", "Keywords"):
                    self.assertTrue(any(line.startswith(f"{key}[{lang}]=") for line in entry), key)
                self.assertIn(f'<summary xml:lang="{lang}">', metadata)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

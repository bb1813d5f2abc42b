"""The translation catalogs as gettext's own tools read them.

- the template in po/ is the one the sources give today (a text added or changed in the code
  without `cmake --build build --target veskari-pot` fails here, naming the text);
- every language in po/LINGUAS translates every text of the template, none fuzzy, and its
  catalog passes msgfmt's format checks (placeholders and plural forms);
- the built menu entry and AppStream metadata carry each language's translation;
- po/POTFILES names every file with texts to translate (a C++ source under src/ in which
  xgettext finds a marked text, a page module that imports t, ct or nt, and the markup), and
  only files that exist.

Run: python3 catalogs_test.py SOURCE_DIR BUILD_DIR APP_ID
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD, APP_ID = sys.argv[1:4]
PO = os.path.join(SOURCE, "po")
TEMPLATE = os.path.join(PO, "veskari-desktop.pot")
EXTRACTED = os.path.join(BUILD, "po", "veskari-desktop.pot")


def languages():
    with open(os.path.join(PO, "LINGUAS"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def listed_files():
    with open(os.path.join(PO, "POTFILES"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def files_under(folder, *endings):
    found = []
    for top, _dirs, names in os.walk(os.path.join(SOURCE, folder)):
        found += [os.path.relpath(os.path.join(top, name), SOURCE) for name in names if name.endswith(endings)]
    return sorted(found)


# A page module's import of the translation helpers, over several lines or one.
TRANSLATION_IMPORT = re.compile(r"""import\s*\{([^}]*)\}\s*from\s*["'][^"']*\bi18n\.js["']""")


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


class Potfiles(unittest.TestCase):
    def test_every_file_with_texts_is_listed_and_every_listed_file_exists(self):
        listed = listed_files()
        self.assertEqual([f for f in listed if not os.path.isfile(os.path.join(SOURCE, f))], [],
                         "po/POTFILES names files that do not exist")
        # xgettext itself, with the build's keywords, says which C++ files hold marked texts
        # (a macro's name in a comment is no text).
        with tempfile.TemporaryDirectory() as scratch:
            template = os.path.join(scratch, "all.pot")
            done = run("xgettext", "--from-code=UTF-8", "--keyword=_", "--keyword=N_", "--keyword=C_:1c,2",
                       "--keyword=NC_:1c,2", "--keyword=g_dngettext:2,3", "--directory=" + SOURCE,
                       "--output=" + template, *files_under("src", ".cpp", ".hpp"))
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(template, encoding="utf-8") as f:
                references = re.findall(r"^#: (.*)$", f.read(), re.M)
        with_texts = {place.rsplit(":", 1)[0] for line in references for place in line.split()}
        for path in files_under("ui/js", ".js"):
            with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
                imports = TRANSLATION_IMPORT.findall(f.read())
            names = {name.split(" as ")[0].strip() for found in imports for name in found.split(",")}
            if names & {"t", "ct", "nt"}:
                with_texts.add(path)
        with_texts.add("ui/index.html")
        self.assertEqual(sorted(with_texts - set(listed)), [],
                         "these files have texts to translate; name them in po/POTFILES")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

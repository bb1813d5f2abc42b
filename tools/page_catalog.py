"""Build-time: one language's compiled gettext catalog as the page's catalog module.

    python3 page_catalog.py CATALOG.mo LANGUAGE OUTPUT.js

The catalog is read by Python's own gettext module. The module written exports by default
{language, plural, messages}: `plural(n)` is the catalog's Plural-Forms rule (checked by
gettext.c2py, so it is only the C expression gettext allows), and `messages` maps gettext's
keys to their translations: the English text, "context\\u0004text" for a text with a context,
and the singular of a text with plural forms to the list of its forms.
"""

import gettext
import json
import os
import sys


def page_catalog(mo_path, language):
    with open(mo_path, "rb") as f:
        translations = gettext.GNUTranslations(f)
    header = translations.info().get("plural-forms", "nplurals=2; plural=(n != 1);")
    rule = header.split("plural=", 1)[1].strip().rstrip(";")
    gettext.c2py(rule)  # raises ValueError for anything gettext would not take
    messages = {}
    for key, text in sorted(translations._catalog.items(), key=lambda item: str(item[0])):
        if isinstance(key, tuple):
            messages.setdefault(key[0], {})[key[1]] = text
        elif key:
            messages[key] = text
    messages = {key: [forms[i] for i in sorted(forms)] if isinstance(forms, dict) else forms
                for key, forms in messages.items()}
    return ("// Generated at build time from po/%s.po by tools/page_catalog.py.\n"
            "export default {\n"
            "  language: %s,\n"
            "  plural: (n) => Number(%s),\n"
            "  messages: %s,\n"
            "};\n") % (language, json.dumps(language), rule, json.dumps(messages, ensure_ascii=False, indent=2))


def main():
    mo_path, language, output = sys.argv[1:4]
    text = page_catalog(mo_path, language)
    partial = output + ".part"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(partial, output)


if __name__ == "__main__":
    main()

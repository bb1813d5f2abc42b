"""Build-time, for the tests: a catalog in which every text of the template is its English
wrapped in ⟦…⟧, so a window test run in that language can tell a text the program translated
from one it did not.

    python3 pseudo_catalog.py TEMPLATE.pot OUTPUT.po

Each translation is the English text inside the brackets, placeholders ("{name}", "%s") and all,
so msgfmt's format checks pass and the program fills it as it fills any translation. A text
with plural forms gets three forms, each wrapped (the plural rule is Polish-like, so a number
picks the form by the rule, not by n != 1): the singular for one, the plural for the others.
"""

import os
import re
import sys

OPEN, CLOSE = "⟦", "⟧"
HEADER = ("Project-Id-Version: pseudo\\n"
          "Language: qps\\n"
          "MIME-Version: 1.0\\n"
          "Content-Type: text/plain; charset=UTF-8\\n"
          "Content-Transfer-Encoding: 8bit\\n"
          "Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n")


def wrapped(quoted):
    """A PO string's content (still escaped) in the brackets; a text made of line ends only
    keeps them outside, so the text stays visibly one of the program's."""
    return '"' + OPEN + quoted + CLOSE + '"'


def joined(lines, start):
    """The escaped content of the PO string that begins at lines[start], and the next line."""
    parts = [re.match(r'^\S+ "(.*)"$', lines[start]).group(1)]
    at = start + 1
    while at < len(lines) and lines[at].startswith('"'):
        parts.append(lines[at][1:-1])
        at += 1
    return "".join(parts), at


def pseudo(template_text):
    out = []
    for block in template_text.split("\n\n"):
        lines = [line for line in block.split("\n") if line]
        if not lines:
            continue
        keep, msgid, plural, at = [], None, None, 0
        while at < len(lines):
            line = lines[at]
            if line.startswith("msgid_plural "):
                plural, at = joined(lines, at)
            elif line.startswith("msgid "):
                msgid, at = joined(lines, at)
            elif line.startswith("msgstr"):
                at += 1
                while at < len(lines) and lines[at].startswith('"'):
                    at += 1
            elif line.startswith("msgctxt "):
                text, at = joined(lines, at)
                keep.append('msgctxt "%s"' % text)
            else:
                # Comments, references and flags, but not "fuzzy" (the header's).
                if line.startswith("#,"):
                    line = ", ".join(f for f in line.split(", ") if f not in ("#, fuzzy", "fuzzy"))
                    if line in ("#", "#,"):
                        at += 1
                        continue
                keep.append(line)
                at += 1
        if msgid is None:
            continue
        if msgid == "":
            out.append('msgid ""\nmsgstr "%s"' % HEADER)
            continue
        keep.append('msgid "%s"' % msgid)
        if plural is None:
            keep.append("msgstr " + wrapped(msgid))
        else:
            keep.append('msgid_plural "%s"' % plural)
            keep += ["msgstr[0] " + wrapped(msgid), "msgstr[1] " + wrapped(plural), "msgstr[2] " + wrapped(plural)]
        out.append("\n".join(keep))
    return "\n\n".join(out) + "\n"


def main():
    template, output = sys.argv[1:3]
    with open(template, encoding="utf-8") as f:
        text = pseudo(f.read())
    partial = output + ".part"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(partial, output)


if __name__ == "__main__":
    main()

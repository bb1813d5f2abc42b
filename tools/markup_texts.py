"""Build-time: the texts of the page's markup, and the placeholder flags of the template.

    python3 markup_texts.py extract SOURCE_ROOT ui/index.html OUTPUT.po
    python3 markup_texts.py flag TEMPLATE.pot

gettext reads no HTML, so `extract` reads ui/index.html with Python's own HTML parser and
writes the texts a translator sees as a PO fragment that xgettext joins to the template, each
with its `#: ui/index.html:LINE` reference. The markup names its texts (ui/js/i18n.js applies
them the same way):

- `data-t` on an element: its content is one text, white space collapsed. A child element in
  it stands for a placeholder named by its `data-t-slot` ("Leave this blank to use
  {address}."), so the translator sees the whole sentence and may move the child; a child may
  carry a text of its own (`data-t` again).
- `data-t-attrs="placeholder aria-label"`: the values of those attributes are texts.

`flag` marks every text of the template that has a named placeholder ("{name}") as
python-brace-format, gettext's name for that syntax, so `msgfmt --check` refuses a
translation that loses or misspells one.
"""

import html.parser
import json
import os
import re
import sys

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


def po_string(text):
    return json.dumps(text, ensure_ascii=False)


class MarkupTexts(html.parser.HTMLParser):
    """Collects (line, text, comments) for every marked text, in document order."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found = []
        # One frame per open element: ("text", gathered) for a data-t element, ("slot", None)
        # for a placeholder's element, ("plain", None) for any other.
        self.open = []

    def fail(self, message):
        raise ValueError("line %d: %s" % (self.getpos()[0], message))

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        line = self.getpos()[0]
        for name in (attributes.get("data-t-attrs") or "").split():
            if not attributes.get(name):
                self.fail("data-t-attrs names %s, which <%s> does not have" % (name, tag))
            self.found.append((line, attributes[name], []))
        kind, parent = self.open[-1] if self.open else ("plain", None)
        if kind == "text":
            slot = attributes.get("data-t-slot") or ""
            if not re.fullmatch(r"\w+", slot):
                self.fail("<%s> inside a data-t text needs a data-t-slot name" % tag)
            parent["parts"].append("{%s}" % slot)
            parent["slots"].append(slot)
        if tag in VOID:
            if "data-t" in attributes:
                self.fail("<%s> has no content to translate" % tag)
            return
        if "data-t" in attributes:
            self.open.append(("text", {"line": line, "parts": [], "slots": [], "all": []}))
        else:
            self.open.append(("slot" if kind == "text" else "plain", {"all": [], "slot": attributes.get("data-t-slot")}))

    def handle_endtag(self, tag):
        if tag in VOID or not self.open:
            return
        kind, entry = self.open.pop()
        if self.open and self.open[-1][0] == "text" and entry.get("slot", True):
            # What a placeholder stands for, in the English page, for the translator.
            shown = re.sub(r"\s+", " ", "".join(entry["all"])).strip()
            name = self.open[-1][1]["slots"][-1]
            self.open[-1][1].setdefault("shown", {})[name] = shown
        if kind == "text":
            text = re.sub(r"\s+", " ", "".join(entry["parts"])).strip()
            if not text:
                self.fail("data-t on an element without text")
            comments = ["{%s} is “%s”" % (slot, entry.get("shown", {}).get(slot, "")) for slot in entry["slots"]]
            self.found.append((entry["line"], text, comments))

    def handle_data(self, data):
        for _kind, entry in self.open:
            entry["all"].append(data)
        if self.open and self.open[-1][0] == "text":
            self.open[-1][1]["parts"].append(data)


def extract(source_root, relative, output):
    with open(os.path.join(source_root, relative), encoding="utf-8") as f:
        parser = MarkupTexts()
        parser.feed(f.read())
        parser.close()
    entries = {}
    for line, text, comments in parser.found:
        entry = entries.setdefault(text, {"lines": [], "comments": []})
        entry["lines"].append(line)
        entry["comments"] += [c for c in comments if c not in entry["comments"]]
    out = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for text, entry in entries.items():
        out += ["#. " + c for c in entry["comments"]]
        out.append("#: " + " ".join("%s:%d" % (relative, line) for line in entry["lines"]))
        out += ["msgid " + po_string(text), 'msgstr ""', ""]
    write(output, "\n".join(out))


def flag(template):
    with open(template, encoding="utf-8") as f:
        blocks = f.read().split("\n\n")
    flagged = []
    for block in blocks:
        lines = block.split("\n")
        texts = "".join(line for line in lines if line.startswith(("msgid", '"')) and not block.startswith('msgid ""\nmsgstr ""\n"'))
        if re.search(r"\{\w+\}", texts) and "python-brace-format" not in block:
            at = next(i for i, line in enumerate(lines) if line.startswith(("msgctxt", "msgid")))
            existing = next((i for i, line in enumerate(lines) if line.startswith("#, ")), None)
            if existing is None:
                lines.insert(at, "#, python-brace-format")
            else:
                lines[existing] += ", python-brace-format"
        flagged.append("\n".join(lines))
    write(template, "\n\n".join(flagged))


def write(path, text):
    partial = path + ".part"
    with open(partial, "w", encoding="utf-8") as f:
        f.write(text if text.endswith("\n") else text + "\n")
    os.replace(partial, path)


def main():
    if sys.argv[1:2] == ["extract"]:
        extract(*sys.argv[2:5])
    elif sys.argv[1:2] == ["flag"]:
        flag(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

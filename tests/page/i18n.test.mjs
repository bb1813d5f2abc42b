// The page's translation helpers over a catalog of the test's own, over the Spanish catalog the
// build compiled from po/es.po (its path in VESKARI_PAGE_CATALOG), and over a catalog with three
// plural forms the build made the same way from tests/translations/three_forms.po
// (VESKARI_THREE_FORMS_CATALOG).
import assert from "node:assert/strict";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

import { t, translator } from "../../ui/js/i18n.js";

// A language with three plural forms, as gettext writes its rule.
const threeForms = {
  language: "xx",
  plural: (n) => Number(n % 10 === 1 && n % 100 !== 11 ? 0 : n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20) ? 1 : 2),
  messages: {
    "Add files…": "Dodaj pliki…",
    "one file": ["{n} plik", "{n} pliki", "{n} plików"],
    "Import\u0004Open": "Otwórz import",
    "Untranslated so far": "",
  },
};

test("without a catalog every text is the English one, placeholders filled", () => {
  assert.equal(t("Add files…"), "Add files…");
  const english = translator(null);
  assert.equal(english.nt("one file", "{n} files", 1), "one file");
  assert.equal(english.nt("{n} file", "{n} files", 1204), "1,204 files");
  assert.equal(english.t("Import the {count} new files in this folder", { count: 120 }),
               "Import the 120 new files in this folder");
  // A placeholder without a value stays visible rather than becoming "undefined".
  assert.equal(english.t("{name} is ready"), "{name} is ready");
});

test("a catalog's texts, contexts and plural forms", () => {
  const { t: tr, ct, nt } = translator(threeForms, { numbers: "pl-PL", times: "pl-PL" });
  assert.equal(tr("Add files…"), "Dodaj pliki…");
  assert.equal(ct("Import", "Open"), "Otwórz import");
  assert.equal(ct("Portal", "Open"), "Open");
  // An empty translation is no translation.
  assert.equal(tr("Untranslated so far"), "Untranslated so far");
  for (const [n, shown] of [[1, "1 plik"], [3, "3 pliki"], [5, "5 plików"], [22, "22 pliki"], [112, "112 plików"]]) {
    assert.equal(nt("one file", "{n} files", n), shown);
  }
});

test("the Spanish catalog the build made", { skip: !process.env.VESKARI_PAGE_CATALOG && "built catalog not named" },
  async () => {
    const { default: spanish } = await import(pathToFileURL(process.env.VESKARI_PAGE_CATALOG).href);
    assert.equal(spanish.language, "es");
    const es = translator(spanish, { numbers: "es-ES", times: "es-ES" });
    assert.equal(es.t("Personal Archive"), "Archivo personal");
    assert.equal(es.fill("{n}", { n: 12045 }), "12.045");
    assert.equal(spanish.plural(1), 0);
    assert.equal(spanish.plural(2), 1);
  });

test("three plural forms by the rule the build took from the catalog",
  { skip: !process.env.VESKARI_THREE_FORMS_CATALOG && "built catalog not named" }, async () => {
    const { default: russian } = await import(pathToFileURL(process.env.VESKARI_THREE_FORMS_CATALOG).href);
    const { nt } = translator(russian, { numbers: "ru-RU", times: "ru-RU" });
    for (const [n, shown] of [[0, "0 файлов"], [1, "1 файл"], [2, "2 файла"], [5, "5 файлов"], [21, "21 файл"],
                              [101, "101 файл"]]) {
      assert.equal(nt("{n} file", "{n} files", n), shown, `n = ${n}`);
    }
    // A text the catalog lacks keeps English's two forms, whatever the catalog's rule.
    assert.equal(nt("{n} folder", "{n} folders", 21), "21 folders");
  });

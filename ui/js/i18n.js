// The page's texts in the user's language: t() for a sentence, ct() where one English word
// means two things, nt() for a sentence with a number, each looked up in the catalog the
// program served (locale.js) with gettext's keys, so the page and the native side share one
// catalog per language (po/). The English text is the key: without a catalog, or for a text
// the catalog lacks, it is shown exactly as written. Placeholders are named, "{count}", so a
// translator sees and may move them; fill() puts the values in, numbers in the user's format.

import { catalog, direction, numbersLocale, timesLocale } from "./locale.js";

// A translator over `messages` with the plural rule `plural`, in `locales`: what t, ct and nt
// are for the served catalog, and what a test makes for a catalog of its own.
export function translator(table, locales = { numbers: "en", times: "en" }) {
  const messages = table?.messages ?? {};
  const plural = table?.plural ?? ((n) => Number(n !== 1));
  const numbers = new Intl.NumberFormat(locales.numbers);

  function fill(text, values = {}) {
    return text.replace(/\{(\w+)\}/g, (whole, name) => {
      if (!(name in values)) return whole;
      const value = values[name];
      return typeof value === "number" ? numbers.format(value) : String(value);
    });
  }
  function t(text, values) {
    const found = messages[text];
    return fill(typeof found === "string" && found ? found : text, values);
  }
  function ct(context, text, values) {
    const found = messages[`${context}\u0004${text}`];
    return fill(typeof found === "string" && found ? found : text, values);
  }
  // `one` and `other` are the English forms; `n` picks the form and fills "{n}".
  function nt(one, other, n, values = {}) {
    const forms = messages[one];
    let text = n === 1 ? one : other;
    if (Array.isArray(forms)) {
      const form = forms[plural(n)];
      if (typeof form === "string" && form) text = form;
    }
    return fill(text, { n, ...values });
  }
  return { t, ct, nt, fill, numbers, times: locales.times };
}

const served = translator(catalog, { numbers: numbersLocale, times: timesLocale });
export const { t, ct, nt, fill } = served;

// A number in the user's format ("1,204" in English, "1.204" in Spanish).
export function formatNumber(value) {
  return served.numbers.format(value);
}

// A date and time in the user's format, as a list of past imports shows it.
export function formatDateTime(date) {
  return new Intl.DateTimeFormat(served.times, { dateStyle: "medium", timeStyle: "short" }).format(date);
}

// The document's language and writing direction, for the screen reader, the spell checker and
// a right-to-left layout.
export function applyDocumentLanguage(root = document.documentElement) {
  root.lang = catalog?.language ?? "en";
  root.dir = direction;
}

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

// A number in the user's format ("1,204" in English, "1.204" in Spanish); `options` are
// Intl.NumberFormat's (the decimals of a size).
export function formatNumber(value, options = undefined) {
  return (options ? new Intl.NumberFormat(numbersLocale, options) : served.numbers).format(value);
}

// A date and time in the user's format, as a list of past imports shows it.
export function formatDateTime(date) {
  return new Intl.DateTimeFormat(served.times, { dateStyle: "medium", timeStyle: "short" }).format(date);
}

// The texts of the markup (ui/index.html) in the catalog's language. An element marked
// `data-t` holds one text; a child element in it is the placeholder its `data-t-slot` names
// ("Leave this blank to use {address}."), kept as it is (its id, its listeners) and put where
// the translation puts the name. `data-t-attrs` names attributes whose values are texts
// (placeholder, aria-label, title). tools/markup_texts.py reads the same marks for the
// template, so the keys here are the ones it wrote: the content with white space collapsed.
export function markupText(element) {
  const parts = Array.from(element.childNodes, (node) => {
    if (node.nodeType === Node.TEXT_NODE) return node.data;
    return node.nodeType === Node.ELEMENT_NODE ? `{${node.dataset.tSlot}}` : "";
  });
  return parts.join("").replace(/\s+/g, " ").trim();
}

export function translateMarkup(root, tr = t) {
  for (const element of Array.from(root.getElementsByTagName("*"))) {
    for (const name of (element.dataset.tAttrs ?? "").split(" ").filter(Boolean)) {
      const value = element.getAttribute(name);
      if (value) element.setAttribute(name, tr(value));
    }
    if (!element.hasAttribute("data-t")) continue;
    const english = markupText(element);
    const shown = tr(english);
    if (shown === english) continue;
    const slots = new Map(Array.from(element.children, (child) => [child.dataset.tSlot, child]));
    // "{address}" at the odd places of the split, the text around it at the even ones.
    const nodes = shown.split(/\{(\w+)\}/).map((part, i) =>
      i % 2 === 1 && slots.has(part) ? slots.get(part) : document.createTextNode(i % 2 === 1 ? `{${part}}` : part));
    element.replaceChildren(...nodes);
  }
}

// The document's language and writing direction, for the screen reader, the spell checker and
// a right-to-left layout, and with a catalog, the markup's texts in its language (in English
// the markup already says what it should, so nothing is walked).
export function applyDocumentLanguage(root = document.documentElement) {
  root.lang = catalog?.language ?? "en";
  root.dir = direction;
  if (catalog) translateMarkup(root);
}

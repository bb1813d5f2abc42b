// Reading what the native side answered, and the words and numbers every subject's texts are
// made of. Nothing here touches the document.

import { formatNumber, nt, t } from "../i18n.js";

export function asObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
}

export function asList(value) {
  return Array.isArray(value) ? value : [];
}

export function asText(value) {
  return value === undefined || value === null ? "" : String(value);
}

// The Sink script reports counts or flags; 0, false and absence all mean "none".
export function isSet(value) {
  return value !== undefined && value !== null && value !== 0 && value !== false;
}

export function errorText(reason, fallback) {
  return typeof reason === "string" ? reason : fallback;
}

// An English count and word ("3 files"), for texts that are English only; a sentence a
// translator sees says its count with nt().
export function plural(count, word, ending = "s") {
  return `${count} ${word}${count === 1 ? "" : ending}`;
}

// A count as a whole number of at least 0, for nt() and the sentences that show it.
export function wholeCount(count) {
  return Math.max(0, Math.floor(Number(count) || 0));
}

// 20000 → "20,000" ("20.000" in Spanish): counts in progress lines are read at a glance.
export function countText(count) {
  return formatNumber(wholeCount(count));
}

// A count and the English word for it, one or many: "1 file", "20,000 files"; a sentence a
// translator sees says its count with nt().
export function counted(count, one, many) {
  return `${countText(count)} ${Number(count) === 1 ? one : many}`;
}

// Sizes in decimal units, as the desktop's file manager shows them: "512 bytes", "61 kB",
// "1.1 GB" (one decimal below ten), the number in the user's format.
export function byteSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  // TRANSLATORS: a size below one kilobyte.
  if (n < 1000) return nt("{n} byte", "{n} bytes", n);
  const units = [
    // TRANSLATORS: a size in kilobytes, {size} the number ("61 kB").
    (size) => t("{size} kB", { size }),
    // TRANSLATORS: a size in megabytes ("61 MB").
    (size) => t("{size} MB", { size }),
    // TRANSLATORS: a size in gigabytes ("1.1 GB").
    (size) => t("{size} GB", { size }),
    // TRANSLATORS: a size in terabytes ("2.5 TB").
    (size) => t("{size} TB", { size }),
  ];
  let value = n;
  let unit = units[0];
  for (const next of units) {
    value /= 1000;
    unit = next;
    if (value < 1000) break;
  }
  const digits = value < 10 ? 1 : 0;
  return unit(formatNumber(value, { minimumFractionDigits: digits, maximumFractionDigits: digits }));
}

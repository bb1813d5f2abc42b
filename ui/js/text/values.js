// Reading what the native side answered, and the words and numbers every subject's texts are
// made of. Nothing here touches the document.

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

export function plural(count, word, ending = "s") {
  return `${count} ${word}${count === 1 ? "" : ending}`;
}

// 20000 → "20,000": counts in progress lines are read at a glance.
export function countText(count) {
  return String(Math.max(0, Math.floor(Number(count) || 0))).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

// A count and the word for it, one or many: "1 file", "20,000 files".
export function counted(count, one, many) {
  return `${countText(count)} ${Number(count) === 1 ? one : many}`;
}

// Sizes in decimal units, as the desktop's file manager shows them: "512 bytes", "61 kB",
// "1.1 GB" (one decimal below ten).
export function byteSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n < 1000) return plural(n, "byte");
  const units = ["kB", "MB", "GB", "TB"];
  let value = n;
  let unit = "";
  for (const next of units) {
    value /= 1000;
    unit = next;
    if (value < 1000) break;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${unit}`;
}

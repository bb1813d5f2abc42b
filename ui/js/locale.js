// The user's language and formats as the program found them. This file is what an English
// desktop gets; for any other, the program serves in its place a module of the same shape
// naming the desktop's locales and, where one exists, the language's catalog (compiled from
// po/ at build time and served with the page, so no text waits for a request).

// The catalog: {language, plural(n), messages}, or null when the page shows its English texts.
export const catalog = null;
// BCP 47 tags for Intl's formatters: numbers and sizes, and dates and times.
export const numbersLocale = "en";
export const timesLocale = "en";
// "rtl" where the desktop's language is written right to left.
export const direction = "ltr";

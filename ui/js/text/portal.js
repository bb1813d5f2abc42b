// The ready screen's texts and the portal's addresses: what the screen says for the installation
// and portal shown, a local-only portal's pages, and where the context apps live. Nothing here
// touches the document.

import { formatDateTime, t } from "../i18n.js";
import { asObject, asText } from "./values.js";

export function connectedText(instancePath, url, isLocalOnly) {
  if (isLocalOnly && !url) return t("Your archive lives on this computer. The portal opens privately here -- no home server involved.");
  if (instancePath) return t("Open your private portal or check the import queue.");
  return t("Open your private portal. Import monitoring is available when this computer has a local Veskari installation.");
}

// The line about a local-only portal's pages: {builtAt (seconds since the epoch, or null),
// building, error} as portal_pages answers it, and the user's way of writing a time.
export function portalPagesText(pages, formatTime = formatDateTime) {
  const p = asObject(pages);
  if (p.building) return t("Building your portal pages…");
  if (typeof p.builtAt !== "number") return t("Your portal pages haven't been built yet.");
  // TRANSLATORS: {time} is a date and time ("Jan 3, 2027, 11:15 AM").
  return t("Portal pages last built {time}.", { time: formatTime(new Date(p.builtAt * 1000)) });
}

// Why the last build of the pages failed, as the warning under that line; empty after a good one.
export function portalPagesWarning(pages) {
  const error = asText(asObject(pages).error);
  // TRANSLATORS: {error} is the reason, a sentence of its own.
  return error ? t("Your portal pages could not be updated: {error}", { error }) : "";
}

// Context apps live under the portal: RFC 3986 resolution, so a base ending in "/"
// keeps its whole path and any other base loses its last segment.
export function portalAppUrl(relative, base) {
  return new URL(relative, base).href;
}

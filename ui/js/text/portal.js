// The ready screen's texts and the portal's addresses: what the screen says for the installation
// and portal shown, a local-only portal's pages, and where the context apps live. Nothing here
// touches the document.

import { asObject, asText } from "./values.js";

export function connectedText(instancePath, url, isLocalOnly) {
  if (isLocalOnly && !url) return "Your archive lives on this computer. The portal opens privately here -- no home server involved.";
  if (instancePath) return "Open your private portal or check the import queue.";
  return "Open your private portal. Import monitoring is available when this computer has a local Veskari installation.";
}

// The line about a local-only portal's pages: {builtAt (seconds since the epoch, or null),
// building, error} as portal_pages answers it, and the locale's way of writing a time.
export function portalPagesText(pages, formatTime = (date) => date.toLocaleString()) {
  const p = asObject(pages);
  if (p.building) return "Building your portal pages…";
  if (typeof p.builtAt !== "number") return "Your portal pages haven't been built yet.";
  return `Portal pages last built ${formatTime(new Date(p.builtAt * 1000))}.`;
}

// Why the last build of the pages failed, as the warning under that line; empty after a good one.
export function portalPagesWarning(pages) {
  const error = asText(asObject(pages).error);
  return error ? `Your portal pages could not be updated: ${error}` : "";
}

// Context apps live under the portal: RFC 3986 resolution, so a base ending in "/"
// keeps its whole path and any other base loses its last segment.
export function portalAppUrl(relative, base) {
  return new URL(relative, base).href;
}

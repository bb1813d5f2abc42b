// A portal address as the page checks it: what probe_portal's answer means, the sentences for a
// server that is no portal or whose certificate is not trusted yet, how a saved address is
// protected, and forgetting it. Nothing here touches the document.

import { t } from "../i18n.js";
import { asObject, asText } from "./values.js";

// The sentence the native address check (valid_url) answers for every address it refuses, in
// English; the page shows it in the user's language.
export const INCOMPLETE_ADDRESS = "Enter a complete http:// or https:// address.";

// What the page itself says about a typed portal address before asking the native side: a
// blank one is refused in the native check's words; "" leaves the judgement to that check,
// the one place that knows which addresses are a portal's.
export function addressProblem(text) {
  return asText(text).trim() === "" ? t("Enter a complete http:// or https:// address.") : "";
}

// What probe_portal's answer means for the page: "unanswered" (the answer is the cause, a
// sentence), "untrusted" (a certificate nobody trusts yet: the portal window lets the user
// review it), "not-portal" (404 or 5xx: some other web server) or "portal".
export function probeVerdict(answer) {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return "unanswered";
  if (answer.certificate === "untrusted") return "untrusted";
  if (answer.portal === false) return "not-portal";
  return "portal";
}

// The sentence for a server that answered, but not as a portal: its status as answered.
export function notPortalText(answer) {
  const a = asObject(answer);
  const status = [asText(a.status), asText(a.reason).trim()].filter(Boolean).join(" ");
  // TRANSLATORS: {status} is the web server's answer as it sent it ("404 Not Found").
  return t("This server answered, but not as a Veskari portal ({status}).", { status });
}

export function untrustedText(url) {
  return t("{address} answered, but this computer doesn't trust its certificate yet. Open the portal to review the " +
    "certificate, and trust it if it is your server's.", { address: url });
}

// How the connection to a saved address is protected; `certificate` is probe_portal's word
// for it, or empty when the address was not probed.
export function protectionText(url, certificate = "") {
  const scheme = asText(url).slice(0, 8).toLowerCase();
  if (scheme.startsWith("http:")) return t("Not encrypted (plain http)");
  if (!scheme.startsWith("https:")) return "";
  if (certificate === "trusted") return t("Encrypted (https), certificate trusted by this computer");
  if (certificate === "pinned") return t("Encrypted (https), with a certificate you chose to trust");
  if (certificate === "untrusted") return t("Encrypted (https), certificate not trusted yet");
  return t("Encrypted (https)");
}

export function forgetText(url) {
  return t("Veskari Desktop will forget the saved address {address}. Your archive on the server, the certificates " +
    "you chose to trust and the installations on this computer are kept.", { address: url });
}

/*
 * Turns a problem description into a self-contained HTML document, and certificate flags into
 * words. certificate_problem_words supplies the reasons that certificate_notice fits into a
 * sentence; that sentence comes back as the cause of a ProblemPage. render_problem_page appends
 * the document piece by piece to one string and passes every field through html_text. Callers
 * therefore hand over plain text: escaping it beforehand would make the character references
 * themselves visible.
 */
#include "portal/problem_pages.hpp"

#include <glib.h>

#include "core/translation.hpp"

namespace veskari::shell {
namespace {

// The application page's palette, so our pages look like ours and not like the portal's.
constexpr std::string_view page_style = R"css(
:root { color-scheme: light dark; --bg: #f5f7fb; --surface: #fff; --ink: #172033; --muted: #60708b;
        --line: #d9e0eb; --brand: #4f46e5; --danger: #bd2638; --soft: #eef1ff; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #0c1020; --surface: #141b2c; --ink: #f1f4fb; --muted: #a9b5cc; --line: #2c3852;
          --brand: #8d87ff; --danger: #ff9b9f; --soft: #202849; }
}
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; background: var(--bg); color: var(--ink);
       font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif; line-height: 1.45; }
main { max-width: 660px; margin: 0 auto; padding: 36px 24px 44px; }
h1 { font-size: 26px; line-height: 1.16; margin: 0 0 11px; }
p { color: var(--muted); font-size: 15px; margin: 0 0 14px; overflow-wrap: anywhere; }
#problem-cause { color: var(--danger); }
dl { margin: 22px 0; padding: 17px; border: 1px solid var(--line); border-radius: 8px; background: var(--surface); }
dl div + div { margin-top: 12px; }
dt { font-size: 13px; font-weight: 650; }
dd { margin: 2px 0 0; font-size: 14px; overflow-wrap: anywhere; white-space: pre-wrap; }
dd.code { font-family: ui-monospace, "DejaVu Sans Mono", monospace; font-size: 13px; }
#problem-next { padding: 12px 14px; border-radius: 8px; background: var(--soft); color: var(--ink); font-size: 14px; }
@media (max-width: 480px) { main { padding: 26px 18px 44px; } }
)css";

}  // namespace

// Going byte by byte is enough for UTF-8: the five characters replaced are ASCII and never occur
// inside a longer sequence. The references go to a separate string, so their own & is not escaped
// again: R&D becomes R&amp;D.
std::string html_text(std::string_view text) {
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  for (const char* c = valid; *c; ++c) {
    switch (*c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += *c;
    }
  }
  return out;
}

std::string render_problem_page(const ProblemPage& page) {
  // The page's language is the language of its texts: the catalog's own tag.
  std::string html = "<!doctype html><html lang=\"" + html_text(C_("language tag of the texts", "en")) + "\">";
  // default-src 'none' would drop the inline style sheet too, so style-src has to let it in.
  html +=
      "<head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "form-action 'none'; frame-ancestors 'none'\">"
      "<meta name=\"color-scheme\" content=\"light dark\">"
      "<meta name=\"viewport\" content=\"width=device-width\"><title>";
  html += html_text(page.title);
  html += "</title><style>";
  // Goes in unescaped: it is our own constant, and a style element does not decode character
  // references, so escaped quotes would break the font names.
  html += page_style;
  html += "</style></head><body><main><h1 id=\"problem-title\">";
  html += html_text(page.title);
  html += "</h1><p id=\"problem-cause\">";
  html += html_text(page.cause);
  html += "</p>";
  // Without rows the list is left out whole, or its border and padding would show as an empty box.
  if (!page.details.empty()) {
    html += "<dl id=\"problem-details\">";
    for (const auto& detail : page.details) {
      // Chosen by the key, since the label is translated.
      const bool code = detail.key == "fingerprint";
      html += "<div data-key=\"" + html_text(detail.key) + "\"><dt>" + html_text(detail.label) + "</dt><dd" +
              (code ? " class=\"code\"" : "") + ">" + html_text(detail.value) + "</dd></div>";
    }
    html += "</dl>";
  }
  if (!page.next_step.empty()) html += "<p id=\"problem-next\">" + html_text(page.next_step) + "</p>";
  html += "</main></body></html>";
  return html;
}

std::string certificate_problem_words(GTlsCertificateFlags errors) {
  // Each a piece of the sentence "… was refused because {reasons}.", joined with "; ".
  static constexpr std::pair<GTlsCertificateFlags, const char*> words[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA,
       N_("it was issued by an authority this computer does not know (a self-signed or private certificate)")},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, N_("it was made for another name than this address")},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, N_("it is not valid yet")},
      {G_TLS_CERTIFICATE_EXPIRED, N_("it has expired")},
      {G_TLS_CERTIFICATE_REVOKED, N_("it has been revoked")},
      {G_TLS_CERTIFICATE_INSECURE, N_("it uses an algorithm that is no longer safe")},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, N_("it could not be checked")},
  };
  std::string out;
  // Clauses follow the table's order: with UNKNOWN_CA and EXPIRED set, the authority comes first,
  // then "it has expired". N_ merely marks the texts for extraction, so each is translated here,
  // at the time of the call.
  for (const auto& [flag, text] : words) {
    if (!(errors & flag)) continue;
    if (!out.empty()) out += _("; ");
    out += _(text);
  }
  // No flag, or just flags without a row, still gives a clause, so the sentence around it never
  // stops at "because".
  return out.empty() ? std::string(_("it could not be checked")) : out;
}

}  // namespace veskari::shell

#pragma once
// The portal window's own explanation pages: why a page could not be shown, with the
// address, the host and certificate details. Pages of plain text in the look of the
// application's page (light and dark), with no script and no power of their own; the
// actions (trust, try again, reload) are the portal window's own buttons above the page.
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

namespace veskari::shell {

struct ProblemDetail {
  std::string key;    // stable name for the row (address, host, fingerprint, …)
  std::string label;  // what the user reads
  std::string value;  // outside text: always shown as text
};

struct ProblemPage {
  std::string title;
  std::string cause;      // one or two sentences naming the cause
  std::vector<ProblemDetail> details;
  std::string next_step;  // which of the buttons above does what
};

// `text` with &, <, >, " and ' written as character references, and any invalid UTF-8
// replaced, so it can stand anywhere in an element's content or a quoted attribute.
std::string html_text(std::string_view text);

// The whole HTML document for `page`. Every field is escaped; a content security policy
// that allows no script, frame, form or outside load stands behind the escaping.
std::string render_problem_page(const ProblemPage& page);

// What is wrong with a certificate, in words, one clause per flag ("it was issued by an
// authority this computer does not know", "it has expired", …), joined with "; ".
std::string certificate_problem_words(GTlsCertificateFlags errors);

}  // namespace veskari::shell

#pragma once
// Every text the portal window shows when a page cannot be shown: the explanation page in the
// view and the sentence of the bar above it, one pair per cause. Window-free; the buttons and
// what they do belong to the portal window.
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "problem_pages.hpp"

namespace veskari::shell {

struct ProblemNotice {
  ProblemPage page;
  std::string bar;  // the bar's sentence above the page
};

struct AddressParts {
  std::string host;
  unsigned port = 0;  // the scheme's port when the address names none; 0 when unknown
};

// The host and port of `address`; the whole address as the host when it cannot be parsed.
AddressParts address_parts(const std::string& address);

// A certificate the system does not trust, shown with what it says about itself. With
// `trusted_fingerprint`, the host had another certificate trusted: its identity changed.
ProblemNotice certificate_notice(const std::string& address, GTlsCertificate* certificate,
                                 GTlsCertificateFlags errors, const std::string* trusted_fingerprint);

// A load that failed before any answer (no route, refused, name unknown, …).
ProblemNotice load_failure_notice(const std::string& address, const GError* error);

// A main document answered with a 5xx status.
ProblemNotice server_error_notice(const std::string& address, unsigned status);

// The web process showing `address` ended.
ProblemNotice page_crash_notice(const std::string& address, bool out_of_memory);

}  // namespace veskari::shell

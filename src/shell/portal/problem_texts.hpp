#pragma once
// Every text the portal window shows when a page cannot be shown: the explanation page in the
// view and the sentence of the bar above it, one pair per cause. Window-free; the buttons and
// what they do belong to the portal window.
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "core/translation.hpp"
#include "portal/problem_pages.hpp"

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

// A load the web engine refused before connecting, because the address's port is one it
// never connects to (a port of mail, SSH, …: no page may talk to those services).
ProblemNotice blocked_port_notice(const std::string& address);

// The bar's sentence when the window is asked for a loopback address one of the program's own
// servers held earlier in this run and no longer does: another program may answer there now,
// so nothing is asked of it, and the window stays where it is.
// Kept untranslated here (N_): translate with _() where it is shown.
inline constexpr const char* stopped_server_text =
    N_("This local portal has stopped: Veskari no longer serves this address, and does not ask whatever answers "
       "there now. Open the portal again from Veskari's main window.");

// A load that failed for a reason none of the notices here names: the engine's own message,
// so the window never stays blank.
ProblemNotice engine_failure_notice(const std::string& address, const std::string& engine_message);

// The page of a certificate question the user answered with "Cancel": the same explanation,
// its next step now how to get the question back, since the bar's buttons are gone.
ProblemPage cancelled_certificate_page(ProblemPage page);

// A main document answered with a 5xx status.
ProblemNotice server_error_notice(const std::string& address, unsigned status);

// The web process showing `address` ended.
ProblemNotice page_crash_notice(const std::string& address, bool out_of_memory);

}  // namespace veskari::shell

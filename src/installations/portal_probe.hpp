#pragma once
// Whether a portal address answers, and as what, asked before the address is saved and at
// every start; and the words for why a connection to a portal failed (shared with the portal
// window's error pages).
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <glib.h>

#include "core/json.hpp"

namespace veskari {

inline constexpr std::chrono::milliseconds kPortalProbeLimit{5000};

// How the connection to the server was protected, as the probe saw it.
enum class PortalCertificate {
  None,       // plain http: no certificate
  Trusted,    // https, and the system trusts the certificate
  Pinned,     // https, a certificate the system does not trust but the user pinned for the host
  Untrusted,  // https, a certificate neither the system nor the user trusts (yet)
};

// What one probe learnt. `status` is 0 when no HTTP answer came; `unanswered` then says why.
struct PortalProbe {
  unsigned status = 0;
  std::string reason;  // the reason phrase as the server sent it ("Not Found"), maybe empty
  PortalCertificate certificate = PortalCertificate::None;
  std::string unanswered;

  bool answered() const { return status != 0; }
  // A server that answers 404 or 5xx at the address is some other web server, or a portal
  // that is broken; anything else (2xx, 3xx, 401, 403, a 405 to HEAD) may be a portal.
  bool looks_like_portal() const { return answered() && status != 404 && status < 500; }
};

// "none", "trusted", "pinned" or "untrusted": the value the page reads.
std::string_view portal_certificate_name(PortalCertificate certificate);

// What the page acts on: {"status", "reason", "portal": whether it looks like a portal,
// "certificate": its name above} when the address answered; else the cause, as a sentence.
OrderedJson to_json(const PortalProbe& probe);

// Sends one HEAD request to `url` (after the portal-address check), follows no redirect and
// waits at most `limit` for an answer. A certificate the system does not trust does not end
// the request: the answer says so, and says whether the user pinned exactly that certificate
// for the host in <config folder>/veskari/trusted-certificates.json (the portal window's
// pins). Without an answer, `unanswered` is the cause as one sentence ("The name nas.example
// was not found…", "… refused the connection…", "… did not answer within 5 seconds.").
// Fails with kIncompleteAddressError for an address that is not a portal address.
std::expected<PortalProbe, std::string> probe_portal(std::string_view url,
                                                     std::chrono::milliseconds limit = kPortalProbeLimit);

// The sentence for a failed connection to `host` (`port` may be 0 when unknown), from the
// GIO, resolver or TLS error that ended it; a generic sentence with the error's own message
// for anything else.
std::string connection_failure_sentence(const GError* error, std::string_view host, unsigned port);

}  // namespace veskari

#pragma once
// Which server certificates the portal window accepts beyond the system's: the ones the user
// pinned (kept across runs), told to the web context at start and again whenever it forgets,
// and the ones the user forgot in this run, which the web context cannot be told to drop.
// GUI thread only.
#include <expected>
#include <map>
#include <string>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"
#include "installations/certificate_pins.hpp"

namespace veskari::shell {

class CertificateTrust {
 public:
  // Tells `web_context` about every pinned certificate, so a trusted home server opens
  // without a question from the first page on.
  explicit CertificateTrust(WebKitWebContext* web_context);

  enum class Refusal {
    pinned,            // the very certificate the user trusted: the web context was told again
    identity_changed,  // the host has another certificate pinned
    not_trusted,       // nothing pinned for the host
  };
  Refusal refused(const std::string& host, GTlsCertificate* certificate);

  // The fingerprint pinned for `host`, if any.
  const std::string* pinned_fingerprint(const std::string& host) const;

  // Accepts `certificate` for `host` from now on. The failure names why the choice could not
  // be saved; it holds for this run either way.
  std::expected<void, std::string> trust(const std::string& host, GTlsCertificate* certificate);

  // Forgets the pin of `host` on disk and remembers it as forgotten for this run.
  std::expected<void, std::string> forget(const std::string& host);

  // Whether `certificate` is one the user forgot for `host` in this run.
  bool forgotten(const std::string& host, GTlsCertificate* certificate) const;

 private:
  GObjectPtr<WebKitWebContext> web_context_;
  CertificatePins pins_;
  // By host → SHA-256 fingerprint. WebKit cannot be told to stop accepting a certificate it
  // was told to accept, so a page that arrives with one of these is stopped instead.
  std::map<std::string, std::string> forgotten_;
};

}  // namespace veskari::shell

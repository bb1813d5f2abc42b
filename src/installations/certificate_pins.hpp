#pragma once
// Certificates the user chose to trust for one host each (a home server's own certificate),
// kept in <config folder>/veskari/trusted-certificates.json: host → SHA-256 fingerprint of
// the DER certificate and the certificate itself in PEM, so the web view can be told again on
// every start. Window-free; the portal window decides when to add or forget a pin.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "core/gobject_ptr.hpp"

namespace veskari {

// "AB:CD:…": the SHA-256 of the certificate's DER form in upper-case hex pairs, the way
// `openssl x509 -fingerprint -sha256` writes it.
std::string sha256_fingerprint(GTlsCertificate* certificate);

struct CertificatePin {
  std::string sha256;  // as sha256_fingerprint writes it
  std::string pem;
};

// The most of the pins file that is read: a pin is a few kilobytes, so this is room for well
// over a thousand hosts.
inline constexpr std::size_t kPinsFileMaxBytes = 4 * 1024 * 1024;

class CertificatePins {
 public:
  // Reads the file at `path`; no pins when it is absent, is not a regular file (a FIFO is
  // never waited on) or is larger than kPinsFileMaxBytes. Entries that cannot be read back (bad
  // JSON, a PEM that does not match its fingerprint) are left out rather than trusted.
  explicit CertificatePins(std::optional<std::filesystem::path> path);

  // <config folder>/veskari/trusted-certificates.json, or nothing without a config folder.
  static std::optional<std::filesystem::path> default_path();

  // The pin for `host` (compared without regard to case), if any.
  const CertificatePin* find(std::string_view host) const;

  // Every pinned host with its certificate, for telling the web view at start-up.
  std::map<std::string, GObjectPtr<GTlsCertificate>> certificates() const;

  // Pins `certificate` for `host`, replacing an earlier pin, and writes the file atomically
  // with mode 0600. Fails with a sentence for the user; the pin then stays in memory only.
  std::expected<void, std::string> pin(std::string_view host, GTlsCertificate* certificate);

  // Removes the pin for `host` and writes the file; succeeds when there was none.
  std::expected<void, std::string> forget(std::string_view host);

 private:
  std::expected<void, std::string> save() const;

  std::optional<std::filesystem::path> path_;
  std::map<std::string, CertificatePin, std::less<>> pins_;  // by lower-case host
};

}  // namespace veskari

/*
 * Compares certificates with the user's pins by host and SHA-256 fingerprint, and passes the
 * accepted ones to the web context. The code here only adds exceptions to the web context, so
 * forgetting works through a second map: forget() moves the fingerprint there, forgotten()
 * compares against it, and trust() takes the host out again.
 */
#include "portal/certificate_trust.hpp"

namespace veskari::shell {

CertificateTrust::CertificateTrust(WebKitWebContext* web_context)
    : web_context_(retain(web_context)), pins_(CertificatePins::default_path()) {
  for (const auto& [host, certificate] : pins_.certificates())
    webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate.get(), host.c_str());
}

CertificateTrust::Refusal CertificateTrust::refused(const std::string& host, GTlsCertificate* certificate) {
  const CertificatePin* pinned = pins_.find(host);
  if (!pinned) return Refusal::not_trusted;
  if (pinned->sha256 != sha256_fingerprint(certificate)) return Refusal::identity_changed;
  // The web view forgot it (a new network process), so it is told again.
  webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate, host.c_str());
  return Refusal::pinned;
}

const std::string* CertificateTrust::pinned_fingerprint(const std::string& host) const {
  const CertificatePin* pinned = pins_.find(host);
  return pinned ? &pinned->sha256 : nullptr;
}

std::expected<void, std::string> CertificateTrust::trust(const std::string& host, GTlsCertificate* certificate) {
  auto saved = pins_.pin(host, certificate);
  // Done even when saving failed: the choice holds for this run, and an entry left here could make
  // forgotten() match the certificate just accepted.
  forgotten_.erase(host);
  webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate, host.c_str());
  return saved;
}

std::expected<void, std::string> CertificateTrust::forget(const std::string& host) {
  const CertificatePin* pinned = pins_.find(host);
  // Copied before the removal, which the pointer may not survive. Without a pin it stays empty and
  // nothing is recorded.
  const std::string trusted = pinned ? pinned->sha256 : std::string();
  // A failed removal returns before forgotten_ changes, so a pin still in place is not also listed
  // as forgotten.
  if (auto forgotten = pins_.forget(host); !forgotten) return forgotten;
  if (!trusted.empty()) forgotten_[host] = trusted;
  return {};
}

bool CertificateTrust::forgotten(const std::string& host, GTlsCertificate* certificate) const {
  const auto found = forgotten_.find(host);
  return found != forgotten_.end() && found->second == sha256_fingerprint(certificate);
}

}  // namespace veskari::shell

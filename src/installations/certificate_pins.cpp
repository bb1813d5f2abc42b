/*
 * Remembers one trusted certificate per host, in a map filled from a JSON file by the constructor
 * and written back whole by save(). Hosts pass through lower() on the way in and on every lookup,
 * so the map holds a single spelling of each. pin() and forget() change the map first and save
 * afterwards, so the new state counts for this object even when writing fails. Certificates are
 * kept as PEM text and parsed again whenever certificates() is asked.
 */
#include "installations/certificate_pins.hpp"

#include <algorithm>
#include <cctype>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/translation.hpp"
#include "installations/desktop_settings.hpp"

namespace veskari {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 become where char is signed.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Null when GLib cannot parse the text, which both callers test for; the error itself is freed
// unread.
GObjectPtr<GTlsCertificate> certificate_from_pem(const std::string& pem) {
  g_autoptr(GError) error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
  return adopt(certificate);
}

}  // namespace

std::string sha256_fingerprint(GTlsCertificate* certificate) {
  g_autoptr(GByteArray) der = nullptr;
  // g_object_get hands out a reference of its own, which g_autoptr gives back on return.
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return {};
  g_autofree gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len);
  std::string out;
  // A SHA-256 digest is 64 hex digits, so steps of two end exactly on the terminator. "ab12…"
  // becomes "AB:12:…", 32 pairs and 31 colons, 95 characters in all.
  for (const char* c = hex; *c; c += 2) {
    if (!out.empty()) out += ':';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c[0])));
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c[1])));
  }
  return out;
}

CertificatePins::CertificatePins(std::optional<std::filesystem::path> path) : path_(std::move(path)) {
  // Without a path the object starts empty and still works in memory; save() is what reports the
  // missing folder.
  if (!path_) return;
  auto text = read_config_file(*path_, kPinsFileMaxBytes);
  if (!text) return;
  const Json document = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // Broken JSON parses to a discarded value, for which is_object() is false. The contains() checks
  // come before each [] because reading an absent key of a const document is undefined.
  if (!document.is_object() || !document.contains("hosts") || !document["hosts"].is_object()) return;
  for (const auto& [host, entry] : document["hosts"].items()) {
    if (!entry.is_object() || !entry.contains("sha256") || !entry.contains("pem") || !entry["sha256"].is_string() ||
        !entry["pem"].is_string())
      continue;
    CertificatePin pin{entry["sha256"].get<std::string>(), entry["pem"].get<std::string>()};
    // An edited file must not make a different certificate trusted under the old fingerprint.
    auto certificate = certificate_from_pem(pin.pem);
    // The comparison is exact, so a fingerprint written in lower case is refused even if the PEM
    // matches. Entries skipped here are missing from the map and so vanish from the file at the
    // next save().
    if (!certificate || sha256_fingerprint(certificate.get()) != pin.sha256) continue;
    // Hosts that differ only in case share one key; the entry read last wins.
    pins_.insert_or_assign(lower(host), std::move(pin));
  }
}

std::optional<std::filesystem::path> CertificatePins::default_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "veskari" / "trusted-certificates.json";
}

// The pointer leads into the map. It stays good while other hosts are added or removed, but not
// after this host is forgotten, and pinning the host again changes what it points to.
const CertificatePin* CertificatePins::find(std::string_view host) const {
  const auto found = pins_.find(lower(host));
  return found == pins_.end() ? nullptr : &found->second;
}

std::map<std::string, GObjectPtr<GTlsCertificate>> CertificatePins::certificates() const {
  std::map<std::string, GObjectPtr<GTlsCertificate>> out;
  for (const auto& [host, pin] : pins_)
    if (auto certificate = certificate_from_pem(pin.pem)) out.emplace(host, std::move(certificate));
  return out;
}

std::expected<void, std::string> CertificatePins::pin(std::string_view host, GTlsCertificate* certificate) {
  g_autofree gchar* pem = nullptr;
  g_object_get(certificate, "certificate-pem", &pem, nullptr);
  if (!pem) return std::unexpected(std::string(_("The certificate could not be read, so it was not trusted.")));
  pins_.insert_or_assign(lower(host), CertificatePin{sha256_fingerprint(certificate), pem});
  return save();
}

std::expected<void, std::string> CertificatePins::forget(std::string_view host) {
  const auto found = pins_.find(lower(host));
  // Nothing changed, so the file is not rewritten and a missing configuration folder is no failure
  // here.
  if (found == pins_.end()) return {};
  pins_.erase(found);
  return save();
}

std::expected<void, std::string> CertificatePins::save() const {
  if (!path_)
    return std::unexpected(
        std::string(_("There is no configuration folder, so the choice lasts only until Veskari closes.")));
  // The map is sorted and OrderedJson keeps the order of insertion, so the same pins give the same
  // file text.
  OrderedJson hosts = OrderedJson::object();
  for (const auto& [host, pin] : pins_) hosts[host] = OrderedJson{{"sha256", pin.sha256}, {"pem", pin.pem}};
  const OrderedJson document{{"hosts", hosts}};
  if (auto made = create_folders(path_->parent_path()); !made)
    return std::unexpected(
        fill(_("Could not save the trusted certificate: {error}"), {{"error", os_error_text(made.error())}}));
  if (auto written = write_file_atomic(*path_, document.dump(2) + "\n", 0600); !written)
    return std::unexpected(
        fill(_("Could not save the trusted certificate: {error}"), {{"error", os_error_text(written.error())}}));
  return {};
}

}  // namespace veskari

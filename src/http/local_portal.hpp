#pragma once
// The local portal: a local-only installation's generated pages on a loopback port,
// read-only, with fixed answers for the service paths that need a home server.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "http/request_target.hpp"
#include "http/server_slots.hpp"

namespace veskari {

// The folders one portal serves, resolved and opened when the portal started; the
// optional ones are absent when their folder could not be resolved or opened then.
struct LocalPortalRoots {
  ServedFolder site;                        // build/site
  std::optional<ServedFolder> catalog;      // catalog/api, under /api/
  std::optional<ServedFolder> shared_apps;  // apps/shared: /theme.js, /freshness.js, /i18n/
  std::optional<ServedFolder> brand;        // docs/assets/brand, under /assets/
};

// The folders a running portal serves. A build swaps in new folders whole, so after one the
// portal opens them again; requests that began before the swap finish from the old ones.
class LocalPortalServing {
 public:
  explicit LocalPortalServing(LocalPortalRoots roots);
  std::shared_ptr<const LocalPortalRoots> roots() const;
  void replace(LocalPortalRoots roots);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const LocalPortalRoots> roots_;
};

// The portal's address for the installation the page names, building its pages first when
// build/site/journey/index.html is missing. A live portal of the same installation is
// reused (serving the pages there now, should a build have replaced them); any other is
// stopped (its thread waited for) first. Fails with the text for the user.
std::expected<std::string, std::string> start_local_portal(LocalPortals& slot, std::string_view instance_path);

// After the pages of `instance` (as installed_instance answers it) were built again: a
// running portal of that installation serves the new pages from its next request on, and its
// address is answered; nothing when no portal of it runs or its pages cannot be opened.
std::optional<std::string> refresh_local_portal(LocalPortals& slot, const std::filesystem::path& instance);

// The portal's serving loop; closes the listener on return.
void serve_local_portal(UniqueFd listener, const LocalPortalServing& serving, const std::atomic<bool>& stop);

}  // namespace veskari

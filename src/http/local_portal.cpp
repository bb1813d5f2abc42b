#include "http/local_portal.hpp"

#include <sys/stat.h>

#include <mutex>
#include <system_error>

#include "core/text.hpp"
#include "core/translation.hpp"
#include "http/responder.hpp"
#include "server_app/contract.hpp"
#include "server_app/installation.hpp"

namespace veskari {
namespace fs = std::filesystem;
namespace {

// Linux keeps 15 bytes of a thread name, so tools show this one as "veskari-local-p".
constexpr ServerTexts portal_texts{
    .start_failed = N_("Could not start the local portal: {error}"),
    .address_failed = N_("Could not read the local portal address: {error}"),
    .thread_name = "veskari-local-portal",
};

constexpr std::string_view json_type = "application/json; charset=utf-8";

// There is no sign-in here, so the same user, in the group admins, is reported to every caller.
constexpr std::string_view owner_user =
    R"({"status":"OK","data":{"username":"owner","display_name":"This computer","groups":["admins"],)"
    R"("has_totp":false,"has_webauthn":false}})";
constexpr std::string_view home_server_only =
    R"({"error":"This service runs on a home server. The local portal serves your generated pages only."})";
constexpr std::string_view read_only =
    R"({"error":"The local portal serves your generated pages read-only. Live editing needs a home server."})";
constexpr std::string_view journey_redirect =
    "HTTP/1.1 302 Found\r\nLocation: /journey/\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
    "Connection: close\r\n\r\n";

// The folder opened for serving, or nothing when it cannot be resolved or opened.
std::optional<ServedFolder> opened_or_absent(const fs::path& path) {
  std::error_code error;
  // Links are resolved now because ServedFolder keeps this path and reopens a replaced folder with
  // links refused.
  auto canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  auto folder = ServedFolder::open(canonical);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// The folder that serves `path` (null when that folder is absent), and the target within it.
const ServedFolder* route(const LocalPortalRoots& roots, std::string_view path, std::string& routed) {
  auto present = [](const std::optional<ServedFolder>& folder) { return folder ? &*folder : nullptr; };
  // The prefix is cut but its last slash is put back: /api/a.json becomes /a.json in the catalog,
  // and /assets/x.svg below becomes /x.svg in the brand folder. An absent folder gives null, which
  // ends in a 404 and not in a try at the site.
  if (path.starts_with("/api/")) {
    routed.assign("/").append(path.substr(5));
    return present(roots.catalog);
  }
  if (path == "/theme.js" || path == "/freshness.js" || path.starts_with("/i18n/")) {
    routed.assign(path);
    return present(roots.shared_apps);
  }
  if (path.starts_with("/assets/")) {
    routed.assign("/").append(path.substr(8));
    return present(roots.brand);
  }
  routed.assign(path);
  return &roots.site;
}

Answer handle_portal_request(const LocalPortalRoots& roots, const RequestHead& request) {
  const std::string_view method = request.method;
  const std::string_view target = request.target;
  if (method != "GET" && method != "HEAD") return fixed_answer(405, json_type, read_only, false);
  const bool head_only = method == "HEAD";
  const std::string_view path = target.substr(0, target.find('?'));
  // Only the fixed comparisons use the trimmed form; routing needs the final slash, which selects
  // index.html.
  std::string_view trimmed = path;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);

  // Must come before the /auth/ test below, which would turn this request into a 404.
  if (trimmed == "/auth/api/user/info") return fixed_answer(200, json_type, owner_user, head_only);
  if (trimmed.starts_with("/settings-api") || trimmed.starts_with("/ingest-api") || trimmed.starts_with("/auth/"))
    return fixed_answer(404, json_type, home_server_only, head_only);

  std::string routed;
  if (const ServedFolder* folder = route(roots, path, routed)) {
    if (auto file = file_answer(*folder, routed, head_only, request.range, "Could not read this page"))
      return std::move(*file);
  }
  // Reached for / when no file answered it. The journey page is opened as a test, so that the
  // browser is not redirected to a page that is missing.
  if (trimmed.empty() && open_served_file(roots.site, "/journey/index.html").kind == ServedFile::Kind::Open)
    return raw_answer(journey_redirect);
  return fixed_answer(404, "text/plain; charset=utf-8", "Not found", head_only);
}

// The folders of `instance` opened for serving; nothing when its pages cannot be opened.
std::optional<LocalPortalRoots> open_roots(const fs::path& instance) {
  auto site = opened_or_absent(contract::site_dir(instance));
  if (!site) return std::nullopt;
  return LocalPortalRoots{
      .site = std::move(*site),
      .catalog = opened_or_absent(contract::catalog_api(instance)),
      .shared_apps = opened_or_absent(contract::shared_apps(instance)),
      .brand = opened_or_absent(contract::brand_assets(instance)),
  };
}

// True when build/site now names another folder than the one being served (a build swapped
// in new pages), or none.
bool site_replaced(const LocalPortalServing& serving, const fs::path& instance) {
  struct stat now {};
  if (::stat(contract::site_dir(instance).c_str(), &now) != 0) return true;
  struct stat served {};
  if (::fstat(serving.roots()->site.fd(), &served) != 0) return true;
  return now.st_dev != served.st_dev || now.st_ino != served.st_ino;
}

}  // namespace

LocalPortalServing::LocalPortalServing(LocalPortalRoots roots)
    : roots_(std::make_shared<const LocalPortalRoots>(std::move(roots))) {}

std::shared_ptr<const LocalPortalRoots> LocalPortalServing::roots() const {
  std::lock_guard lock(mutex_);
  return roots_;
}

void LocalPortalServing::replace(LocalPortalRoots roots) {
  auto fresh = std::make_shared<const LocalPortalRoots>(std::move(roots));
  std::lock_guard lock(mutex_);
  roots_.swap(fresh);
}  // the old folders close here, or once the last request that uses them ends

void serve_local_portal(UniqueFd listener, const LocalPortalServing& serving, const std::atomic<bool>& stop) {
  serve_loop(std::move(listener), stop,
             [&serving](const RequestHead& request) { return handle_portal_request(*serving.roots(), request); });
}

std::optional<std::string> refresh_local_portal(LocalPortals& slot, const fs::path& instance) {
  SlotLock lock(slot);
  if (lock->damaged || !lock->value || lock->value->instance != instance || !lock->value->server.is_running())
    return std::nullopt;
  auto roots = open_roots(instance);
  if (!roots) return std::nullopt;
  lock->value->serving->replace(std::move(*roots));
  return lock->value->server.url;
}

std::expected<std::string, std::string> start_local_portal(LocalPortals& slot, std::string_view instance_path) {
  auto instance = installed_instance(instance_path);
  if (!instance) return std::unexpected(instance.error());

  SlotLock lock(slot);
  if (lock->damaged) return std::unexpected(std::string(_("Could not read the local portal state.")));
  if (lock->value && lock->value->instance == *instance && lock->value->server.is_running()) {
    // Pages built since (by a terminal's "veskari build", say) replace the ones it opened. A
    // build of ours that runs now hands its pages over when it ends.
    std::unique_lock builds(portal_pages_builds(), std::try_to_lock);
    if (builds && site_replaced(*lock->value->serving, *instance)) {
      if (auto roots = open_roots(*instance)) lock->value->serving->replace(std::move(*roots));
    }
    return lock->value->server.url;
  }
  lock->value.reset();

  // No build swaps the pages while they are looked for and opened: one that runs (the pages'
  // build after an import, say) is waited for, and its pages are the ones served.
  std::unique_lock builds(portal_pages_builds());
  if (!is_regular_file_at(contract::journey_index(*instance))) {
    builds.unlock();
    if (auto built = build_local_site(*instance); !built) return std::unexpected(built.error());
    builds.lock();
  }
  // Each folder is opened here (and again after a build): every file is then opened beneath it.
  auto roots = open_roots(*instance);
  builds.unlock();
  if (!roots)
    return std::unexpected(std::string(
        _("This installation's portal pages haven't been generated yet. From a terminal, run: veskari build")));
  auto serving = std::make_shared<LocalPortalServing>(std::move(*roots));

  auto listener = bind_loopback_listener(portal_texts);
  if (!listener) return std::unexpected(listener.error());
  auto server = start_server_thread(std::move(*listener), portal_texts,
                                    [serving](UniqueFd socket, const std::atomic<bool>& stop) {
                                      serve_local_portal(std::move(socket), *serving, stop);
                                    });
  if (!server) return std::unexpected(server.error());
  lock->value = LocalPortal{std::move(*instance), std::move(*server), std::move(serving)};
  return lock->value->server.url;
}

}  // namespace veskari

/*
 * Finds the installations on this computer and keeps the pointer file that names the current one.
 * candidates() lists possible folders with the chosen one ahead of the usual names;
 * discover_local_instances makes each canonical, drops what is no installation or was already
 * seen, and lets describe() read the rest's settings. write_instance_pointer and candidates()
 * agree on the file through pointer_file(), so a folder saved there can be marked current at the
 * next discovery.
 */
#include "installations/instances.hpp"

#include <cstdlib>
#include <system_error>

#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "installations/desktop_settings.hpp"
#include "server_app/contract.hpp"
#include "server_app/installation.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

// Built on the home folder directly and not on config_dir(), so XDG_CONFIG_HOME does not move this
// file.
fs::path pointer_file(const fs::path& home) { return home / ".config/veskari/home"; }

struct Candidate {
  fs::path path;
  bool current = false;  // named by VESKARI_HOME or the instance pointer
};

// The order matters: discovery keeps the first entry for a folder, `current` flag included. If the
// usual names came first, a current installation in ~/veskari would lose its mark.
std::vector<Candidate> candidates() {
  std::vector<Candidate> list;
  const char* env = std::getenv("VESKARI_HOME");
  const bool env_text = env && is_valid_utf8(env);
  if (env_text) list.push_back({env, *env != '\0'});
  auto home = home_dir();
  // A non-empty VESKARI_HOME rules out the pointer file, even if it turns out to name no
  // installation. An empty value, or one that is not UTF-8, lets the pointer decide.
  if (env_text && *env) {
    list.push_back({env, true});
  } else if (home) {
    std::optional<fs::path> current;
    if (auto content = read_config_file(pointer_file(*home), kInstancePointerMaxBytes); content && is_valid_utf8(*content)) {
      // Trimmed so that a line break at the end of a hand-written pointer does not become part of
      // the path; a pointer of nothing but white space counts as none.
      auto trimmed = trim_unicode(*content);
      if (!trimmed.empty()) current = fs::path(std::string(trimmed));
    }
    // Without a usable pointer, ~/veskari takes this place but is not marked current, since
    // nothing named it.
    list.push_back({current.value_or(*home / "veskari"), current.has_value()});
  }
  if (home) {
    for (const char* name : {"veskari", "Veskari", "veskari-core", "Documents/Veskari", "Documents/VeskariMe",
                             "Documents/veskari-core"})
      list.push_back({*home / name});
  }
  return list;
}

LocalInstance describe(const fs::path& folder) {
  LocalInstance instance;
  instance.path = lossy_utf8(folder.native());
  const std::string last = folder.filename().native();
  // The root folder has an empty last part, so it gets the fallback name, as does a name that is
  // not UTF-8.
  instance.name = !last.empty() && is_valid_utf8(last) ? last : "Veskari";
  const auto config = contract::site_env(folder);
  instance.site_url = url_from_file(config);
  // Read only when there is no valid address, so site_url and local_only never hold together: a
  // valid SITE_URL beside LOCAL_MODE=true gives local_only false and configured true.
  instance.local_only = !instance.site_url && env_flag_from_file(config, "LOCAL_MODE");
  instance.configured = instance.site_url.has_value() || instance.local_only;
  return instance;
}

}  // namespace

OrderedJson to_json(const LocalInstance& instance) {
  OrderedJson out = OrderedJson::object();
  out["path"] = instance.path;
  out["name"] = instance.name;
  out["siteUrl"] = instance.site_url ? OrderedJson(*instance.site_url) : OrderedJson(nullptr);
  out["configured"] = instance.configured;
  out["localOnly"] = instance.local_only;
  out["current"] = instance.current;
  return out;
}

bool env_flag_from_file(const fs::path& path, std::string_view key) {
  // One matching line is enough, so a later "false" does not undo an earlier "true". The
  // comparison is exact: "True" does not count.
  for (const auto& value : env_values_from_file(path, key))
    if (value == "true" || value == "yes" || value == "1") return true;
  return false;
}

std::vector<LocalInstance> discover_local_instances() {
  std::vector<LocalInstance> found;
  std::vector<fs::path> kept;
  for (const auto& candidate : candidates()) {
    std::error_code ec;
    if (candidate.path.empty()) continue;
    // Resolving links and ".." first lets two spellings of one folder compare equal below. A
    // folder that does not exist sets `ec` and is skipped.
    const auto canonical = fs::canonical(candidate.path, ec);
    if (ec || !is_instance(canonical)) continue;
    bool seen = false;
    for (const auto& k : kept) seen = seen || k == canonical;
    if (seen) continue;
    kept.push_back(canonical);
    found.push_back(describe(canonical));
    found.back().current = candidate.current;
  }
  return found;
}

std::expected<fs::path, std::string> instance_pointer_path() {
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  return pointer_file(*home);
}

std::expected<void, std::string> write_instance_pointer(const fs::path& folder) {
  auto pointer = instance_pointer_path();
  if (!pointer) return std::unexpected(pointer.error());
  const auto& file = *pointer;
  if (auto made = create_folders(file.parent_path()); !made)
    return std::unexpected(
        fill(_("Could not save this installation: {error}"), {{"error", os_error_text(made.error())}}));
  // The path is written without a line break, and `folder` is not checked here; discovery tests it
  // with is_instance when it reads the pointer.
  if (auto written = write_file_atomic(file, folder.native()); !written)
    return std::unexpected(
        fill(_("Could not save this installation: {error}"), {{"error", os_error_text(written.error())}}));
  return {};
}

}  // namespace veskari

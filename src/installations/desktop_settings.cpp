/*
 * Locates the user's configuration folder and keeps the portal address in a one-line settings file
 * below it. Each path here is built on config_dir(), so XDG_CONFIG_HOME moves the file for
 * reading, saving and forgetting alike. An address passes valid_url both when save_target_url
 * stores it and when url_from_file or target_url reads it, so a hand-edited file is checked again.
 */
#include "installations/desktop_settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "installations/portal_address.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {
namespace {

// Translated where it is answered.
constexpr const char* no_config_folder = N_("Could not find this user's configuration folder.");

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  // A relative or empty value counts as unset and leads to the home folder's ".config".
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> desktop_config_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "veskari" / "desktop.env";
}

std::optional<std::string> url_from_file(const std::filesystem::path& path) {
  // A refused value does not end the search: a later line with a valid address still counts.
  for (const auto& value : env_values_from_file(path, "SITE_URL"))
    if (auto url = valid_url(value)) return std::move(*url);
  return std::nullopt;
}

// Writes `url` as it stands, so callers pass one that valid_url has accepted, as save_target_url
// does. The file is replaced whole, and other lines in it do not survive.
std::expected<void, std::string> save_desktop_url(const std::string& url) {
  auto path = desktop_config_path();
  if (!path) return std::unexpected(std::string(_(no_config_folder)));
  if (auto made = create_folders(path->parent_path()); !made)
    return std::unexpected(fill(_("Could not save the address: {error}"), {{"error", os_error_text(made.error())}}));
  if (auto written = write_file_atomic(*path, "SITE_URL=" + url + "\n"); !written)
    return std::unexpected(fill(_("Could not save the address: {error}"), {{"error", os_error_text(written.error())}}));
  return {};
}

std::optional<std::string> target_url() {
  if (const char* env = std::getenv("VESKARI_SITE_URL"); env && is_valid_utf8(env)) {
    // An invalid address in the environment is passed over without a message, and the settings
    // file is asked next.
    if (auto url = valid_url(env)) return *url;
  }
  auto path = desktop_config_path();
  if (!path) return std::nullopt;
  return url_from_file(*path);
}

std::expected<std::string, std::string> save_target_url(const std::string& url) {
  auto normalised = valid_url(url);
  // Hands valid_url's own error sentence on to the caller.
  if (!normalised) return normalised;
  if (auto saved = save_desktop_url(*normalised); !saved) return std::unexpected(saved.error());
  return normalised;
}

std::expected<void, std::string> forget_instance() {
  auto path = desktop_config_path();
  if (!path) return std::unexpected(std::string(_(no_config_folder)));
  struct stat st;
  // lstat looks at the name itself, so a link whose target is gone is still found; unlink then
  // removes the link and leaves the target alone.
  if (::lstat(path->c_str(), &st) != 0) return {};
  if (::unlink(path->c_str()) != 0)
    return std::unexpected(fill(_("Could not forget this installation: {error}"), {{"error", os_error_text(errno)}}));
  return {};
}

}  // namespace veskari

#pragma once
// The desktop settings file (`desktop.env`) with the saved portal address, and the three
// commands that read, save and forget it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server_app/env_file.hpp"

namespace veskari {

// XDG_CONFIG_HOME when absolute, else the home folder's ".config"; nothing when neither exists.
std::optional<std::filesystem::path> config_dir();

// <config folder>/veskari/desktop.env, or nothing without a configuration folder.
std::optional<std::filesystem::path> desktop_config_path();

// The first valid portal address on a `SITE_URL=` line of a KEY=value file; nothing when the
// file cannot be read as env_values_from_file says or has no such line.
std::optional<std::string> url_from_file(const std::filesystem::path& path);

// Writes "SITE_URL=<url>\n" to the settings file, atomically.
std::expected<void, std::string> save_desktop_url(const std::string& url);

// VESKARI_SITE_URL when it holds a valid address, else the settings file's address.
std::optional<std::string> target_url();

// Checks and saves `url`; answers the normalised address.
std::expected<std::string, std::string> save_target_url(const std::string& url);

// Removes the settings file (only it); succeeds when there is nothing to remove.
std::expected<void, std::string> forget_instance();

}  // namespace veskari

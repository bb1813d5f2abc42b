#pragma once
// Installation folders: which folders count, discovery of the ones on this computer, the
// check for a folder the page names, and the instance pointer file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace veskari {

struct LocalInstance {
  std::string path;
  std::string name;
  std::optional<std::string> site_url;
  bool configured = false;
  bool local_only = false;
};

// {"path","name","siteUrl","configured","localOnly"} in that order.
OrderedJson to_json(const LocalInstance& instance);

// bin/veskari is a regular file and scripts is a folder (links followed).
bool is_instance(const std::filesystem::path& folder);
// An installation with local/db/veskari.sqlite.
bool is_fully_installed(const std::filesystem::path& folder);
// True when a KEY= line of the file holds "true", "yes" or "1" (quotes removed).
bool env_flag_from_file(const std::filesystem::path& path, std::string_view key);

// The installations on this computer, in candidate order, without duplicates.
std::vector<LocalInstance> discover_local_instances();

// The canonical, fully installed folder the page's text names, or the message for the user.
std::expected<std::filesystem::path, std::string> installed_instance(std::string_view instance_path);

// Writes the folder's path to <home>/.config/veskari/home.
std::expected<void, std::string> write_instance_pointer(const std::filesystem::path& folder);

}  // namespace veskari

#pragma once
// Installation folders on this computer: discovery, and the instance pointer file.
#include <cstddef>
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
  // The installation the instance pointer (or VESKARI_HOME) names: the one last set up here.
  bool current = false;
};

// {"path","name","siteUrl","configured","localOnly","current"} in that order.
OrderedJson to_json(const LocalInstance& instance);

// True when a KEY= line of the file holds "true", "yes" or "1" (quotes removed).
bool env_flag_from_file(const std::filesystem::path& path, std::string_view key);

// The installations on this computer, in candidate order, without duplicates.
std::vector<LocalInstance> discover_local_instances();

// The most of the instance pointer file that is read: it holds one folder's path.
inline constexpr std::size_t kInstancePointerMaxBytes = 64 * 1024;

// <home>/.config/veskari/home: the file naming the installation last set up here. Anything
// there but a regular file of at most kInstancePointerMaxBytes in UTF-8 counts as no pointer.
std::expected<std::filesystem::path, std::string> instance_pointer_path();

// Writes the folder's path to <home>/.config/veskari/home.
std::expected<void, std::string> write_instance_pointer(const std::filesystem::path& folder);

}  // namespace veskari

#pragma once
// KEY=value files: an installation's config/site.env, and the desktop's own settings file.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veskari {

// The most of a KEY=value file (desktop.env, site.env) that is read: desktop.env holds one line
// and site.env a few dozen; anything larger is not a file this program or its server wrote.
inline constexpr std::size_t kSettingsFileMaxBytes = 64 * 1024;

// The values of the `KEY=` lines of a KEY=value file (site.env, desktop.env), in file order,
// each with the white space around it and the quotes at its ends removed. None when the file
// is missing, unreadable, not a regular file (a FIFO is never waited on), larger than
// kSettingsFileMaxBytes or not UTF-8.
std::vector<std::string> env_values_from_file(const std::filesystem::path& path, std::string_view key);

}  // namespace veskari

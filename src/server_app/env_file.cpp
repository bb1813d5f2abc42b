/*
 * Loads the file in one bounded read, then scans its lines for one key and keeps empty and
 * repeated values, leaving the choice to the caller.
 */
#include "server_app/env_file.hpp"

#include "core/files.hpp"
#include "core/text.hpp"

namespace veskari {

std::vector<std::string> env_values_from_file(const std::filesystem::path& path, std::string_view key) {
  std::vector<std::string> values;
  auto content = read_config_file(path, kSettingsFileMaxBytes);
  if (!content || !is_valid_utf8(*content)) return values;
  // Including "=" keeps ARCHIVE_ROOT from matching "ARCHIVE_ROOT_OLD=x"; "ARCHIVE_ROOT =x" is
  // passed over too.
  const std::string prefix = std::string(key) + "=";
  for_each_line(*content, [&](std::string_view line) {
    line = trim_unicode(line);
    if (!line.starts_with(prefix)) return;
    values.emplace_back(strip_quotes(strip_quotes(trim_unicode(line.substr(prefix.size())), '"'), '\''));
  });
  return values;
}

}  // namespace veskari

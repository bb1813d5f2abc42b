/*
 * Reads a launch's arguments in two independent ways: as files to import, with the background flag
 * dropped, and as a search for that flag alone.
 */
#include "app/launch_files.hpp"

#include <algorithm>

#include "commands/background_mode.hpp"
#include "commands/opened_files.hpp"

namespace veskari::shell {

std::vector<std::string> launch_files(GApplicationCommandLine* line) {
  int count = 0;
  g_auto(GStrv) given = g_application_command_line_get_arguments(line, &count);
  if (count <= 1) return {};
  std::vector<std::string> arguments(given + 1, given + count);
  std::erase(arguments, std::string(background_argument));
  if (arguments.empty()) return {};
  const char* cwd = g_application_command_line_get_cwd(line);
  // Only the fallback folder is allocated here, so only it is freed.
  g_autofree char* own_cwd = cwd ? nullptr : g_get_current_dir();
  return files_from_arguments(arguments, cwd ? cwd : own_cwd);
}

bool launched_in_background(GApplicationCommandLine* line) {
  int count = 0;
  g_auto(GStrv) given = g_application_command_line_get_arguments(line, &count);
  // Skips the program's name; for an empty list min gives 0, so the search starts at the end, not
  // past it.
  return std::find(given + std::min(count, 1), given + count, std::string(background_argument)) != given + count;
}

}  // namespace veskari::shell

#pragma once
// Which folders hold the server application, and running its own build tool.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"

namespace veskari {

// bin/veskari is a regular file and scripts is a folder (links followed).
bool is_instance(const std::filesystem::path& folder);
// An installation with local/db/veskari.sqlite.
bool is_fully_installed(const std::filesystem::path& folder);

// Whether the programs of the installation in `folder` may run as this user: the folder, the
// programs the commands run from it (bin/veskari, scripts/sink.py, .venv/bin/python3, links
// followed) and the folders between, where they exist, each belong to this user, or to root
// and cannot be changed by group or others. Fails with a sentence naming the first that does
// not, before anything of the installation has run.
std::expected<void, std::string> check_installation_owner(const std::filesystem::path& folder);

// The archive folder of the installation in `installation`: the first non-empty `ARCHIVE_ROOT=`
// value of its config/site.env, a leading "~/" (or a lone "~") being the home folder and a
// relative path counting from the installation folder (where the server application's scripts
// run). Nothing when the file or the value is missing.
std::optional<std::filesystem::path> archive_folder(const std::filesystem::path& installation);

// The canonical, fully installed folder the page's text names, or the message for the user;
// an installation check_installation_owner refuses is refused with its sentence.
std::expected<std::filesystem::path, std::string> installed_instance(std::string_view instance_path);

// Held by every build of portal pages in this process while it runs: the installation's tool
// puts the new pages in place of the old ones with two renames, so a second build at once can
// fail, and pages opened in between are missing. Whoever opens the pages to serve them holds
// it meanwhile too, never while calling build_local_site, which takes it itself.
std::mutex& portal_pages_builds();

// Runs the installation's `bin/veskari build`, after any other build of this process (see
// portal_pages_builds). Fails with the runner's text, or "Could not find this installation's
// command-line tool." when the tool's path is not text.
std::expected<void, std::string> build_local_site(const std::filesystem::path& instance);
// The same, watched as run_command's watched form says.
std::expected<void, std::string> build_local_site(const std::filesystem::path& instance, const ProcessWatch& watch);

}  // namespace veskari

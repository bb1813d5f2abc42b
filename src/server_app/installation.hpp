#pragma once
// Which folders hold the server application, and running its own build tool.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/process.hpp"

namespace veskari {

// bin/veskari is a regular file and scripts is a folder (links followed).
bool is_instance(const std::filesystem::path& folder);
// An installation with local/db/veskari.sqlite.
bool is_fully_installed(const std::filesystem::path& folder);

// The canonical, fully installed folder the page's text names, or the message for the user.
std::expected<std::filesystem::path, std::string> installed_instance(std::string_view instance_path);

// Runs the installation's `bin/veskari build`. Fails with the runner's text, or "Could not
// find this installation's command-line tool." when the tool's path is not text.
std::expected<void, std::string> build_local_site(const std::filesystem::path& instance);
// The same, watched as run_command's watched form says.
std::expected<void, std::string> build_local_site(const std::filesystem::path& instance, const ProcessWatch& watch);

}  // namespace veskari

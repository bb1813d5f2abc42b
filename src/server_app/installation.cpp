/*
 * Tells from a folder's contents whether it holds the server application, and runs the
 * application's build tool there. The stricter folder check builds on the looser one, and
 * installed_instance leads typed text through three stages: text to path, path to canonical path,
 * then the strict check. Both public build functions end in one helper, where a null watch means
 * an unwatched run.
 */
#include "server_app/installation.hpp"

#include <system_error>

#include "core/text.hpp"
#include "server_app/contract.hpp"
#include "server_app/run_command.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {
namespace fs = std::filesystem;

bool is_instance(const fs::path& folder) {
  // The error_code forms make a missing or unreadable path answer false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(contract::cli_tool(folder), ec) && fs::is_directory(contract::scripts_dir(folder), ec);
}

bool is_fully_installed(const fs::path& folder) {
  std::error_code ec;
  return is_instance(folder) && fs::is_regular_file(contract::database(folder), ec);
}

std::expected<fs::path, std::string> installed_instance(std::string_view instance_path) {
  auto resolved = resolve_path_value(instance_path, "Installation folder");
  if (!resolved) return resolved;
  std::error_code ec;
  // canonical needs the folder to exist, so a mistyped path fails here. Links are resolved before
  // the check, and callers get the real folder.
  auto canonical = fs::canonical(*resolved, ec);
  if (ec) return std::unexpected("Could not find this Veskari installation.");
  if (!is_fully_installed(canonical)) return std::unexpected("This Veskari installation is not ready yet.");
  return canonical;
}

namespace {

std::expected<void, std::string> build_with(const fs::path& instance, const ProcessWatch* watch) {
  const auto tool = contract::cli_tool(instance);
  if (!is_valid_utf8(tool.native())) return std::unexpected("Could not find this installation's command-line tool.");
  if (watch) return run_command(tool.native(), contract::build_site(), *watch);
  return run_command(tool.native(), contract::build_site());
}

}  // namespace

std::expected<void, std::string> build_local_site(const fs::path& instance) { return build_with(instance, nullptr); }

std::expected<void, std::string> build_local_site(const fs::path& instance, const ProcessWatch& watch) {
  return build_with(instance, &watch);
}

}  // namespace veskari

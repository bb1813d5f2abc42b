#include "server_app/installation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>

#include "core/text.hpp"
#include "core/translation.hpp"
#include "server_app/contract.hpp"
#include "server_app/env_file.hpp"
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

namespace {

// Why `path` (links followed) is not safe to run from, if it is not: it must belong to us or
// to root, and when root's, be closed to changes by anyone else. A path that is not there
// has nothing to say; whoever needs it says it is missing.
std::optional<std::string> unsafe_owner(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_uid == ::geteuid()) return std::nullopt;
  if (info.st_uid != 0)
    return fill(_("Veskari won't run this installation's programs: {path} belongs to another account. Use an "
                  "installation folder of your own, or make this one yours."),
                {{"path", path.string()}});
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fill(_("Veskari won't run this installation's programs: other accounts can change {path}."),
                {{"path", path.string()}});
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_installation_owner(const fs::path& folder) {
  // The folder, then each program the commands run from it and every folder in between:
  // whoever may change any of them may run what they like as us.
  if (auto problem = unsafe_owner(folder)) return std::unexpected(std::move(*problem));
  for (const auto& program : {contract::cli_tool(folder), contract::sink_script_path(folder),
                              contract::venv_python(folder)}) {
    fs::path partial = folder;
    for (const auto& part : program.lexically_relative(folder)) {
      partial /= part;
      if (auto problem = unsafe_owner(partial)) return std::unexpected(std::move(*problem));
    }
  }
  return {};
}

std::expected<fs::path, std::string> installed_instance(std::string_view instance_path) {
  auto resolved = resolve_path_value(instance_path, _("Installation folder"));
  if (!resolved) return resolved;
  std::error_code ec;
  auto canonical = fs::canonical(*resolved, ec);
  if (ec) return std::unexpected(_("Could not find this Veskari installation."));
  if (!is_fully_installed(canonical)) return std::unexpected(_("This Veskari installation is not ready yet."));
  if (auto owned = check_installation_owner(canonical); !owned) return std::unexpected(owned.error());
  return canonical;
}

namespace {

std::expected<void, std::string> build_with(const fs::path& instance, const ProcessWatch* watch) {
  const std::lock_guard one_at_a_time(portal_pages_builds());
  const auto tool = contract::cli_tool(instance);
  if (!is_valid_utf8(tool.native())) return std::unexpected(_("Could not find this installation's command-line tool."));
  if (watch) return run_command(tool.native(), contract::build_site(), *watch);
  return run_command(tool.native(), contract::build_site());
}

}  // namespace

std::mutex& portal_pages_builds() {
  static std::mutex builds;
  return builds;
}

std::expected<void, std::string> build_local_site(const fs::path& instance) { return build_with(instance, nullptr); }

std::expected<void, std::string> build_local_site(const fs::path& instance, const ProcessWatch& watch) {
  return build_with(instance, &watch);
}

std::optional<fs::path> archive_folder(const fs::path& installation) {
  for (const auto& value : env_values_from_file(contract::site_env(installation), "ARCHIVE_ROOT")) {
    if (value.empty()) continue;  // "ARCHIVE_ROOT=" says no more than a missing line
    auto path = expand_home(value);
    if (!path) return std::nullopt;
    // As the server application's scripts see it: they run in the installation folder.
    return path->is_absolute() ? *path : installation / *path;
  }
  return std::nullopt;
}

}  // namespace veskari

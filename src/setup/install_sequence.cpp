#include "setup/install_sequence.hpp"

#include <optional>
#include <system_error>

#include "core/build_config.hpp"
#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/resource_dir.hpp"
#include "server_app/installation.hpp"
#include "server_app/run_command.hpp"
#include "server_app/contract.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {

namespace fs = std::filesystem;

namespace {

// The folder that will hold the installation. "a/b/" names b, whose parent is a (for
// std::filesystem the parent of "a/b/" would be "a/b" itself).
std::optional<fs::path> parent_folder(const fs::path& folder) {
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const fs::path trimmed(text);
  if (trimmed.has_root_path() && trimmed.relative_path().empty()) return std::nullopt;  // the root
  return trimmed.parent_path();
}

// Where the server application is cloned from. An installed copy of the program carries the
// stand-in repository in its resource folder; a build runs it from the build tree.
std::string repository_address() {
  if (build::repository_is_stand_in) {
    if (auto resources = default_resource_dir()) {
      std::error_code ec;
      const auto shipped = *resources / "stand-in-server.git";
      if (fs::is_directory(shipped, ec)) return shipped.string();
    }
  }
  return build::repository_url;
}

}  // namespace

std::expected<void, std::string> run_install_sequence(const fs::path& folder) {
  const auto parent_or_none = parent_folder(folder);
  if (!parent_or_none) return std::unexpected("Choose a folder inside your home directory.");
  const fs::path& parent = *parent_or_none;
  if (!parent.empty()) {
    if (auto made = create_folders(parent); !made)
      return std::unexpected("Could not create the installation folder: " + os_error_text(made.error()));
  }

  const bool installed = is_instance(folder);
  std::error_code ec;
  // A dangling link or any other kind of file counts as "exists" too.
  const bool exists = fs::exists(fs::symlink_status(folder, ec));
  if (exists && !installed)
    return std::unexpected("That folder already exists and isn't a Veskari installation. Choose a different folder.");
  if (!installed) {
    if (auto cloned = run_command(contract::git_program, contract::git_clone(repository_address(), folder)); !cloned)
      return cloned;
  }

  const fs::path python = contract::venv_python(folder);
  if (!fs::is_regular_file(python, ec)) {
    if (auto made = run_command(contract::python_program, contract::create_venv(folder)); !made) return made;
  }
  if (!is_valid_utf8(python.native())) return std::unexpected("Could not prepare Python for this installation.");
  const std::string python_program = contract::as_argument(python);

  if (auto done = run_command(python_program, contract::pip_install(folder)); !done) return done;

  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  if (auto done = run_command(contract::bash_program, contract::setup_private_structure(folder, *home)); !done)
    return done;

  return run_command(python_program, contract::db_seed(folder));
}

}  // namespace veskari

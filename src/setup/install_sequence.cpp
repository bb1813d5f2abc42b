#include "setup/install_sequence.hpp"

#include <cctype>
#include <optional>
#include <system_error>

#include "core/build_config.hpp"
#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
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

// A clone that failed because the repository is not there says so in a sentence of its own,
// with git's own words kept below it.
std::string clone_failure(const std::string& repository, const std::string& message) {
  std::string lower = message;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool missing = lower.find("repository") != std::string::npos &&
                       (lower.find("does not exist") != std::string::npos || lower.find("not found") != std::string::npos ||
                        lower.find("does not appear to be a git repository") != std::string::npos);
  if (!missing) return message;
  return fill(_("Could not find the Veskari repository at {repository}."), {{"repository", repository}}) + "\n" +
         message;
}

}  // namespace

std::vector<SetupStep> install_steps(const fs::path& folder) {
  std::vector<SetupStep> steps;
  std::error_code ec;
  if (!is_instance(folder)) steps.push_back({"clone", _("Downloading Veskari")});
  if (!fs::is_regular_file(contract::venv_python(folder), ec))
    steps.push_back({"python", _("Creating the Python environment")});
  steps.push_back({"packages", _("Installing Python packages")});
  steps.push_back({"folders", _("Creating the private folders")});
  steps.push_back({"database", _("Creating the database")});
  return steps;
}

std::vector<fs::path> folders_outside_installation() {
  auto home = home_dir();
  if (!home) return {};
  return {contract::private_root(*home)};
}

std::expected<void, std::string> run_install_sequence(const fs::path& folder) {
  SetupProgress silent;
  return run_install_sequence(folder, silent);
}

std::expected<void, std::string> run_install_sequence(const fs::path& folder, SetupProgress& progress) {
  // Failures that lie with the folder the user typed are said to be the folder's.
  const auto folder_problem = [&](std::string message) -> std::expected<void, std::string> {
    progress.problem("instancePath");
    return std::unexpected(std::move(message));
  };
  const auto parent_or_none = parent_folder(folder);
  if (!parent_or_none) return folder_problem(_("Choose a folder inside your home directory."));
  const fs::path& parent = *parent_or_none;
  if (!parent.empty()) {
    if (auto made = create_folders(parent); !made) {
      std::string message =
          fill(_("Could not create the installation folder: {error}"), {{"error", os_error_text(made.error())}});
      if (const auto cause = run_cause_text(os_error_cause(made.error())); !cause.empty()) {
        message += ' ';
        message += cause;
      }
      return folder_problem(std::move(message));
    }
  }

  const bool installed = is_instance(folder);
  std::error_code ec;
  // A dangling link or any other kind of file counts as "exists" too.
  const bool exists = fs::exists(fs::symlink_status(folder, ec));
  if (exists && !installed)
    return folder_problem(_("That folder already exists and isn't a Veskari installation. Choose a different folder."));
  // Each step: announced, run with the watch, ended with its outcome.
  const auto step = [&](std::string_view id, const std::string& program,
                        const std::vector<std::string>& args) -> std::expected<void, std::string> {
    if (progress.cancelled()) return std::unexpected(cancelled_text());
    progress.start(id);
    RunCause cause = RunCause::None;
    auto done = run_command(program, args, progress.watch(), &cause);
    progress.end_with(id, done);
    if (!done && id == "clone" && is_folder_cause(cause)) progress.problem("instancePath");
    return done;
  };
  if (!installed) {
    const std::string repository = repository_address();
    if (auto cloned = step("clone", contract::git_program, contract::git_clone(repository, folder)); !cloned)
      return std::unexpected(clone_failure(repository, cloned.error()));
  }

  const fs::path python = contract::venv_python(folder);
  if (!fs::is_regular_file(python, ec)) {
    if (auto made = step("python", contract::python_program, contract::create_venv(folder)); !made) return made;
  }
  if (!is_valid_utf8(python.native())) return std::unexpected(_("Could not prepare Python for this installation."));
  const std::string python_program = contract::as_argument(python);

  if (auto done = step("packages", python_program, contract::pip_install(folder)); !done) return done;

  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  if (auto done = step("folders", contract::bash_program, contract::setup_private_structure(folder, *home)); !done)
    return done;

  return step("database", python_program, contract::db_seed(folder));
}

}  // namespace veskari

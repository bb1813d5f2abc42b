#pragma once
// Installing the server application into a folder: clone, Python environment, requirements,
// the private folder structure in the home folder, and the database.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "setup/setup_progress.hpp"

namespace veskari {

// Brings `folder` (as resolve_path_value yielded it) to a fully installed state. Every step
// that is already done is skipped or simply repeated, so a setup that stopped half-way
// resumes on the next call. Fails with the first failing step's message; nothing already
// done is undone. Runs `git` only when the folder is not an installation yet.
std::expected<void, std::string> run_install_sequence(const std::filesystem::path& folder);

// The same, telling `progress` each step (clone, python, packages, folders, database) as it
// starts and ends; a cancelled progress ends the running child and fails with
// cancelled_text.
std::expected<void, std::string> run_install_sequence(const std::filesystem::path& folder, SetupProgress& progress);

// The steps run_install_sequence will take for `folder` as it is now, for the plan.
std::vector<SetupStep> install_steps(const std::filesystem::path& folder);

// The folders run_install_sequence creates outside the installation folder: the private
// folders in the home folder. None when there is no home folder (the sequence then fails
// before it creates them).
std::vector<std::filesystem::path> folders_outside_installation();

}  // namespace veskari

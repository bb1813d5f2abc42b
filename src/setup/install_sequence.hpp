#pragma once
// Installing the server application into a folder: clone, Python environment, requirements,
// the private folder structure in the home folder, and the database.
#include <expected>
#include <filesystem>
#include <string>

namespace veskari {

// Brings `folder` (as resolve_path_value yielded it) to a fully installed state. Every step
// that is already done is skipped or simply repeated, so a setup that stopped half-way
// resumes on the next call. Fails with the first failing step's message; nothing already
// done is undone. Runs `git` only when the folder is not an installation yet.
std::expected<void, std::string> run_install_sequence(const std::filesystem::path& folder);

}  // namespace veskari

#pragma once
// Runner for the outside programs of the setup, and the installation's interpreter.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace veskari {

// Runs `program` (a name on PATH or a path) with `args` unchanged, inheriting environment and
// working folder, with empty standard input and both outputs captured. Success is exit
// status 0. Failures: "Could not start {program}: {error}"; the trimmed standard error; or
// "{program} stopped before Veskari was ready.".
std::expected<void, std::string> run_command(const std::string& program, const std::vector<std::string>& args);

// F/.venv/bin/python3 when it is a regular file (links followed), else "Veskari's local
// Python environment is missing.".
std::expected<std::filesystem::path, std::string> instance_python(const std::filesystem::path& folder);

}  // namespace veskari

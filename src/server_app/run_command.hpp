#pragma once
// Runner for the outside programs of the setup, and the installation's interpreter.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"

namespace veskari {

// What a failed child's standard error (or an OS error) says about why it failed, where that
// can be known. Said after the child's own message as one more sentence.
enum class RunCause { None, Network, NotWritable, DiskFull, NotEmpty, NoVenv };
RunCause run_failure_cause(std::string_view child_stderr);
RunCause os_error_cause(int error_number);
std::string_view run_cause_text(RunCause cause);
// True for the causes that lie with the folder the user chose.
bool is_folder_cause(RunCause cause);

// What a child whose standard error is read for its cause gets in its environment: its
// messages in English, whatever the desktop's language (git's and Python's are translated),
// since the causes are read from their English words.
inline const std::vector<std::string> english_messages{"LC_ALL=C.UTF-8", "LANGUAGE="};

// The answer of a runner whose work was cancelled: "Setup was cancelled.".
std::string cancelled_text();

// "{program} did not finish within 30 seconds, so Veskari stopped it.": the answer of a run
// that went past its time limit (whole minutes from 2 minutes on).
std::string time_limit_text(std::string_view program, std::chrono::milliseconds limit);

// Runs `program` (a name on PATH or a path) with `args` unchanged, inheriting environment and
// working folder, with empty standard input and both outputs captured, for at most
// default_time_limit. Success is exit status 0. Failures: "Could not start {program}:
// {error}"; time_limit_text; the trimmed standard error; or "{program} stopped before Veskari
// was ready."; each of the last two followed by the cause's sentence (run_cause_text) when
// the standard error names one. `cause`, when given, receives it.
std::expected<void, std::string> run_command(const std::string& program, const std::vector<std::string>& args);

// The same, watched: the child's lines go to `watch.on_line` as they come, and when
// `watch.cancel` is cancelled the child and its own children are ended and the failure is
// cancelled_text. With a cancellation there is no time limit: the setup's steps (a clone, a
// pip install) take what the network needs, and the user decides when that is too long.
std::expected<void, std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                             const ProcessWatch& watch, RunCause* cause = nullptr);

// F/.venv/bin/python3 when it is a regular file (links followed), else "Veskari's local
// Python environment is missing.".
std::expected<std::filesystem::path, std::string> instance_python(const std::filesystem::path& folder);

}  // namespace veskari

#pragma once
// Child processes started from argument vectors (never a shell string).
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veskari {

struct ProcessSpec {
  std::string program;              // a bare name looked up on PATH, or a path
  std::vector<std::string> args;    // arguments after argv[0]
  std::optional<std::filesystem::path> working_dir;  // inherited when empty
  std::string input;                // bytes written to standard input, which is then closed
};

struct ProcessOutput {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
  bool exited_zero() const;
};

// The ways running a child can go wrong before it has an exit status.
struct ProcessFailure {
  enum class Stage { Start, Input, Collect } stage;
  int error_number;
};

// Starts the child with the inherited environment, feeds `input` to its standard input
// (empty input: the child reads end-of-file at once), and collects both outputs
// concurrently until it ends, so a chatty child never blocks on a full pipe.
std::expected<ProcessOutput, ProcessFailure> run_process(const ProcessSpec& spec);

// Starts a child that is never waited for by the caller; it is reaped in the background so
// it never lingers as a zombie, and it keeps running when this process exits.
// `stdout_fd`/`stderr_fd` (when >= 0) become its standard output and error; otherwise it
// gets /dev/null. Standard input is inherited when `inherit_stdin`, else /dev/null.
std::expected<pid_t, int> spawn_detached(const ProcessSpec& spec, int stdout_fd = -1, int stderr_fd = -1,
                                         bool inherit_stdin = false);

}  // namespace veskari

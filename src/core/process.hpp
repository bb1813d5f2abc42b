#pragma once
// Child processes started from argument vectors (never a shell string).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"

namespace veskari {

// A request to stop, shared between the thread that runs children and whoever may ask it
// to stop. Once cancelled it stays cancelled; its descriptor stays readable from then on,
// so a child's runner can wait for its pipes and for the request in one poll.
class Cancellation {
 public:
  Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  void cancel();
  bool cancelled() const;
  // Readable once cancelled; -1 when no descriptor could be made (then only `cancelled`
  // tells, checked between children).
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::atomic<bool> cancelled_{false};
};

// How long a child may run when its caller does not say: long enough for any script that
// answers a question, short enough that a child that hangs does not hold its command for good.
inline constexpr std::chrono::milliseconds default_time_limit = std::chrono::minutes(5);

struct ProcessSpec {
  std::string program;              // a bare name looked up as find_program says, or a path
  std::vector<std::string> args;    // arguments after argv[0]
  std::optional<std::filesystem::path> working_dir;  // inherited when empty
  std::string input;                // bytes written to standard input, which is then closed
  // How long run_process lets the child run: then its process group gets SIGTERM and, after
  // the grace period (the watch's, else 2 s), SIGKILL, and the run fails with
  // Stage::TimedOut. None: no limit, for
  // work only the user decides the length of (and can cancel).
  std::optional<std::chrono::milliseconds> time_limit = default_time_limit;
  // "NAME=value" entries the child gets in place of, or beside, what it inherits.
  std::vector<std::string> environment = {};
};

struct ProcessOutput {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;
  bool exited_zero() const;
};

// The ways running a child can go wrong before it has an exit status.
struct ProcessFailure {
  // TimedOut: the child ran past ProcessSpec::time_limit and was ended (ETIMEDOUT).
  enum class Stage { Start, Input, Collect, TimedOut } stage;
  int error_number;
};

struct FoundProgram {
  std::string path;  // the file to start
  // Found in the system's default folders: the child inherits no PATH to find itself on, so
  // it is given this path as argv[0] (otherwise argv[0] is the name as given).
  bool on_default_path = false;
};

// Where `program` is started from, by execvp's rules: a name containing '/' as it is; a bare
// name in the first folder of `search_path` (colon-separated; an empty element is the
// working folder) that holds an executable regular file of that name, as an absolute path.
// An unset or empty `search_path` means the system's default folders (confstr _CS_PATH, e.g.
// "/bin:/usr/bin"). Relative folders count from `working_dir` when given, as the child sees
// them. Fails with EACCES when the name is only found as something that cannot be run, else
// with ENOENT when it is not found.
std::expected<FoundProgram, int> find_program(std::string_view program, std::optional<std::string_view> search_path,
                                              const std::optional<std::filesystem::path>& working_dir = {});

// Starts the child (its program found by find_program against this process's PATH) with the
// inherited environment, feeds `input` to its standard input (empty input: the child reads
// end-of-file at once), and collects both outputs concurrently until it ends, so a chatty
// child never blocks on a full pipe. The child gets no descriptor of ours beyond its three
// standard streams, and runs in a process group of its own, so that ending it for its time
// limit or a stop ends what it started too.
std::expected<ProcessOutput, ProcessFailure> run_process(const ProcessSpec& spec);

// What a watched child is asked to do besides running.
struct ProcessWatch {
  // Called on the running thread with each line the child writes on either output (a line
  // ends at a line feed or a carriage return, as progress counters redraw with the latter),
  // white space trimmed, empty lines left out.
  std::function<void(std::string_view line)> on_line;
  // When it is cancelled, the child's process group (the child runs in a group of its own,
  // so its own children go too) gets SIGTERM and, after `grace`, SIGKILL: whatever is left
  // of the group then goes, whether or not the child itself ended in time or still holds its
  // outputs.
  const Cancellation* cancel = nullptr;
  std::chrono::milliseconds grace{5000};
};

// run_process with a watch: lines are reported as they come, and a cancellation ends the
// child and everything it started. A child ended that way (or by a ChildStopScope's stop)
// still answers its wait status (a signal); the caller asks the cancellation whether it was
// cancelled.
std::expected<ProcessOutput, ProcessFailure> run_process(const ProcessSpec& spec, const ProcessWatch& watch);

// Children that run_process starts on this thread while a scope lives are also ended when
// `stop` is cancelled: the child's group gets SIGTERM and, after `grace` (or the watch's
// own grace, when shorter), SIGKILL; and once it is cancelled no child starts on this thread
// (ECANCELED at Start). A command thread holds one for its queue, so closing the queue ends
// whatever its jobs wait for instead of waiting on a child that hangs. Scopes nest; the
// innermost counts.
class ChildStopScope {
 public:
  explicit ChildStopScope(const Cancellation& stop, std::chrono::milliseconds grace = std::chrono::seconds(2));
  ~ChildStopScope();
  ChildStopScope(const ChildStopScope&) = delete;
  ChildStopScope& operator=(const ChildStopScope&) = delete;

 private:
  const Cancellation* previous_stop_;
  std::chrono::milliseconds previous_grace_;
};

// Starts a child (its program found as run_process finds it) that is never waited for by the
// caller; it is reaped in the background so it never lingers as a zombie, and it keeps
// running when this process exits.
// `stdout_fd`/`stderr_fd` (when >= 0) become its standard output and error; otherwise it
// gets /dev/null. Standard input is inherited when `inherit_stdin`, else /dev/null.
std::expected<pid_t, int> spawn_detached(const ProcessSpec& spec, int stdout_fd = -1, int stderr_fd = -1,
                                         bool inherit_stdin = false);

}  // namespace veskari

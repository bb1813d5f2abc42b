#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/fd.hpp"
#include "core/text.hpp"

extern char** environ;

namespace veskari {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

std::expected<std::pair<UniqueFd, UniqueFd>, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::vector<char*> make_argv(const ProcessSpec& spec, const std::string& argv0) {
  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// The inherited environment with `changes` ("NAME=value") in place of the entries they name.
std::vector<char*> make_envp(const ProcessSpec& spec) {
  std::vector<char*> envp;
  const auto replaced = [&](std::string_view entry) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) return false;
    const auto name = entry.substr(0, equals + 1);
    return std::ranges::any_of(spec.environment, [&](const std::string& change) { return change.starts_with(name); });
  };
  for (char** entry = environ; *entry; ++entry)
    if (spec.environment.empty() || !replaced(*entry)) envp.push_back(*entry);
  for (const auto& change : spec.environment) envp.push_back(const_cast<char*>(change.c_str()));
  envp.push_back(nullptr);
  return envp;
}

// Signals a child should start with the defaults for, whatever this process changed.
void reset_signals(SpawnAttr& attr) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

std::string default_search_path() {
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

std::optional<std::string_view> path_variable() {
  if (const char* path = std::getenv("PATH")) return std::string_view(path);
  return std::nullopt;
}

std::expected<pid_t, int> spawn(const ProcessSpec& spec, FileActions& fa, SpawnAttr& attr) {
  // Found here rather than by posix_spawnp, so that a child started without PATH learns
  // where it lives (Python, for one, cannot work out its own location from a bare argv[0]).
  auto found = find_program(spec.program, path_variable(), spec.working_dir);
  if (!found) return std::unexpected(found.error());
  // Children get their three standard streams and nothing else of ours, even descriptors a
  // library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (spec.working_dir) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&fa.actions, spec.working_dir->c_str()); rc != 0)
      return std::unexpected(rc);
  }
  auto argv = make_argv(spec, found->on_default_path ? found->path : spec.program);
  pid_t pid = -1;
  auto envp = make_envp(spec);
  const int rc = posix_spawn(&pid, found->path.c_str(), &fa.actions, &attr.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// Writing to a child that has closed its input raises SIGPIPE; keep it from killing us by
// blocking it on this thread while we feed the child, and discard what was raised.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::expected<FoundProgram, int> find_program(std::string_view program, std::optional<std::string_view> search_path,
                                              const std::optional<std::filesystem::path>& working_dir) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string_view::npos) return FoundProgram{std::string(program), false};
  const bool on_default_path = !search_path || search_path->empty();
  const std::string folders = on_default_path ? default_search_path() : std::string(*search_path);
  int failure = ENOENT;
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path folder = folders.substr(start, end - start);
    start = end + 1;
    // A relative folder (the empty one too) is the child's, which starts in working_dir; an
    // absolute folder replaces working_dir when joined.
    std::error_code ec;
    const auto candidate = std::filesystem::absolute(working_dir.value_or("") / folder / program, ec);
    if (ec) continue;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) {
      // A folder we may not search hides what it holds; exec would say EACCES too.
      if (errno == EACCES) failure = EACCES;
      continue;
    }
    if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
      return FoundProgram{candidate.string(), on_default_path};
    failure = EACCES;
  }
  return std::unexpected(failure);
}

bool ProcessOutput::exited_zero() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

Cancellation::Cancellation() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Cancellation::cancel() {
  if (cancelled_.exchange(true)) return;
  if (fd_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(fd_.get(), &one, sizeof one);
  }
}

bool Cancellation::cancelled() const { return cancelled_.load(); }

namespace {

// Cuts what a child writes into lines for ProcessWatch::on_line.
class LineSplitter {
 public:
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& report) {
    for (char c : bytes) {
      if (c == '\n' || c == '\r') {
        flush(report);
      } else if (partial_.size() < max_line) {
        partial_ += c;
      }
    }
  }
  void flush(const std::function<void(std::string_view)>& report) {
    if (partial_.empty()) return;
    const std::string line = lossy_utf8(partial_);
    partial_.clear();
    const auto trimmed = trim_unicode(line);
    if (!trimmed.empty()) report(trimmed);
  }

 private:
  // A child that never ends a line must not grow this without bound.
  static constexpr std::size_t max_line = 4096;
  std::string partial_;
};

// The stop of this thread's innermost ChildStopScope, if any, and its grace period.
thread_local const Cancellation* thread_stop = nullptr;
thread_local std::chrono::milliseconds thread_stop_grace{2000};

// The grace period of a child that has no watch to say one, when its time is up.
constexpr std::chrono::milliseconds unwatched_grace{2000};

// Ends a child's process group once asked to: SIGTERM to the whole group (the child and
// whatever it started), then SIGKILL to the group when the grace period is over. A later
// request with a shorter grace period brings the SIGKILL forward, never back.
class GroupStop {
 public:
  explicit GroupStop(pid_t group) : group_(group) {}

  bool requested() const { return requested_; }
  void request(std::chrono::milliseconds grace) {
    const auto at = std::chrono::steady_clock::now() + grace;
    if (requested_) {
      kill_at_ = std::min(kill_at_, at);
      return;
    }
    ::kill(-group_, SIGTERM);
    requested_ = true;
    kill_at_ = at;
  }
  // A poll time-out until the grace period is over; -1 (no limit) before a request.
  int timeout() const {
    if (!requested_) return -1;
    return until(kill_at_);
  }
  bool overdue() const { return requested_ && std::chrono::steady_clock::now() >= kill_at_; }
  void kill() const { ::kill(-group_, SIGKILL); }
  bool has_members() const { return ::kill(-group_, 0) == 0; }

  static int until(std::chrono::steady_clock::time_point at) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX));
  }

 private:
  pid_t group_;
  bool requested_ = false;
  std::chrono::steady_clock::time_point kill_at_{};
};

// What ends a child before it ends by itself: the watch's cancellation, the thread's stop
// and the time limit. Every poll of the child's runner watches the descriptors of those that
// have not fired yet, with a time-out no later than the next deadline.
class ChildEnding {
 public:
  static constexpr nfds_t max_fds = 2;

  ChildEnding(pid_t group, const ProcessSpec& spec, const ProcessWatch* watch)
      : stop_(group), grace_(watch ? watch->grace : unwatched_grace) {
    if (watch && watch->cancel && watch->cancel->fd() >= 0) cancel_ = watch->cancel;
    if (thread_stop && thread_stop->fd() >= 0) {
      thread_stop_ = thread_stop;
      thread_grace_ = std::min(grace_, thread_stop_grace);
    }
    if (spec.time_limit) {
      has_deadline_ = true;
      deadline_ = std::chrono::steady_clock::now() + *spec.time_limit;
    }
  }

  // Puts the descriptors to watch at `fds`; answers how many.
  nfds_t add(pollfd* fds) const {
    nfds_t n = 0;
    if (cancel_) fds[n++] = {cancel_->fd(), POLLIN, 0};
    if (thread_stop_) fds[n++] = {thread_stop_->fd(), POLLIN, 0};
    return n;
  }
  // After a poll (or its time-out), with the entries `add` put at `fds`.
  void after_poll(const pollfd* fds) {
    nfds_t i = 0;
    if (cancel_ && fds[i++].revents != 0) {
      cancel_ = nullptr;
      stop_.request(grace_);
    }
    if (thread_stop_ && fds[i++].revents != 0) {
      thread_stop_ = nullptr;
      stop_.request(thread_grace_);
    }
    if (has_deadline_ && std::chrono::steady_clock::now() >= deadline_) {
      has_deadline_ = false;
      timed_out_ = true;
      stop_.request(grace_);
    }
  }
  int timeout() const {
    const int stop = stop_.timeout();
    if (!has_deadline_) return stop;
    const int deadline = GroupStop::until(deadline_);
    return stop < 0 ? deadline : std::min(stop, deadline);
  }
  bool timed_out() const { return timed_out_; }
  GroupStop& group() { return stop_; }

 private:
  GroupStop stop_;
  std::chrono::milliseconds grace_;
  std::chrono::milliseconds thread_grace_{};
  const Cancellation* cancel_ = nullptr;
  const Cancellation* thread_stop_ = nullptr;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  bool timed_out_ = false;
};

// Waits for a child whose outputs are closed. It may still run (it redirected its outputs,
// or it is using its grace period), so a cancellation, a stop or the time limit still reaches
// it and the grace period still ends.
int wait_child(pid_t pid, ChildEnding& ending) {
  GroupStop& stop = ending.group();
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool ended = false;
  while (exited) {
    pollfd fds[1 + ChildEnding::max_fds] = {{exited.get(), POLLIN, 0}};
    const nfds_t n = 1 + ending.add(fds + 1);
    const int ready = ::poll(fds, n, ending.timeout());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    ended = fds[0].revents != 0;
    if (ended) break;
    ending.after_poll(fds + 1);
    if (stop.overdue()) break;
  }
  if (!stop.requested()) return wait_for(pid);
  if (!ended) {
    // The grace period is over (without a pidfd to wait on, there is none).
    stop.kill();
    return wait_for(pid);
  }
  // The child ended in time; what it started may still be ending in its group, and gets the
  // rest of the grace period. No event tells when a group empties, so it is looked at now and
  // then; a group keeps its number for as long as it has members.
  const int status = wait_for(pid);
  while (stop.has_members() && !stop.overdue()) ::poll(nullptr, 0, std::min(stop.timeout(), 20));
  if (stop.has_members()) stop.kill();
  return status;
}

std::expected<ProcessOutput, ProcessFailure> run_child(const ProcessSpec& spec, const ProcessWatch* watch) {
  const Cancellation* cancel = watch ? watch->cancel : nullptr;
  if ((cancel && cancel->cancelled()) || (thread_stop && thread_stop->cancelled()))
    return std::unexpected(ProcessFailure{ProcessFailure::Stage::Start, ECANCELED});
  auto in = make_pipe();
  auto out = make_pipe();
  auto err = make_pipe();
  for (auto* p : {&in, &out, &err})
    if (!*p) return std::unexpected(ProcessFailure{ProcessFailure::Stage::Start, p->error()});

  FileActions fa;
  posix_spawn_file_actions_adddup2(&fa.actions, in->first.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, out->second.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa.actions, err->second.get(), STDERR_FILENO);
  SpawnAttr attr;
  reset_signals(attr);
  // A group of its own, so that ending the child (a cancellation, a stop, its time limit)
  // reaches its own children too (pip's builds, git's transport helpers).
  short flags = 0;
  posix_spawnattr_getflags(&attr.attr, &flags);
  posix_spawnattr_setflags(&attr.attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  posix_spawnattr_setpgroup(&attr.attr, 0);
  auto pid = spawn(spec, fa, attr);
  if (!pid) return std::unexpected(ProcessFailure{ProcessFailure::Stage::Start, pid.error()});

  in->first.reset();
  out->second.reset();
  err->second.reset();
  UniqueFd input = std::move(in->second);
  UniqueFd out_fd = std::move(out->first);
  UniqueFd err_fd = std::move(err->first);

  ProcessOutput result;
  SigpipeGuard sigpipe_guard;
  int failure = 0;
  ProcessFailure::Stage failure_stage = ProcessFailure::Stage::Collect;
  std::size_t written = 0;
  if (spec.input.empty()) input.reset();
  if (input) ::fcntl(input.get(), F_SETFL, O_NONBLOCK);

  LineSplitter out_lines, err_lines;
  const bool report_lines = watch && watch->on_line;
  ChildEnding ending(*pid, spec, watch);

  char buffer[65536];
  while (out_fd || err_fd || input) {
    pollfd fds[3 + ChildEnding::max_fds];
    nfds_t n = 0;
    int which[3];
    if (out_fd) { fds[n] = {out_fd.get(), POLLIN, 0}; which[n++] = 1; }
    if (err_fd) { fds[n] = {err_fd.get(), POLLIN, 0}; which[n++] = 2; }
    if (input) { fds[n] = {input.get(), POLLOUT, 0}; which[n++] = 0; }
    const nfds_t pipes = n;
    n += ending.add(fds + pipes);
    const int ready = ::poll(fds, n, ending.timeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    ending.after_poll(fds + pipes);
    // Whatever still holds our pipes after the grace period is not waited for: the group
    // is killed (by wait_child), and a process that left it cannot keep this call open.
    if (ending.group().overdue()) break;
    for (nfds_t i = 0; i < pipes; ++i) {
      if (fds[i].revents == 0) continue;
      if (which[i] == 0) {
        const ssize_t w = ::write(input.get(), spec.input.data() + written, spec.input.size() - written);
        if (w < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          // The child closed its input early; what it did with the rest is its own business.
          if (errno != EPIPE) {
            failure = errno;
            failure_stage = ProcessFailure::Stage::Input;
          }
          input.reset();
          continue;
        }
        written += static_cast<std::size_t>(w);
        if (written == spec.input.size()) input.reset();
        continue;
      }
      UniqueFd& fd = which[i] == 1 ? out_fd : err_fd;
      std::string& sink = which[i] == 1 ? result.out : result.err;
      LineSplitter& lines = which[i] == 1 ? out_lines : err_lines;
      const ssize_t r = ::read(fd.get(), buffer, sizeof buffer);
      if (r > 0) {
        sink.append(buffer, static_cast<std::size_t>(r));
        if (report_lines) lines.feed(std::string_view(buffer, static_cast<std::size_t>(r)), watch->on_line);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        if (report_lines) lines.flush(watch->on_line);
        fd.reset();
      }
    }
    if (failure && failure_stage == ProcessFailure::Stage::Collect) break;
  }
  input.reset();
  out_fd.reset();
  err_fd.reset();
  result.wait_status = wait_child(*pid, ending);
  if (ending.timed_out()) return std::unexpected(ProcessFailure{ProcessFailure::Stage::TimedOut, ETIMEDOUT});
  if (failure) return std::unexpected(ProcessFailure{failure_stage, failure});
  return result;
}

}  // namespace

std::expected<ProcessOutput, ProcessFailure> run_process(const ProcessSpec& spec) { return run_child(spec, nullptr); }

std::expected<ProcessOutput, ProcessFailure> run_process(const ProcessSpec& spec, const ProcessWatch& watch) {
  return run_child(spec, &watch);
}

ChildStopScope::ChildStopScope(const Cancellation& stop, std::chrono::milliseconds grace)
    : previous_stop_(thread_stop), previous_grace_(thread_stop_grace) {
  thread_stop = &stop;
  thread_stop_grace = grace;
}

ChildStopScope::~ChildStopScope() {
  thread_stop = previous_stop_;
  thread_stop_grace = previous_grace_;
}

std::expected<pid_t, int> spawn_detached(const ProcessSpec& spec, int stdout_fd, int stderr_fd, bool inherit_stdin) {
  FileActions fa;
  if (!inherit_stdin) posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa.actions, stdout_fd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&fa.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa.actions, stderr_fd, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&fa.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  SpawnAttr attr;
  reset_signals(attr);
  // Its own session: closing our terminal or process group leaves it alone.
  short flags = 0;
  posix_spawnattr_getflags(&attr.attr, &flags);
  posix_spawnattr_setflags(&attr.attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
  auto pid = spawn(spec, fa, attr);
  if (!pid) return std::unexpected(pid.error());
  // Reap it when it ends so it never stays a zombie of ours; the thread owns only the pid.
  std::thread([child = *pid] { wait_for(child); }).detach();
  return *pid;
}

}  // namespace veskari

/*
 * Runs the setup's outside programs and turns the way they end into one sentence for the user.
 * Both run_command overloads go through run_with, which sorts the outcome in a fixed order:
 * cancelled, not started, timed out, stopped early, then the exit status. For a nonzero exit the
 * child's standard error is searched for known English phrases, and the matching cause adds its
 * own sentence after the child's message. Nothing here keeps state between calls.
 */
#include "server_app/run_command.hpp"

#include <cerrno>
#include <system_error>

#include "core/os_error.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "server_app/contract.hpp"

namespace veskari {

// The search is case-sensitive and the first match wins, so the order of the tests matters. "could
// not create work tree dir 'x': No space left on device" matches both the disk and the writable
// tests and answers DiskFull, because that test comes first. The phrases are English, so the child
// has to run with english_messages.
RunCause run_failure_cause(std::string_view err) {
  const auto has = [&](std::string_view part) { return err.find(part) != std::string_view::npos; };
  if (has("No space left on device") || has("Disk quota exceeded")) return RunCause::DiskFull;
  if (has("already exists and is not an empty directory")) return RunCause::NotEmpty;
  if (has("ensurepip is not available") || has("No module named venv") || has("python3-venv"))
    return RunCause::NoVenv;
  if (has("Could not resolve host") || has("Temporary failure in name resolution") ||
      has("Name or service not known") || has("Network is unreachable") || has("Failed to establish a new connection"))
    return RunCause::Network;
  if (has("Permission denied") || has("Read-only file system") || has("could not create work tree dir") ||
      has("could not create leading directories"))
    return RunCause::NotWritable;
  return RunCause::None;
}

// The errno counterpart of run_failure_cause, for failures that come from a system call and not
// from a child's text. An unlisted number gives None, which adds no sentence.
RunCause os_error_cause(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
    case EROFS: return RunCause::NotWritable;
    case ENOSPC:
    case EDQUOT: return RunCause::DiskFull;
    default: return RunCause::None;
  }
}

std::string_view run_cause_text(RunCause cause) {
  switch (cause) {
    case RunCause::Network:
      return _("This computer couldn't reach the network, or the repository's name didn't resolve.");
    case RunCause::NotWritable: return _("The folder is not writable: choose one inside your home directory.");
    case RunCause::DiskFull: return _("The disk is full.");
    case RunCause::NotEmpty: return _("The folder is not empty: choose a new one.");
    case RunCause::NoVenv:
      return _("Python's venv module is missing: install Debian's python3-venv package (sudo apt install "
               "python3-venv).");
    case RunCause::None: return {};
  }
  // Reached only by a value outside the enumerators. An empty view means the same as None to
  // with_cause.
  return {};
}

// A full disk doesn't count, since another folder on the same disk would meet the same limit.
bool is_folder_cause(RunCause cause) {
  return cause == RunCause::NotWritable || cause == RunCause::NotEmpty;
}

namespace {

std::string stopped_early(const std::string& program) {
  return fill(_("{program} stopped before Veskari was ready."), {{"program", program}});
}

// Writes `out` even when the cause is None, so the caller's variable is overwritten either way.
// The separating space is added only together with a sentence.
std::string with_cause(std::string message, RunCause cause, RunCause* out) {
  if (out) *out = cause;
  const auto sentence = run_cause_text(cause);
  if (!sentence.empty()) {
    message += ' ';
    message += sentence;
  }
  return message;
}

// `cause` is set only by the last two returns, those for a nonzero exit. On success, cancellation,
// a failed start or a timeout it keeps the value the caller gave it.
std::expected<void, std::string> run_with(const std::string& program, const std::vector<std::string>& args,
                                          const ProcessWatch* watch, RunCause* cause) {
  // A watched step (a clone, a pip install) takes as long as the network and the machine
  // need, and the user can cancel it; only an unwatched run has the default limit.
  const ProcessSpec spec{.program = program,
                         .args = args,
                         .working_dir = {},
                         .input = {},
                         .time_limit = watch && watch->cancel ? std::nullopt
                                                              : std::optional(default_time_limit),
                         .environment = english_messages};
  auto result = watch ? run_process(spec, *watch) : run_process(spec);
  // Tested before the result, because a child ended by the cancellation would otherwise be
  // reported as a failure of its own. A child that finished just as the user cancelled also counts
  // as cancelled.
  if (watch && watch->cancel && watch->cancel->cancelled()) return std::unexpected(cancelled_text());
  if (!result) {
    if (result.error().stage == ProcessFailure::Stage::Start)
      return std::unexpected(fill(_("Could not start {program}: {error}"),
                                  {{"program", program}, {"error", os_error_text(result.error().error_number)}}));
    // `time_limit` is empty for a cancellable run, so the dereference relies on a timeout being
    // reported only for a run that had a limit.
    if (result.error().stage == ProcessFailure::Stage::TimedOut)
      return std::unexpected(time_limit_text(program, *spec.time_limit));
    return std::unexpected(stopped_early(program));
  }
  if (result->exited_zero()) return {};
  const std::string err = lossy_utf8(result->err);
  const auto trimmed = trim_unicode(err);
  const RunCause found = run_failure_cause(trimmed);
  if (!trimmed.empty()) return std::unexpected(with_cause(std::string(trimmed), found, cause));
  return std::unexpected(with_cause(stopped_early(program), found, cause));
}

}  // namespace

std::string time_limit_text(std::string_view program, std::chrono::milliseconds limit) {
  // Rounds up, so a limit of 1500 ms is reported as 2 seconds and a limit under a second never as
  // 0.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  // 120 s reads as 2 minutes, while 90 s and 150 s stay in seconds because they are not whole
  // minutes from two on.
  if (seconds >= 120 && seconds % 60 == 0) {
    const auto minutes = static_cast<unsigned long>(seconds / 60);
    // `minutes` is at least 2 here, but gettext still needs the singular text: it is the key under
    // which the translation is looked up.
    return fill(g_dngettext(GETTEXT_PACKAGE, "{program} did not finish within {n} minute, so Veskari stopped it.",
                            "{program} did not finish within {n} minutes, so Veskari stopped it.", minutes),
                {{"program", program}, {"n", minutes}});
  }
  const auto count = static_cast<unsigned long>(seconds);
  return fill(g_dngettext(GETTEXT_PACKAGE, "{program} did not finish within {n} second, so Veskari stopped it.",
                          "{program} did not finish within {n} seconds, so Veskari stopped it.", count),
              {{"program", program}, {"n", count}});
}

std::string cancelled_text() { return _("Setup was cancelled."); }

std::expected<void, std::string> run_command(const std::string& program, const std::vector<std::string>& args) {
  return run_with(program, args, nullptr, nullptr);
}

std::expected<void, std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                             const ProcessWatch& watch, RunCause* cause) {
  return run_with(program, args, &watch, cause);
}

std::expected<std::filesystem::path, std::string> instance_python(const std::filesystem::path& folder) {
  auto python = contract::venv_python(folder);
  std::error_code ec;
  // With the error_code overload a failed lookup doesn't throw. It answers false, so an unreadable
  // folder or a dangling link is reported as a missing environment.
  if (std::filesystem::is_regular_file(python, ec)) return python;
  return std::unexpected(_("Veskari's local Python environment is missing."));
}

}  // namespace veskari

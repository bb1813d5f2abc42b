#include "sink/sink.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "sink/file_manager.hpp"
#include "sink/sink_snapshots.hpp"
#include "server_app/installation.hpp"
#include "server_app/run_command.hpp"
#include "server_app/contract.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

struct SinkRun {
  fs::path python;
  fs::path script;
};

// The interpreter is looked for before the script, so a broken environment is reported first.
std::expected<SinkRun, std::string> locate(const fs::path& folder) {
  auto python = instance_python(folder);
  if (!python) return std::unexpected(python.error());
  auto script = sink_script(folder);
  if (!script) return std::unexpected(script.error());
  // The child changes into `folder` before exec, so a relative path would point elsewhere.
  std::error_code ec;
  return SinkRun{fs::absolute(*python, ec), fs::absolute(*script, ec)};
}

// A snapshot is asked for every second: a script that hangs is ended well before the
// general limit, and the monitor says so.
constexpr std::chrono::milliseconds sink_time_limit = std::chrono::minutes(1);

ProcessSpec sink_invocation(const SinkRun& run, const fs::path& folder, const char* subcommand) {
  return ProcessSpec{.program = run.python.string(),
                     .args = contract::sink_command(run.script, subcommand),
                     .working_dir = folder,
                     .input = {},
                     .time_limit = sink_time_limit};
}

}  // namespace

std::expected<fs::path, std::string> sink_script(const fs::path& folder) {
  auto script = contract::sink_script_path(folder);
  std::error_code ec;
  if (fs::is_regular_file(script, ec)) return script;
  return std::unexpected(_("This Veskari installation needs an update before it can import files."));
}

std::expected<Json, std::string> sink_json(const fs::path& folder, const std::string& subcommand) {
  auto run = locate(folder);
  if (!run) return std::unexpected(run.error());
  auto result = run_process(sink_invocation(*run, folder, subcommand.c_str()));
  if (!result && result.error().stage == ProcessFailure::Stage::TimedOut)
    return std::unexpected(time_limit_text(_("The Sink"), sink_time_limit));
  if (!result)
    return std::unexpected(fill(_("Could not read the Sink: {error}"), {{"error", os_error_text(result.error().error_number)}}));
  if (!result->exited_zero()) {
    const std::string err = lossy_utf8(result->err);
    const auto message = trim_unicode(err);
    if (message.empty()) return std::unexpected(_("The Sink could not start."));
    return std::unexpected(std::string(message));
  }
  auto value = parse_json_document(result->out);
  if (!value) return std::unexpected(_("The Sink returned an invalid status update."));
  return std::move(*value);
}

std::expected<fs::path, std::string> sink_folder(const fs::path& folder, const Json& ensured) {
  if (ensured.is_object()) {
    auto found = ensured.find("sink_path");
    // An empty path would make the installation folder itself the Sink.
    if (found != ensured.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
      return folder / fs::path(found->get<std::string>());
  }
  return std::unexpected(_("The Sink path is unavailable."));
}

std::expected<OrderedJson, std::string> sink_status(std::string_view instance_path) {
  auto folder = installed_instance(instance_path);
  if (!folder) return std::unexpected(folder.error());
  auto snapshot = sink_json(*folder, contract::sink_status_report);
  if (!snapshot) return std::unexpected(snapshot.error());
  return to_ordered(*snapshot);
}

std::expected<OrderedJson, std::string> sink_status(std::string_view instance_path, SinkSnapshots& snapshots) {
  auto folder = installed_instance(instance_path);
  if (!folder) return std::unexpected(folder.error());
  return snapshots.status(*folder);
}

std::expected<UniqueFd, std::string> process_sink(std::string_view instance_path) {
  auto folder = installed_instance(instance_path);
  if (!folder) return std::unexpected(folder.error());
  // Only for its side effect: the worker expects the Sink to exist.
  if (auto ensured = sink_json(*folder, contract::sink_ensure); !ensured) return std::unexpected(ensured.error());

  if (auto made = create_folders(contract::state_dir(*folder)); !made)
    return std::unexpected(fill(_("Could not prepare the import worker: {error}"), {{"error", os_error_text(made.error())}}));
  // O_APPEND on the shared open file: workers started one after another, or running side
  // by side, add to the end and never overwrite each other's lines.
  UniqueFd log(::open(contract::sink_worker_log(*folder).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY,
                      0666));
  if (!log) return std::unexpected(fill(_("Could not start the import log: {error}"), {{"error", os_error_text(errno)}}));
  UniqueFd log_copy(::fcntl(log.get(), F_DUPFD_CLOEXEC, 3));
  if (!log_copy) return std::unexpected(fill(_("Could not start the import log: {error}"), {{"error", os_error_text(errno)}}));

  auto run = locate(*folder);
  if (!run) return std::unexpected(run.error());
  // /dev/null rather than our own input: a worker in its own session that kept our terminal
  // or pipe could read what was meant for us, and would keep the pipe open after we exit.
  auto started = spawn_detached(sink_invocation(*run, *folder, contract::sink_process), log.get(), log_copy.get(),
                                /*inherit_stdin=*/false);
  if (!started) return std::unexpected(fill(_("Could not start the import: {error}"), {{"error", os_error_text(started.error())}}));
  // Taken at once: a worker already ended and reaped gives no descriptor (ended), and its
  // number cannot have gone to another process in the microseconds between.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, *started, 0)));
}

std::expected<EnsuredSink, std::string> ensured_sink(std::string_view instance_path) {
  auto folder = installed_instance(instance_path);
  if (!folder) return std::unexpected(folder.error());
  auto ensured = sink_json(*folder, contract::sink_ensure);
  if (!ensured) return std::unexpected(ensured.error());
  auto sink = sink_folder(*folder, *ensured);
  if (!sink) return std::unexpected(sink.error());
  return EnsuredSink{std::move(*folder), std::move(*sink)};
}

std::expected<void, std::string> open_sink(std::string_view instance_path) {
  auto sink = ensured_sink(instance_path);
  if (!sink) return std::unexpected(sink.error());
  if (auto opened = open_in_file_manager(sink->sink); !opened)
    return std::unexpected(fill(_("Could not open the Sink: {error}"), {{"error", os_error_text(opened.error())}}));
  return {};
}

}  // namespace veskari

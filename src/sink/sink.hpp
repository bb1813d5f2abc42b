#pragma once
// The import Sink of an installation: its script, the queue snapshot, the import worker and
// the Sink folder in the file manager. The Sink script owns the queue; this side only runs it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/json.hpp"

namespace veskari {

class SinkSnapshots;

// F/scripts/sink.py when it is a regular file (links followed), else "This Veskari
// installation needs an update before it can import files.".
std::expected<std::filesystem::path, std::string> sink_script(const std::filesystem::path& folder);

// Runs "<python> <script> <subcommand> --json" in `folder` and answers the one JSON document
// it printed. Fails with the interpreter's, then the script's message, "Could not read the
// Sink: {error}", the script's trimmed standard error (or "The Sink could not start.") when
// it exits non-zero, or "The Sink returned an invalid status update.".
std::expected<Json, std::string> sink_json(const std::filesystem::path& folder, const std::string& subcommand);

// The Sink folder named by the answer of "ensure": its `sink_path` string, taken relative to
// the installation folder (where the script ran) unless absolute. "The Sink path is
// unavailable." when it is not an object with a non-empty string there.
std::expected<std::filesystem::path, std::string> sink_folder(const std::filesystem::path& folder,
                                                              const Json& ensured);

// The installation folder of `instance_path` and its Sink folder, after the installation
// check and an "ensure" run. Fails with the messages of installed_instance, sink_json and
// sink_folder.
struct EnsuredSink {
  std::filesystem::path installation;
  std::filesystem::path sink;
};
std::expected<EnsuredSink, std::string> ensured_sink(std::string_view instance_path);

// The snapshot printed by "status", keys in ascending byte order at every level.
std::expected<OrderedJson, std::string> sink_status(std::string_view instance_path);

// The same through `snapshots`, which answer the last snapshot again while nothing it is made
// from has changed (sink/sink_snapshots.hpp says when the script runs). Fails as sink_status.
std::expected<OrderedJson, std::string> sink_status(std::string_view instance_path, SinkSnapshots& snapshots);

// Starts "process" as a detached worker with both outputs appended to
// local/state/sink-worker.log and /dev/null as its input; answers once it has started, with a
// descriptor that polls readable once that worker has ended (invalid when the system cannot
// say, or when it has ended already).
std::expected<UniqueFd, std::string> process_sink(std::string_view instance_path);

// Starts xdg-open on the Sink folder, not waited for.
std::expected<void, std::string> open_sink(std::string_view instance_path);

}  // namespace veskari

#pragma once
// A fully installed installation in a temporary folder, with a real interpreter
// (.venv/bin/python3 -> /usr/bin/python3) and either the stand-in server application's
// sink.py or the scripted fixture, plus helpers to call the commands as the page does.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace veskari::testing {

namespace fs = std::filesystem;

inline const fs::path fixtures_dir = fs::path(VESKARI_SOURCE_DIR) / "tests/sink/fixtures";
inline const fs::path stand_in_sink = fs::path(VESKARI_SOURCE_DIR) / "stand-in-server/scripts/sink.py";

class SinkInstallation {
 public:
  SinkInstallation() : folder_(fs::canonical(root_.path()) / "veskari") {
    make_installation(folder_);
    fs::create_directories(folder_ / ".venv/bin");
    fs::create_symlink("/usr/bin/python3", folder_ / ".venv/bin/python3");
    // The import record of these calls, never the user's.
    context_.imports.set_options({.folder = root_.path() / "data/veskari"});
  }

  // Where the import record of these calls is kept.
  fs::path record_folder() const { return root_.path() / "data/veskari"; }
  AppContext& context() { return context_; }

  const fs::path& folder() const { return folder_; }
  fs::path operator/(const fs::path& rest) const { return folder_ / rest; }
  // A scratch folder beside the installation, for dropped files and records.
  fs::path scratch(const fs::path& rest) const {
    auto path = root_.path() / "scratch" / rest;
    fs::create_directories(path.parent_path());
    return path;
  }

  // scripts/sink.py behaves as `plan` says, per subcommand (see fixtures/scripted_sink.py).
  void use_scripted(const Json& plan) const {
    fs::copy_file(fixtures_dir / "scripted_sink.py", folder_ / "scripts/sink.py", fs::copy_options::overwrite_existing);
    write_file(folder_ / "scripts/scripted_sink.json", plan.dump());
  }
  void use_stand_in() const {
    fs::copy_file(stand_in_sink, folder_ / "scripts/sink.py", fs::copy_options::overwrite_existing);
    // The queue shares the installation's settings reader.
    fs::copy_file(stand_in_sink.parent_path() / "installation.py", folder_ / "scripts/installation.py",
                  fs::copy_options::overwrite_existing);
  }

  // A plan with "ensure" answering the Sink local/sink and "status" answering `status`.
  Json plan_with_status(const Json& status) const {
    return Json{{"ensure", {{"stdout", Json{{"sink_path", (folder_ / "local/sink").string()}}.dump()}}},
                {"status", {{"stdout", status.dump()}}}};
  }

  // One call through the command dispatch, exactly as the page makes it.
  std::expected<std::string, std::string> call(std::string_view command, Json args = Json::object()) {
    if (!args.contains("instancePath")) args["instancePath"] = folder_.string();
    return dispatch(command, args, context_);
  }

 private:
  TempDir root_;
  fs::path folder_;
  AppContext context_;
};

// Polls `done` until it holds or `limit` passes; the limit is generous because the machine
// is shared, and no test relies on how fast anything is.
template <class F>
bool wait_until(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The records a scripted run left in `folder` (one per process), in no particular order.
inline std::vector<Json> records_in(const fs::path& folder) {
  std::vector<Json> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") found.push_back(Json::parse(read_file(entry.path())));
  return found;
}

// True once `pid` no longer exists at all; a zombie still has its /proc entry.
inline bool process_gone(pid_t pid) { return !fs::exists(fs::path("/proc") / std::to_string(pid)); }

inline mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace veskari::testing

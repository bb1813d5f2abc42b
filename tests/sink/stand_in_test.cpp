// The main path, as the import monitor drives it, against the stand-in server application's
// scripts/sink.py run by the installation's real interpreter: a fresh Sink, a drop, the
// worker moving files into the archive, and what the snapshots say along the way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>

#include "commands/handed_over_files.hpp"
#include "core/fd.hpp"
#include "server_app/contract.hpp"
#include "sink_fixture.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The tokens of `paths` dropped on the window now, as stage_sink_files takes them.
Json dropped(const std::vector<fs::path>& paths) {
  std::vector<std::string> exact;
  for (const auto& path : paths) exact.push_back(path.string());
  return handed_over_files().remember(exact, HandOver::Drop);
}

// True when every object in `value`, at every level, lists its keys in ascending byte order.
bool keys_in_byte_order(const OrderedJson& value) {
  if (value.is_array()) return std::all_of(value.begin(), value.end(), keys_in_byte_order);
  if (!value.is_object()) return true;
  const std::string* previous = nullptr;
  for (const auto& [key, item] : value.items()) {
    if (previous && !(*previous < key)) return false;
    if (!keys_in_byte_order(item)) return false;
    previous = &key;
  }
  return true;
}

class StandInSink : public ::testing::Test {
 protected:
  SinkInstallation inst;
  fs::path sink = inst / "local/sink";
  fs::path archive = inst / "local/archive";

  void SetUp() override { inst.use_stand_in(); }

  // One call as the page makes it; the answer text must keep the keys in byte order.
  OrderedJson answer_of(std::string_view command, Json args = Json::object()) {
    auto answer = inst.call(command, std::move(args));
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    if (!answer) return nullptr;
    auto value = OrderedJson::parse(*answer);
    EXPECT_TRUE(keys_in_byte_order(value)) << *answer;
    return value;
  }
  OrderedJson status() { return answer_of("sink_status"); }
  bool idle(const OrderedJson& snapshot) {
    return snapshot.is_object() && snapshot["summary"]["queued"] == 0 && snapshot["summary"]["running"] == 0 &&
           snapshot["worker_running"] == false;
  }
};

TEST_F(StandInSink, FreshInstallationHasAnEmptyQueue) {
  auto answer = inst.call("sink_status");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"jobs":[],"sink_path":")" + sink.string() +
                         R"(","summary":{"batches":0,"eta_seconds":null,"ingested_files":0,"queued":0,)"
                         R"("remaining_files":0,"running":0},"worker_error":"","worker_running":false})");
}

// Copies in the making (and leftovers of cut-short ones) carry the prefix of the contract; the
// Sink script must never queue them, loose or inside a dropped folder.
TEST_F(StandInSink, HiddenTemporariesOfTheDesktopAreNeverQueued) {
  const std::string prefix = contract::sink_incoming_prefix;
  write_file(sink / (prefix + "0123456789abcdef"), "half a photo");
  write_file(sink / "album" / (prefix + "fedcba9876543210"), "half a scan");
  auto snapshot = status();
  EXPECT_EQ(snapshot["summary"]["queued"], 0) << snapshot.dump();
  EXPECT_EQ(snapshot["jobs"], OrderedJson::array()) << snapshot.dump();

  write_file(sink / "album/scan.jpg", "a whole scan");
  snapshot = status();
  EXPECT_EQ(snapshot["summary"]["remaining_files"], 1) << snapshot.dump();
}

TEST_F(StandInSink, DropThenProcessMovesFilesIntoTheArchive) {
  // The archive already holds the second file's content under another name.
  write_file(archive / "2019/old-copy.jpg", "same content");
  const auto first = inst.scratch("drop/photo.jpg");
  const auto second = inst.scratch("drop/duplicate.jpg");
  write_file(first, "photo content");
  write_file(second, "same content");

  const auto staged = answer_of("stage_sink_files", Json{{"paths", dropped({first, second})}});
  EXPECT_EQ(staged["staged_files"], OrderedJson({"photo.jpg", "duplicate.jpg"}));
  EXPECT_EQ(staged["stage_errors"], OrderedJson::array());
  EXPECT_EQ(staged["sink_path"], sink.string());
  EXPECT_EQ(staged["summary"]["queued"], 1);
  EXPECT_EQ(staged["summary"]["remaining_files"], 2);
  ASSERT_EQ(staged["jobs"].size(), 1u);
  EXPECT_EQ(staged["jobs"][0]["phase"], "received");
  EXPECT_EQ(staged["jobs"][0]["status"], "queued");
  EXPECT_EQ(staged["jobs"][0]["kind"], "photos");
  EXPECT_EQ(staged["jobs"][0]["total_files"], 2);
  EXPECT_EQ(staged["worker_running"], false);

  EXPECT_EQ(answer_of("process_sink"), nullptr);
  OrderedJson last;
  ASSERT_TRUE(wait_until([&] { return idle(last = status()); })) << last.dump();

  ASSERT_EQ(last["jobs"].size(), 1u) << last.dump();
  const auto& job = last["jobs"][0];
  EXPECT_EQ(job["status"], "complete");
  EXPECT_EQ(job["phase"], "complete");
  EXPECT_EQ(job["processed_files"], 2);
  EXPECT_EQ(job["copied_files"], 1);
  EXPECT_EQ(job["skipped_files"], 1);
  EXPECT_EQ(last["summary"]["ingested_files"], 1);
  EXPECT_EQ(last["summary"]["remaining_files"], 0);
  EXPECT_EQ(last["worker_error"], "");

  EXPECT_TRUE(fs::is_empty(sink)) << "imported files leave the Sink";
  EXPECT_EQ(read_file(first), "photo content") << "the dropped originals stay";
  std::vector<std::string> archived;
  for (const auto& entry : fs::recursive_directory_iterator(archive))
    if (entry.is_regular_file() && entry.path().parent_path().filename() != ".manifests")
      archived.push_back(read_file(entry.path()));
  std::sort(archived.begin(), archived.end());
  EXPECT_EQ(archived, (std::vector<std::string>{"photo content", "same content"})) << "the duplicate was skipped";
  EXPECT_NE(read_file(inst / "local/state/sink-worker.log").find(R"("copied_files": 1)"), std::string::npos);
}

TEST_F(StandInSink, SameNameDroppedAgainWhileWaiting) {
  const auto photo = inst.scratch("photo.jpg");
  write_file(photo, "one");
  EXPECT_EQ(answer_of("stage_sink_files", Json{{"paths", dropped({photo})}})["staged_files"],
            OrderedJson({"photo.jpg"}));
  write_file(photo, "two");
  // Dropped twice in one go it is still one file: one more copy, under the next free name.
  const auto again = answer_of("stage_sink_files", Json{{"paths", dropped({photo, photo})}});
  EXPECT_EQ(again["staged_files"], OrderedJson({"photo-2.jpg"}));
  EXPECT_EQ(again["summary"]["remaining_files"], 2);
  EXPECT_EQ(read_file(sink / "photo.jpg"), "one");
}

// The test holds the worker lock the way a running worker does: the snapshot reports a live
// worker, and a newly started one waits for it instead of processing the same files.
TEST_F(StandInSink, SecondWorkerWaitsForTheRunningOne) {
  fs::create_directories(inst / "local/state");
  UniqueFd lock(::open((inst / "local/state/sink-worker.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  ASSERT_TRUE(lock);
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  const auto photo = inst.scratch("photo.jpg");
  write_file(photo, "content");
  answer_of("stage_sink_files", Json{{"paths", dropped({photo})}});

  EXPECT_EQ(answer_of("process_sink"), nullptr);
  const auto waiting = status();
  EXPECT_EQ(waiting["worker_running"], true);
  EXPECT_EQ(waiting["summary"]["queued"], 1);
  EXPECT_TRUE(fs::exists(sink / "photo.jpg")) << "nothing is taken while the other worker runs";

  lock.reset();
  OrderedJson last;
  ASSERT_TRUE(wait_until([&] { return idle(last = status()); })) << last.dump();
  EXPECT_EQ(last["summary"]["ingested_files"], 1);
}

TEST_F(StandInSink, FailedWorkerIsReportedInTheSnapshot) {
  // An archive that cannot be created: the worker stops and says why.
  write_file(inst / "config/site.env", "LOCAL_MODE=1\nARCHIVE_ROOT=bin/veskari/archive\n");
  const auto photo = inst.scratch("photo.jpg");
  write_file(photo, "content");
  answer_of("stage_sink_files", Json{{"paths", dropped({photo})}});
  EXPECT_EQ(answer_of("process_sink"), nullptr);

  OrderedJson last;
  ASSERT_TRUE(wait_until([&] {
    last = status();
    return last.is_object() && last["worker_error"] != "" && last["worker_running"] == false;
  })) << last.dump();
  EXPECT_TRUE(last["worker_error"].get<std::string>().starts_with("The import stopped: Not a directory"))
      << last.dump();
  EXPECT_EQ(last["summary"]["queued"], 1) << "the file is still waiting";
  EXPECT_TRUE(fs::exists(sink / "photo.jpg"));
}

TEST_F(StandInSink, OpenSinkStartsXdgOpenOnTheSinkFolder) {
  // A recording stand-in on PATH takes the place of xdg-open, which would start a file manager.
  const auto bin = inst.scratch("bin");
  const auto record = inst.scratch("xdg-open.json");
  fs::create_directories(bin);
  fs::copy_file(fixtures_dir / "recording_xdg_open.py", bin / "xdg-open");
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  ScopedEnv path("PATH", bin.string());
  ScopedEnv record_env("VESKARI_XDG_OPEN_RECORD", record.string());

  EXPECT_EQ(answer_of("open_sink"), nullptr);
  ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
  EXPECT_EQ(Json::parse(read_file(record))["args"], Json({sink.string()}));
  EXPECT_TRUE(fs::is_directory(sink)) << "ensure prepared the Sink";
}

}  // namespace
}  // namespace veskari

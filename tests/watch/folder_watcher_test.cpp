// The watched folders against real inotify, real folders, a real Sink (the stand-in server
// application's script), a real import record and real child processes. Every wait is for an
// event of the watcher (or a line of a child that prints them), never a fixed time: the quiet
// period is made short so the events come soon.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "sink/sink_fixture.hpp"
#include "sink/staging.hpp"
#include "watch/folder_watcher.hpp"

extern char** environ;

namespace veskari {
namespace {

using testing::SinkInstallation;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The events a watcher sends, kept so a test can wait for the one it needs.
class Events {
 public:
  void add(const OrderedJson& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    if (event["type"] == "imported")
      for (const auto& name : event["files"]) imported_.insert(name.get<std::string>());
    arrived_.notify_all();
  }
  // Waits for an event that `match` accepts, looking at those not yet looked at, and answers
  // it; fails the test after a generous limit.
  template <class Match>
  OrderedJson wait(Match&& match, const char* what) {
    std::unique_lock lock(mutex_);
    OrderedJson found;
    const bool seen = arrived_.wait_for(lock, 60s, [&] {
      for (; next_ < events_.size(); ++next_)
        if (match(events_[next_])) {
          found = events_[next_++];
          return true;
        }
      return false;
    });
    EXPECT_TRUE(seen) << "no event: " << what;
    return found;
  }
  // The names imported so far, for a `match` of `wait` (which holds the lock).
  const std::set<std::string>& imported_while_waiting() const { return imported_; }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<OrderedJson> events_;
  std::size_t next_ = 0;
  std::set<std::string> imported_;
};

auto folder_in(const std::string& id, const std::string& state) {
  return [=](const OrderedJson& event) {
    return event["type"] == "folder" && event["folder"]["id"] == id && event["folder"]["state"] == state;
  };
}

// Waits until every name of `names` was imported.
auto imported_all(Events& events, std::set<std::string> names) {
  return [&events, names](const OrderedJson& event) {
    if (event["type"] != "imported") return false;
    const auto& got = events.imported_while_waiting();
    return std::includes(got.begin(), got.end(), names.begin(), names.end());
  };
}

class FolderWatcherTest : public ::testing::Test {
 protected:
  FolderWatcherTest() {
    installation.use_stand_in();
    fs::create_directories(watched);
    options.settings_file = installation.scratch("config/watched-folders.json");
    options.state_folder = installation.scratch("state/watched");
    options.quiet = 300ms;
    options.missing_check = 100ms;
    options.rescan_every = 300ms;
  }

  std::unique_ptr<FolderWatcher> start_watcher() {
    auto watcher = std::make_unique<FolderWatcher>(&installation.context().imports);
    watcher->set_options(options);
    watcher->set_report([this](const OrderedJson& event) { events.add(event); });
    watcher->start();
    return watcher;
  }

  // Adds `watched` and waits until its files are counted.
  std::string add(FolderWatcher& watcher) {
    auto added = watcher.add(watched, installation.folder());
    EXPECT_TRUE(added) << added.error();
    if (!added) return {};
    events.wait(folder_in(added->id, "watching"), "the new folder watched");
    return added->id;
  }

  // The Sink's files by name, with their content.
  std::map<std::string, std::string> sink() const {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(installation / "local/sink", ec))
      if (entry.is_regular_file() && !entry.path().filename().string().starts_with('.'))
        files[entry.path().filename().string()] = testing::read_file(entry.path());
    return files;
  }

  SinkInstallation installation;
  fs::path watched = installation.scratch("watched/Pictures");
  WatcherOptions options;
  Events events;
};

pid_t spawn(const std::vector<std::string>& args, int* out = nullptr) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (out) {
    if (::pipe(pipe_fds) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  }
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out) {
    ::close(pipe_fds[1]);
    *out = pipe_fds[0];
  }
  return error == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(FolderWatcherTest, CompleteFilesGoInAndWhatIsNotAFileOfTheUsersStaysOut) {
  auto watcher = start_watcher();
  const std::string id = add(*watcher);

  // A second process writes slowly, keeping the file open between its writes.
  const std::string slow = std::string(200'000, 's');
  const pid_t writer = spawn({"python3", "-c",
                              "import sys, time\n"
                              "with open(sys.argv[1], 'wb') as f:\n"
                              "    for _ in range(8):\n"
                              "        f.write(b's' * 25000); f.flush(); time.sleep(0.15)\n",
                              (watched / "slow.jpg").string()});
  ASSERT_GT(writer, 0);
  // Written beside the folder, then renamed into place; a download still under its partial
  // name; a hidden file and a link, which stay out.
  write_file(installation.scratch("outside/moved.jpg"), "moved into place");
  write_file(watched / "clip.mp4.part", "a video, downloaded");
  write_file(watched / ".hidden.jpg", "hidden");
  fs::create_symlink(installation.scratch("outside/moved.jpg"), watched / "link.jpg");
  fs::rename(installation.scratch("outside/moved.jpg"), watched / "moved.jpg");
  // A new folder, with files made at once.
  fs::create_directories(watched / "2026/trip");
  write_file(watched / "2026/trip/a.jpg", "trip a");
  write_file(watched / "2026/trip/b.jpg", "trip b");
  EXPECT_EQ(wait_for(writer), 0);

  events.wait(imported_all(events, {"slow.jpg", "moved.jpg", "a.jpg", "b.jpg"}), "the complete files");
  EXPECT_FALSE(sink().contains("clip.mp4.part")) << "a partial name waits";
  fs::rename(watched / "clip.mp4.part", watched / "clip.mp4");
  events.wait(imported_all(events, {"clip.mp4"}), "the renamed download");

  const std::map<std::string, std::string> expected = {{"slow.jpg", slow},
                                                       {"moved.jpg", "moved into place"},
                                                       {"clip.mp4", "a video, downloaded"},
                                                       {"a.jpg", "trip a"},
                                                       {"b.jpg", "trip b"}};
  EXPECT_EQ(sink(), expected) << "each once, complete, nothing hidden, no link";
  events.wait(folder_in(id, "watching"), "the folder idle again");
  const auto status = watcher->folders();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].state, "watching");
  EXPECT_TRUE(status[0].last_import_at);
}

TEST_F(FolderWatcherTest, AStartFindsWhatArrivedMeanwhileAndFilesThereBeforeAreOfferedNotTaken) {
  write_file(watched / "old1.jpg", "there before 1");
  write_file(watched / "old2.jpg", "there before 2");
  std::string id;
  {
    auto watcher = start_watcher();
    auto added = watcher->add(watched, installation.folder());
    ASSERT_TRUE(added) << added.error();
    id = added->id;
    const auto counted = events.wait(folder_in(id, "watching"), "the files counted");
    EXPECT_EQ(counted["folder"]["offer"], 2);
  }
  EXPECT_TRUE(sink().empty());
  // While the program is not running.
  write_file(watched / "new.jpg", "arrived meanwhile");
  write_file(watched / "more/new2.jpg", "arrived meanwhile too");
  auto watcher = start_watcher();
  events.wait(imported_all(events, {"new.jpg", "new2.jpg"}), "what arrived meanwhile");
  EXPECT_EQ(sink().size(), 2u);

  // A copy, never a sync: deleted from the folder, it stays in the archive.
  fs::remove(watched / "new.jpg");
  ASSERT_TRUE(watcher->import_existing(id));
  events.wait(imported_all(events, {"old1.jpg", "old2.jpg"}), "the files offered");
  const auto in_sink = sink();
  EXPECT_EQ(in_sink.size(), 4u);
  EXPECT_EQ(in_sink.at("new.jpg"), "arrived meanwhile");
  EXPECT_FALSE(watcher->import_existing("nothing-like-it"));
}

TEST_F(FolderWatcherTest, AFolderThatGoesIsPausedAndResumesWhenItIsBack) {
  auto watcher = start_watcher();
  const std::string id = add(*watcher);
  fs::remove_all(watched);
  events.wait(folder_in(id, "missing"), "the folder missing");
  const auto notice = events.wait([&](const OrderedJson& e) { return e["type"] == "notice" && e["id"] == id; },
                                  "a notice about it");
  EXPECT_NE(notice["message"].get<std::string>().find("is not there"), std::string::npos);
  EXPECT_EQ(watcher->folders().at(0).paused_by, "missing");

  fs::create_directories(watched);
  write_file(watched / "back.jpg", "back again");
  events.wait(folder_in(id, "watching"), "the folder back");
  events.wait(imported_all(events, {"back.jpg"}), "a file in the folder that came back");

  // Paused by the user: nothing goes in until it is resumed, then it does.
  ASSERT_TRUE(watcher->set_paused(id, true));
  events.wait(folder_in(id, "paused"), "paused");
  write_file(watched / "while-paused.jpg", "while paused");
  ASSERT_TRUE(watcher->set_paused(id, false));
  events.wait(imported_all(events, {"while-paused.jpg"}), "what came while paused");
}

// The entry points the power and device services use: every folder paused with a reason and
// resumed, and a tree (a card) imported once by the same rules, remembering nothing.
TEST_F(FolderWatcherTest, AllFoldersPauseTogetherAndATreeIsImportedOnce) {
  auto watcher = start_watcher();
  const std::string id = add(*watcher);
  watcher->pause_all("Paused while the computer saves power.");
  const auto paused = events.wait(folder_in(id, "paused"), "paused with the others");
  EXPECT_EQ(paused["folder"]["pausedBy"], "all");
  EXPECT_EQ(paused["folder"]["pauseReason"], "Paused while the computer saves power.");
  write_file(watched / "during.jpg", "written while all were paused");
  watcher->resume_all();
  events.wait(imported_all(events, {"during.jpg"}), "what came while all were paused");

  const fs::path card = installation.scratch("card");
  write_file(card / "DCIM/100CANON/IMG_0001.JPG", "from the card 1");
  write_file(card / "DCIM/100CANON/IMG_0002.JPG", "from the card 2");
  write_file(card / "DCIM/.thumbs/IMG_0001.JPG", "a thumbnail");
  write_file(card / "DCIM/100CANON/IMG_0003.JPG.part", "not finished");
  watcher->import_once(card, installation.folder(), "card");
  const auto finished = events.wait(
      [](const OrderedJson& e) { return e["type"] == "device" && e["state"] != "importing"; }, "the card imported");
  EXPECT_EQ(finished["state"], "finished");
  EXPECT_EQ(finished["total"], 2);
  EXPECT_EQ(finished["added"], 2);
  const auto in_sink = sink();
  EXPECT_EQ(in_sink.at("IMG_0001.JPG"), "from the card 1");
  EXPECT_EQ(in_sink.at("IMG_0002.JPG"), "from the card 2");
  EXPECT_EQ(in_sink.size(), 3u) << "nothing hidden, nothing partial";
  // Once more: the record knows them all.
  watcher->import_once(card, installation.folder(), "card");
  const auto again = events.wait(
      [](const OrderedJson& e) { return e["type"] == "device" && e["state"] != "importing"; }, "the card again");
  EXPECT_EQ(again["added"], 0);
  EXPECT_EQ(again["already"], 2);
  EXPECT_EQ(watcher->folders().size(), 1u) << "a tree imported once is not watched";

  // The history names each batch by how it came: the watched folder, or the device, by name.
  const auto answer = installation.call("import_history");
  ASSERT_TRUE(answer) << answer.error();
  std::set<std::pair<std::string, std::string>> sources;
  for (const auto& batch : Json::parse(*answer)) sources.emplace(batch["source"], batch["label"]);
  EXPECT_EQ(sources, (std::set<std::pair<std::string, std::string>>{{"watched", "Pictures"}, {"device", "card"}}));
}

// The system's limit of inotify watches is the machine's; lowering it would change every
// program's. The watcher's own cap on its watches stands in for it: both end the same way, an
// inotify_add_watch that is not made.
TEST_F(FolderWatcherTest, FoldersBeyondTheWatchLimitAreLookedThroughWithANotice) {
  options.watch_limit = 3;
  for (int i = 1; i <= 6; ++i) fs::create_directories(watched / ("d" + std::to_string(i)));
  auto watcher = start_watcher();
  auto added = watcher->add(watched, installation.folder());
  ASSERT_TRUE(added) << added.error();
  const auto notice = events.wait([](const OrderedJson& e) { return e["type"] == "notice"; }, "the limit's notice");
  EXPECT_NE(notice["message"].get<std::string>().find("limit"), std::string::npos);
  const auto watching = events.wait(folder_in(added->id, "watching"), "watched as far as it goes");
  EXPECT_TRUE(watching["folder"]["limited"]);

  std::set<std::string> names;
  for (int i = 1; i <= 6; ++i) {
    const std::string name = "in-d" + std::to_string(i) + ".jpg";
    write_file(watched / ("d" + std::to_string(i)) / name, name);
    names.insert(name);
  }
  events.wait(imported_all(events, names), "files in watched and unwatched folders alike");
  EXPECT_EQ(sink().size(), 6u);
}

TEST_F(FolderWatcherTest, AddingRefusesWhatCannotBeWatched) {
  auto watcher = start_watcher();
  const struct {
    fs::path folder;
    const char* sentence;
  } cases[] = {
      {"", "Choose a folder to watch."},
      {installation.scratch("no-such-folder"), "Could not read"},
      {installation / "local", "belongs to the Veskari installation"},
  };
  for (const auto& c : cases) {
    auto added = watcher->add(c.folder, installation.folder());
    ASSERT_FALSE(added) << c.folder;
    EXPECT_NE(added.error().find(c.sentence), std::string::npos) << added.error();
  }
  add(*watcher);
  auto again = watcher->add(watched, installation.folder());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("is watched already."), std::string::npos) << again.error();
  EXPECT_EQ(watcher->folders().size(), 1u);
}

// Killed in the middle of an automatic import, then started again: every file is in the Sink
// exactly once, and the record knows every one of them.
TEST_F(FolderWatcherTest, AKillDuringAnImportLosesNothingAndCopiesNothingTwice) {
  constexpr int count = 600;
  std::set<std::string> contents;
  for (int i = 0; i < count; ++i) {
    const std::string content = "photo number " + std::to_string(i) + std::string(200, 'x');
    write_file(watched / ("f" + std::to_string(i / 100)) / ("p" + std::to_string(i) + ".jpg"), content);
    contents.insert(content);
  }
  ASSERT_TRUE(write_watched_folders(*options.settings_file,
                                    {WatchedFolder{"killed", watched, installation.folder(), false}}));
  const fs::path record = installation.scratch("child-record");
  auto child = [&](int* out) {
    return spawn({VESKARI_WATCH_CHILD, options.settings_file->string(), options.state_folder.string(), record.string(),
                  "100"},
                 out);
  };
  auto read_line = [](FILE* from) {
    char* line = nullptr;
    std::size_t size = 0;
    const ssize_t n = ::getline(&line, &size, from);
    std::string text = n > 0 ? std::string(line, static_cast<std::size_t>(n)) : std::string();
    std::free(line);
    return text;
  };

  int out = -1;
  const pid_t first = child(&out);
  ASSERT_GT(first, 0);
  FILE* lines = ::fdopen(out, "r");
  for (;;) {
    const std::string line = read_line(lines);
    ASSERT_FALSE(line.empty()) << "the watcher ended before it imported anything";
    if (line.find("\"type\":\"imported\"") != std::string::npos && line.find("\"files\":[]") == std::string::npos) break;
  }
  ::kill(first, SIGKILL);
  wait_for(first);
  std::fclose(lines);
  const auto after_kill = sink().size();
  EXPECT_LT(after_kill, static_cast<std::size_t>(count)) << "killed too late to show anything";

  const pid_t second = child(&out);
  ASSERT_GT(second, 0);
  lines = ::fdopen(out, "r");
  while (sink().size() < static_cast<std::size_t>(count)) {
    const std::string line = read_line(lines);
    ASSERT_FALSE(line.empty()) << "the watcher ended with " << sink().size() << " files in the Sink";
  }
  // Until it has looked at everything: once it is idle again.
  for (;;) {
    const std::string line = read_line(lines);
    ASSERT_FALSE(line.empty());
    if (line.find("\"state\":\"watching\"") != std::string::npos && line.find("\"total\":0") != std::string::npos) break;
  }
  ::kill(second, SIGTERM);
  wait_for(second);
  std::fclose(lines);

  std::multiset<std::string> in_sink;
  for (const auto& [name, content] : sink()) in_sink.insert(content);
  EXPECT_EQ(in_sink, std::multiset<std::string>(contents.begin(), contents.end()));

  // The record agrees: handing every file over again copies nothing.
  ImportRecordService service;
  service.set_options({.folder = record});
  std::vector<std::expected<StagingItem, std::string>> items;
  for (const auto& entry : fs::recursive_directory_iterator(watched))
    if (entry.is_regular_file())
      items.emplace_back(StagingItem{entry.path().string(), entry.path().string(), file_identity(entry.path().string()),
                                     "changed"});
  const auto again = stage_sink_files(installation.folder().string(), items,
                                      ImportChecks{&service, false, record::Source{record::SourceKind::Folder, "again"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE((*again)["staged_files"].empty());
  EXPECT_EQ((*again)["already_in_archive"].size(), static_cast<std::size_t>(count));
}

}  // namespace
}  // namespace veskari

// The watched-folder commands through the dispatch, exactly as the page calls them, with the
// "watch" events they cause, against a real installation and real folders.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "commands/handed_over_files.hpp"
#include "sink/sink_fixture.hpp"

namespace veskari {
namespace {

using testing::SinkInstallation;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test checks a command's direct answer and then the "watch" events that report what
// followed. The constructor gives the watcher its options before connecting a handler that stores
// events in events_ under mutex_, and wait() consumes them in order of arrival. Where an effect
// comes later, a test waits for its event before it reads the list or the settings file.
class WatchCommandsTest : public ::testing::Test {
 protected:
  WatchCommandsTest() {
    installation.use_stand_in();
    fs::create_directories(folder);
    WatcherOptions options;
    options.settings_file = settings;
    options.state_folder = installation.scratch("state/watched");
    options.quiet = 200ms;
    installation.context().watched_folders.set_options(options);
    installation.context().events.connect([this](std::string_view kind, const OrderedJson& payload) {
      if (kind != "watch") return;
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
      arrived_.notify_all();
    });
  }
  // The handler captures this and uses mutex_ and events_, which are destroyed before installation
  // because they are declared after it. Disconnecting here, while every member still exists, keeps
  // a late event from reaching them.
  ~WatchCommandsTest() override { installation.context().events.disconnect(); }

  Json call(std::string_view command, Json args = Json::object()) {
    auto answer = installation.call(command, std::move(args));
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    // A refused command fails the expectation without ending the test, so null stands in for the
    // missing answer.
    return answer ? Json::parse(*answer) : Json();
  }
  std::string refusal(std::string_view command, Json args) {
    auto answer = installation.call(command, std::move(args));
    EXPECT_FALSE(answer) << command;
    return answer ? std::string() : answer.error();
  }
  // Waits for a "watch" event `match` accepts, among those not looked at yet.
  template <class Match>
  OrderedJson wait(Match&& match) {
    std::unique_lock lock(mutex_);
    OrderedJson found;
    EXPECT_TRUE(arrived_.wait_for(lock, 60s, [&] {
      // Events that do not match are passed over for good: with "counting" and "watching" stored,
      // a wait for "watching" leaves next_ at 2, and a later wait for "counting" sees only newer
      // events. Events stored before the call still count, so a quick watcher is not missed.
      for (; next_ < events_.size(); ++next_)
        if (match(events_[next_])) {
          // Stepping past the match keeps one event from satisfying two waits, as when "watching"
          // is awaited again after a resume.
          found = events_[next_++];
          return true;
        }
      return false;
    }));
    return found;
  }
  auto state_of(const std::string& id, const char* state) {
    // The type is tested first, so "folder" is looked up only in events of that type.
    return [id, state](const OrderedJson& e) {
      return e["type"] == "folder" && e["folder"]["id"] == id && e["folder"]["state"] == state;
    };
  }

  // Declared first because the initializers of folder and settings call its scratch().
  SinkInstallation installation;
  fs::path folder = installation.scratch("Pictures");
  fs::path settings = installation.scratch("config/veskari/watched-folders.json");
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<OrderedJson> events_;
  std::size_t next_ = 0;
};

TEST_F(WatchCommandsTest, APageAddsPausesResumesAndRemovesAWatchedFolder) {
  EXPECT_EQ(call("watched_folders"), (Json{{"folders", Json::array()}, {"notice", nullptr}}));
  EXPECT_NE(refusal("add_watched_folder", Json{{"folder", folder.string()}}).find("was not handed over"),
            std::string::npos);

  const auto token = handed_over_files().remember({folder.string()}, HandOver::Chooser).front();
  const Json added = call("add_watched_folder", Json{{"folder", token}});
  const std::string id = added["id"];
  EXPECT_EQ(added["state"], "counting");
  EXPECT_EQ(added["path"], fs::canonical(folder).string());
  EXPECT_EQ(added["name"], "Pictures");
  wait(state_of(id, "watching"));
  EXPECT_EQ(call("watched_folders")["folders"].size(), 1u);

  // Written only once the folder is "watching", so the file arrives as a new one and not as part
  // of the first count.
  testing::write_file(folder / "new.jpg", "a new photo");
  const auto imported = wait([](const OrderedJson& e) { return e["type"] == "imported"; });
  EXPECT_EQ(imported["files"], OrderedJson::array({"new.jpg"}));
  EXPECT_EQ(imported["id"], id);

  call("pause_watched_folder", Json{{"folderId", id}});
  wait(state_of(id, "paused"));
  const Json paused = call("watched_folders")["folders"][0];
  EXPECT_EQ(paused["pausedBy"], "user");
  // The pause must also reach the file on disk; the text searched for includes the space after the
  // colon.
  EXPECT_NE(testing::read_file(settings).find("\"paused\": true"), std::string::npos);
  call("resume_watched_folder", Json{{"folderId", id}});
  wait(state_of(id, "watching"));

  EXPECT_EQ(call("remove_watched_folder", Json{{"folderId", id}}), Json(nullptr));
  wait([&](const OrderedJson& e) { return e["type"] == "removed" && e["id"] == id; });
  EXPECT_TRUE(call("watched_folders")["folders"].empty());
  for (const char* command : {"pause_watched_folder", "resume_watched_folder", "remove_watched_folder",
                              "import_watched_existing"})
    EXPECT_EQ(refusal(command, Json{{"folderId", id}}), "This folder is not watched.") << command;
}

TEST_F(WatchCommandsTest, AListThatCannotBeReadIsAnEmptyListWithItsNotice) {
  testing::write_file(settings, "{ not json");
  const Json listed = call("watched_folders");
  EXPECT_TRUE(listed["folders"].empty());
  // Ends the test here if there is no notice, since get<std::string>() throws on null.
  ASSERT_TRUE(listed["notice"].is_string());
  EXPECT_NE(listed["notice"].get<std::string>().find("could not read its list of watched folders"), std::string::npos);
}

}  // namespace
}  // namespace veskari

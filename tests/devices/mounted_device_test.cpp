// Cameras and cards as the desktop reports them: a real ext4 image, loop-mounted under /media
// where GIO's unix volume monitor lists it (a tmpfs would not do: the monitor hides system
// file systems), laid out as a camera lays out its card; the devices service counting it
// against a real import record, offering it, importing it into a real installation's Sink
// (the stand-in server application's Sink script) and ejecting it. Needs root and loop
// devices: skipped otherwise. Every mount is undone and every image removed, pass or fail.
// The cards are mounted in a mount namespace of the test's own, so no other program on the
// machine (the window tests running beside this one, a desktop's volume monitor) sees a camera
// card come and go and offers it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <thread>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/device_service.hpp"
#include "devices/device_choices.hpp"
#include "child_process.hpp"
#include "glib_wait.hpp"
#include "sink/sink_fixture.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

bool run(const std::vector<std::string>& argv, std::string* error = nullptr) {
  std::vector<gchar*> args;
  for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  gint status = 0;
  g_autofree gchar* err = nullptr;
  const bool ran = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err,
                                &status, nullptr);
  if (error) *error = err ? err : "";
  return ran && g_spawn_check_wait_status(status, nullptr);
}

bool mounted(const fs::path& point) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, where, rest;
  while (mounts >> device >> where && std::getline(mounts, rest))
    if (where == point.string()) return true;
  return false;
}

// A photo of 100,000 bytes, different for each `n`.
std::string content_of(int n) { return numbered_content(n, 100000); }

// A card: an ext4 image made from a folder, mounted under /media/<name> until the end of the
// scope (unmounted then if still mounted, the mount point and the image removed).
class Card {
 public:
  Card(const fs::path& scratch, std::string name, const std::vector<std::pair<std::string, std::string>>& files)
      : image_(scratch / (name + ".img")), point_(fs::path("/media") / name) {
    const fs::path tree = scratch / (name + "-tree");
    for (const auto& [path, content] : files) write_file(tree / path, content);
    std::string error;
    if (!run({"mkfs.ext4", "-q", "-F", "-d", tree.string(), image_.string(), "32M"}, &error)) {
      failure_ = "mkfs.ext4: " + error;
      return;
    }
    fs::remove_all(tree);
  }
  ~Card() {
    // A service still reading it would make a plain unmount fail: detached then.
    if (mounted(point_) && !run({"umount", point_.string()})) run({"umount", "-l", point_.string()});
    std::error_code ignored;
    fs::remove(point_, ignored);
    fs::remove(image_, ignored);
  }
  // Plugs the card in; false, with the reason, where mounting is not allowed.
  bool plug_in() {
    std::error_code ignored;
    fs::create_directories(point_, ignored);
    std::string error;
    if (run({"mount", "-o", "loop", image_.string(), point_.string()}, &error)) return true;
    failure_ = "mount: " + error;
    return false;
  }
  // Pulled out: gone from the mount table at once, as a card pulled from its slot is.
  void pull_out() { run({"umount", "-l", point_.string()}); }
  const fs::path& point() const { return point_; }
  const std::string& failure() const { return failure_; }

 private:
  fs::path image_;
  fs::path point_;
  std::string failure_;
};

class MountedDevice : public ::testing::Test {
 protected:
  // Before any thread exists, so that every thread and child process shares the namespace.
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      private_mounts_failure() = std::strerror(errno);
    else
      private_mounts_failure().clear();
  }
  static std::string& private_mounts_failure() {
    static std::string failure = "not tried";
    return failure;
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a card image needs root";
    if (!private_mounts_failure().empty())
      GTEST_SKIP() << "no mount namespace of its own: " << private_mounts_failure();
    g_autofree gchar* mkfs = g_find_program_in_path("mkfs.ext4");
    if (!mkfs) GTEST_SKIP() << "mkfs.ext4 is not installed";
    inst.use_stand_in();
  }
  void TearDown() override { inst.context().devices.stop(); }

  // The card `name`, plugged in; the test is skipped where the machine allows no mounts.
  std::unique_ptr<Card> card(const std::string& label, const std::vector<std::pair<std::string, std::string>>& files) {
    this->name = label + "-" + std::to_string(::getpid());
    auto made = std::make_unique<Card>(inst.scratch(""), this->name, files);
    if (!made->failure().empty() || !made->plug_in()) {
      skipped = made->failure();
      return nullptr;
    }
    return made;
  }

  void start() {
    start_device_service(inst.context());
    DeviceImports::Hooks hooks;  // as start_device_service's, with the test's installation and ears
    hooks.installation = [this] { return std::optional<std::string>(inst.folder().string()); };
    hooks.changed = [this](const OrderedJson& state) {
      std::lock_guard lock(mutex);
      last = Json::parse(state.dump());
      if (on_change) on_change(last);
      g_main_context_wakeup(nullptr);  // told from the service's thread too: spin_until looks again
    };
    hooks.counted = [this](const std::string& device, std::optional<std::size_t> files) {
      std::lock_guard lock(mutex);
      counts.emplace_back(device, files);
      g_main_context_wakeup(nullptr);
    };
    inst.context().devices.stop();
    inst.context().devices.start(std::move(hooks));
  }
  Json state() {
    std::lock_guard lock(mutex);
    return last;
  }
  // This test's card only: other camera devices may be plugged into the machine.
  Json offers() {
    Json mine = Json::array();
    for (const auto& offer : state().value("offers", Json::array()))
      if (offer["name"] == name) mine.push_back(offer);
    return mine;
  }
  bool seen_by_service() {
    const Json cameras = state().value("plugged", Json::array());
    return std::find(cameras.begin(), cameras.end(), Json(name)) != cameras.end();
  }
  std::vector<std::optional<std::size_t>> counted() {
    std::lock_guard lock(mutex);
    std::vector<std::optional<std::size_t>> mine;
    for (const auto& [device, files] : counts)
      if (device.starts_with("name:" + name + ":")) mine.push_back(files);
    return mine;
  }
  // Out, and gone for the service too, so that plugging it in again is news.
  void pull_out(Card& card) {
    card.pull_out();
    ASSERT_TRUE(spin_until([&] { return !seen_by_service(); }));
  }
  std::vector<std::string> sink_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(inst / "local/sink"))
      if (!entry.path().filename().string().starts_with(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  // The unix monitor alone: what the kernel's mount table says, with no desktop daemon between.
  ScopedEnv monitor{"GIO_USE_VOLUME_MONITOR", "unix"};
  SinkInstallation inst;
  std::string skipped;
  std::string name;  // the card's, as the volume monitor names it
  std::mutex mutex;
  Json last = Json::object();
  std::function<void(const Json&)> on_change;  // called with the mutex held
  std::vector<std::pair<std::string, std::optional<std::size_t>>> counts;
};

TEST_F(MountedDevice, ACardIsOfferedWithOnlyItsNewFilesImportedAndEjected) {
  // One photo is in the queue already, staged from elsewhere.
  const auto earlier = inst.scratch("earlier/IMG_0001.JPG");
  write_file(earlier, content_of(1));
  ASSERT_TRUE(inst.call("stage_sink_files", Json{{"paths", handed_over_files().remember({earlier.string()},
                                                                                         HandOver::Drop)}}));
  auto plugged = card("CARD", {{"DCIM/100CAM/IMG_0001.JPG", content_of(1)},
                               {"DCIM/100CAM/IMG_0002.JPG", content_of(2)},
                               {"DCIM/100CAM/.hidden", content_of(9)},
                               {"PRIVATE/M4ROOT/CLIP/C0001.MP4", content_of(3)},
                               {"Notes/readme.txt", content_of(4)}});
  if (!plugged) GTEST_SKIP() << skipped;
  start();
  ASSERT_TRUE(spin_until([&] { return offers().size() == 1; }, std::chrono::seconds(10)))
      << state().dump();
  const Json offer = offers()[0];
  EXPECT_EQ(offer["name"], plugged->point().filename().string());
  EXPECT_EQ(offer["newFiles"], 2);  // the queued photo, the hidden file and the notes do not count
  EXPECT_EQ(offer["installation"], inst.folder().string());
  EXPECT_TRUE(offer["device"].get<std::string>().starts_with("name:" + offer["name"].get<std::string>() + ":size:"));

  ASSERT_TRUE(inst.call("import_device_then_eject", Json{{"instancePath", ""}, {"device", offer["device"]}}));
  ASSERT_TRUE(spin_until([&] { return state()["finished"].is_object() && state()["finished"]["ejected"] == true; }))
      << state().dump();
  const Json finished = state()["finished"];
  EXPECT_EQ(finished["imported"], 2);
  EXPECT_EQ(finished["already"], 1);
  EXPECT_EQ(finished["cutShort"], false);
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"C0001.MP4", "IMG_0001.JPG", "IMG_0002.JPG"}));
  EXPECT_EQ(read_file(inst / "local/sink/IMG_0002.JPG"), content_of(2));
  EXPECT_FALSE(mounted(plugged->point()));
  EXPECT_EQ(offers(), Json::array());
  ASSERT_TRUE(spin_until([&] { return !seen_by_service(); }));

  // Plugged in again: nothing is new, so nothing is offered.
  ASSERT_TRUE(plugged->plug_in());
  ASSERT_TRUE(spin_until([&] { return counted().size() == 2; }));
  EXPECT_EQ(counted()[1], 0u);
  EXPECT_EQ(offers(), Json::array());
}

TEST_F(MountedDevice, WhatTheUserChoseForADeviceIsDoneTheNextTime) {
  auto plugged = card("CAM", {{"DCIM/100CAM/IMG_0001.JPG", content_of(11)}});
  if (!plugged) GTEST_SKIP() << skipped;
  start();
  ASSERT_TRUE(spin_until([&] { return offers().size() == 1; }));
  const std::string device = offers()[0]["device"];

  // Never ask: the offer goes, and the device is not even counted the next time.
  ASSERT_TRUE(inst.call("remember_device", Json{{"device", device}, {"choice", "never"}}));
  EXPECT_EQ(offers(), Json::array());
  EXPECT_EQ(device_choice(device), DeviceChoice::Never);
  pull_out(*plugged);
  ASSERT_TRUE(plugged->plug_in());
  ASSERT_TRUE(spin_until([&] { return counted().size() == 2; }));
  EXPECT_EQ(counted()[1], std::nullopt);

  // Always import: imported as it comes, with no offer.
  ASSERT_TRUE(inst.call("remember_device", Json{{"device", device}, {"choice", "always"}}));
  pull_out(*plugged);
  ASSERT_TRUE(plugged->plug_in());
  ASSERT_TRUE(spin_until([&] { return state()["finished"].is_object(); })) << state().dump();
  EXPECT_EQ(state()["finished"]["imported"], 1);
  EXPECT_EQ(offers(), Json::array());
  EXPECT_EQ(sink_names(), std::vector<std::string>{"IMG_0001.JPG"});
  EXPECT_TRUE(mounted(plugged->point()));  // only "Eject when done" ejects
}

TEST_F(MountedDevice, ACardPulledOutDuringItsImportKeepsWhatWasCopiedAndOffersTheRestAgain) {
  auto plugged = card("PULLED", {{"DCIM/100CAM/IMG_0001.JPG", content_of(21)},
                                 {"DCIM/100CAM/IMG_0002.JPG", content_of(22)},
                                 {"PRIVATE/M4ROOT/CLIP/C0001.MP4", content_of(23)},
                                 {"PRIVATE/M4ROOT/CLIP/C0002.MP4", content_of(24)}});
  if (!plugged) GTEST_SKIP() << skipped;
  start();
  ASSERT_TRUE(spin_until([&] { return offers().size() == 1; }));
  const std::string device = offers()[0]["device"];

  // The card is pulled out as the import reaches its video folder, the photos copied: the
  // import waits (on its own thread) until the service has heard of the removal.
  std::condition_variable heard;
  bool pulled = false;
  bool removal_told = false;
  const auto main_thread = std::this_thread::get_id();
  on_change = [&](const Json& now) {
    if (std::this_thread::get_id() == main_thread) {
      // The only change the main loop makes after the pull is the removal it heard of.
      if (pulled) {
        removal_told = true;
        heard.notify_all();
      }
      return;
    }
    if (!pulled && now["importing"].is_object() && now["importing"]["files"] == 2) {
      pulled = true;
      plugged->pull_out();
      // On the import's thread, with the mutex held: wait for the main loop's word.
      std::unique_lock<std::mutex> lock(mutex, std::adopt_lock);
      heard.wait_for(lock, std::chrono::seconds(60), [&] { return removal_told; });
      lock.release();
    }
  };
  ASSERT_TRUE(inst.call("import_device", Json{{"instancePath", inst.folder().string()}, {"device", device}}));
  ASSERT_TRUE(spin_until([&] { return state()["finished"].is_object(); })) << state().dump();
  EXPECT_EQ(state()["finished"]["cutShort"], true);
  EXPECT_EQ(state()["finished"]["imported"], 2);
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));

  // Back in: the two videos are what is new.
  ASSERT_TRUE(spin_until([&] { return !seen_by_service(); }));
  ASSERT_TRUE(plugged->plug_in());
  ASSERT_TRUE(spin_until([&] { return offers().size() == 1; }));
  EXPECT_EQ(offers()[0]["newFiles"], 2);
}

}  // namespace
}  // namespace veskari

namespace veskari {
namespace {

// The power saver as GLib's monitor reads it, stood in on a private system bus (the real
// daemon needs the machine's own): run as a ctest entry of its own, since the process's system
// bus is chosen once.
class HeldDeviceImport : public MountedDevice {};

bool own_process() {
  const auto* test = ::testing::UnitTest::GetInstance();
  return test->test_to_run_count() == test->current_test_suite()->test_to_run_count();
}

TEST_F(HeldDeviceImport, AnAlwaysImportedCardWaitsForThePowerSaverUntilImportNow) {
  // The ctest entry held_device_import_test runs it alone.
  if (!own_process()) GTEST_SKIP() << "runs in a process of its own (held_device_import_test)";
  PrivateSystemBus bus;
  if (!bus.started()) GTEST_SKIP() << "dbus-daemon is not installed";
  ScopedEnv system_bus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()};
  auto system = bus.connect();
  ASSERT_TRUE(system);
  Child service({"/usr/bin/python3", VESKARI_POWER_STAND_IN, bus.address(), "power-saver"});
  ASSERT_EQ(service.line(), "ready");

  auto plugged = card("HELD", {{"DCIM/100CAM/IMG_0001.JPG", content_of(31)}});
  if (!plugged) GTEST_SKIP() << skipped;
  // A watched folder: its imports are automatic too, and wait at the same gate.
  auto& watcher = inst.context().watched_folders;
  WatcherOptions options;
  options.settings_file = inst.scratch("watched-folders.json");
  options.state_folder = inst.scratch("watched");
  watcher.set_options(options);
  watcher.start();
  const fs::path watched = inst.scratch("Watched");
  fs::create_directories(watched);
  ASSERT_TRUE(watcher.add(watched, inst.folder()));
  auto paused_by = [&]() -> std::optional<std::string> {
    watcher.wait_for_requests();
    const auto folders = watcher.folders();
    return folders.empty() ? std::nullopt : folders.front().paused_by;
  };
  start();
  ASSERT_TRUE(spin_until([&] { return offers().size() == 1; })) << state().dump();
  ASSERT_TRUE(spin_until([&] { return state()["holding"] == true; })) << state().dump();
  const std::string device = offers()[0]["device"];
  EXPECT_EQ(paused_by(), "all");

  // "Always import", then plugged in again: the import is automatic, so it waits.
  ASSERT_TRUE(inst.call("remember_device", Json{{"device", device}, {"choice", "always"}}));
  pull_out(*plugged);
  ASSERT_TRUE(plugged->plug_in());
  ASSERT_TRUE(spin_until([&] { return state()["waiting"] == Json::array({name}); })) << state().dump();
  EXPECT_TRUE(state()["finished"].is_null());
  EXPECT_EQ(offers(), Json::array());

  // A manual import does not wait: the user's word, not the battery's. "Import now" lets the
  // automatic one go.
  ASSERT_TRUE(inst.call("import_now"));
  ASSERT_TRUE(spin_until([&] { return state()["finished"].is_object(); })) << state().dump();
  EXPECT_EQ(state()["finished"]["imported"], 1);
  EXPECT_EQ(state()["waiting"], Json::array());
  EXPECT_EQ(state()["powerSaver"], true);
  EXPECT_EQ(state()["holding"], false);
  EXPECT_EQ(sink_names(), std::vector<std::string>{"IMG_0001.JPG"});
  EXPECT_EQ(paused_by(), std::nullopt);
}

}  // namespace
}  // namespace veskari

// The per-device choices file and the camera layout, on real folders: a temporary
// configuration folder (XDG_CONFIG_HOME) and device roots laid out as cameras lay them out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/camera_media.hpp"
#include "devices/device_choices.hpp"
#include "devices/volume_watch.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Checks that a choice stored for a device is read back from the JSON file, that a volume gets a
// stable identity string, and that camera folders are recognised by their layout. The fixture
// points XDG_CONFIG_HOME at a new temporary folder for each test, so a test starts with no choices
// file. `config` must stay the first member, since `xdg` and `file` are both initialised from its
// path. The identity tests pin the same "uuid:" and "name:...:size:..." forms that the choice
// tests use as keys.
class DeviceChoices : public ::testing::Test {
 protected:
  TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  fs::path file = config.path() / "veskari/devices.json";
};

TEST_F(DeviceChoices, AChoiceIsRememberedPerDeviceAndAskForgetsIt) {
  // No file exists yet, and that reads as Ask.
  EXPECT_EQ(device_choice("uuid:A"), DeviceChoice::Ask);
  ASSERT_TRUE(remember_device_choice("uuid:A", DeviceChoice::Always));
  ASSERT_TRUE(remember_device_choice("name:Card:size:1024", DeviceChoice::Never));
  EXPECT_EQ(device_choice("uuid:A"), DeviceChoice::Always);
  EXPECT_EQ(device_choice("name:Card:size:1024"), DeviceChoice::Never);
  EXPECT_EQ(device_choice("name:Card:size:2048"), DeviceChoice::Ask);  // another card of that name

  ASSERT_TRUE(remember_device_choice("uuid:A", DeviceChoice::Ask));
  EXPECT_EQ(device_choice("uuid:A"), DeviceChoice::Ask);
  // Forgetting one device must leave the other's entry in place.
  EXPECT_EQ(device_choice("name:Card:size:1024"), DeviceChoice::Never);
  // Looks at the raw text because a stored "ask" entry would read back as Ask too.
  EXPECT_FALSE(read_file(file).contains("uuid:A"));
}

TEST_F(DeviceChoices, AFileThatIsNotOursCountsAsNoChoiceAndTheNextChoiceReplacesIt) {
  struct Case {
    const char* what;
    std::string content;
  };
  // The last case is valid JSON after 307,200 spaces, which a parser would skip, so only a limit
  // on size can turn its "always" into Ask.
  const std::vector<Case> cases = {
      {"not JSON", "always"},
      {"a list", "[\"uuid:A\"]"},
      {"devices not an object", R"({"devices": ["uuid:A"]})"},
      {"a choice that is not a word of ours", R"({"devices": {"uuid:A": "sometimes"}})"},
      {"a choice that is not a string", R"({"devices": {"uuid:A": 1}})"},
      {"too large", std::string(300 * 1024, ' ') + R"({"devices": {"uuid:A": "always"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, c.content);
    EXPECT_EQ(device_choice("uuid:A"), DeviceChoice::Ask);
    // Saving has to succeed over the bad content; the next turn overwrites the result with its own
    // case.
    ASSERT_TRUE(remember_device_choice("uuid:B", DeviceChoice::Never));
    EXPECT_EQ(device_choice("uuid:B"), DeviceChoice::Never);
  }
}

TEST_F(DeviceChoices, AFifoInThePlaceOfTheFileIsNeverWaitedOn) {
  // mkfifo does not create missing parent folders.
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(device_choice("uuid:A"), DeviceChoice::Ask);  // would hang if opened for reading
}

TEST(DeviceIdentity, TheUuidWinsElseTheNameAndTheSize) {
  EXPECT_EQ(volume_identity({"/media/u/CARD", "CARD", "1234-ABCD"}, 1024), "uuid:1234-ABCD");
  EXPECT_EQ(volume_identity({"/media/u/CARD", "CARD", ""}, 1024), "name:CARD:size:1024");
  // The same card under another mount point is the same device.
  EXPECT_EQ(volume_identity({"/run/media/u/CARD1", "CARD", ""}, 1024), "name:CARD:size:1024");
}

TEST(CameraLayout, TheCameraFoldersAreFoundWithoutFollowingALink) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // made below the root
    std::vector<std::string> links;    // made as links to a real folder elsewhere
    std::vector<std::string> found;
  };
  // PRIVATE alone is no sign of a camera, as the plain stick shows. The order of `found` matters,
  // because whole vectors are compared.
  const std::vector<Case> cases = {
      {"a card with photos", {"DCIM/100CANON"}, {}, {"DCIM"}},
      {"a camcorder", {"PRIVATE/AVCHD/BDMV"}, {}, {"PRIVATE/AVCHD"}},
      {"an older camcorder", {"MP_ROOT/100ANV01"}, {}, {"MP_ROOT"}},
      {"a video camera", {"PRIVATE/M4ROOT/CLIP"}, {}, {"PRIVATE/M4ROOT"}},
      {"photos and video", {"DCIM", "PRIVATE/M4ROOT"}, {}, {"DCIM", "PRIVATE/M4ROOT"}},
      {"a plain stick", {"Documents", "PRIVATE"}, {}, {}},
      {"a link named DCIM", {}, {"DCIM"}, {}},
      {"a link on the way", {}, {"PRIVATE"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    TempDir elsewhere;
    // With these two folders, a PRIVATE link would lead to a real PRIVATE/AVCHD and
    // PRIVATE/M4ROOT, so an empty result proves the link was not followed.
    fs::create_directories(elsewhere.path() / "AVCHD");
    fs::create_directories(elsewhere.path() / "M4ROOT");
    for (const auto& folder : c.folders) fs::create_directories(root.path() / folder);
    for (const auto& link : c.links) fs::create_directory_symlink(elsewhere.path(), root.path() / link);
    // Present in every case, so a match on the mere prefix "DCIM" would show up.
    write_file(root.path() / "DCIM.txt", "not a folder");
    EXPECT_EQ(camera_folders_at(root.path()), c.found);
  }
}

}  // namespace
}  // namespace veskari

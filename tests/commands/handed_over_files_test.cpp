/*
 * Exercises the store that swaps files handed to the program for tokens and gives a file back when
 * its token is redeemed. remember() takes bare paths and hand_out() takes files that already carry
 * an identity; both answer with tokens in the order of their input. redeem() then turns a token
 * into the file and the way it came. One test follows that round trip, the other fills a store to
 * its limit.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/handed_over_files.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using testing::TempDir;

TEST(HandedOverFiles, TokensLeadBackToTheFileAndHowItCame) {
  TempDir dir;
  // The lone Latin-1 byte is not valid UTF-8, so the path must survive the round trip as raw
  // bytes.
  const auto photo = (dir / "caf\xe9.jpg").string();
  std::ofstream(photo) << "jpeg";
  HandedOverFiles store;
  const auto dropped = store.remember({photo, photo, (dir / "missing.jpg").string()}, HandOver::Drop);
  // The identity {1, 2} is made up and has to come back as given, not be read from the disk.
  const auto chosen = store.hand_out({{"/chosen.jpg", FileIdentity{1, 2}}}, HandOver::Chooser);
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_NE(dropped[0], dropped[1]) << "a token per hand-over, even of the same path";

  const struct {
    std::string token;
    std::string path;
    std::optional<FileIdentity> identity;
    HandOver how;
  } cases[] = {
      {dropped[0], photo, file_identity(photo), HandOver::Drop},
      {dropped[1], photo, file_identity(photo), HandOver::Drop},
      {dropped[2], (dir / "missing.jpg").string(), std::nullopt, HandOver::Drop},
      {chosen[0], "/chosen.jpg", FileIdentity{1, 2}, HandOver::Chooser},
  };
  for (const auto& c : cases) {
    const auto redeemed = store.redeem(c.token);
    ASSERT_TRUE(redeemed) << c.token;
    EXPECT_EQ(redeemed->file.path, c.path);
    EXPECT_EQ(redeemed->file.identity, c.identity) << c.path;
    EXPECT_EQ(redeemed->how, c.how) << c.path;
  }
  // A path the store has remembered is still no token for itself.
  for (const std::string& stranger : {photo, std::string("veskari-drop:") + std::string(32, '0'), std::string()})
    EXPECT_FALSE(store.redeem(stranger)) << stranger;
  EXPECT_FALSE(handed_over_files().redeem(dropped[0])) << "each store knows only its own tokens";
}

// A full store makes room by forgetting its oldest token: the newest is the one the page is
// about to send.
TEST(HandedOverFiles, AFullStoreForgetsTheOldestFirst) {
  HandedOverFiles store;
  std::vector<HandedOverFile> files;
  // Exactly as many files as the store keeps: both ends can still be redeemed, so the next
  // hand-over is the first to push one out.
  for (std::size_t i = 0; i < HandedOverFiles::kept; ++i) files.push_back({"/" + std::to_string(i), std::nullopt});
  const auto full = store.hand_out(files, HandOver::Drop);
  ASSERT_TRUE(store.redeem(full.front()));
  ASSERT_TRUE(store.redeem(full.back()));

  const auto newest = store.hand_out({{"/newest", std::nullopt}}, HandOver::Drop);
  EXPECT_FALSE(store.redeem(full[0])) << "the oldest is forgotten";
  ASSERT_TRUE(store.redeem(newest[0])) << "the newest is kept";
  EXPECT_EQ(store.redeem(newest[0])->file.path, "/newest");
  EXPECT_TRUE(store.redeem(full[1]));
  EXPECT_TRUE(store.redeem(full.back()));
}

}  // namespace
}  // namespace veskari

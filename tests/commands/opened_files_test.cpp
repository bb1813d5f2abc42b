#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "commands/handed_over_files.hpp"
#include "commands/opened_files.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using testing::TempDir;

TEST(FilesFromArguments, EveryArgumentIsAFileExceptAStrayOption) {
  TempDir dir;
  const std::string folder = dir.path().string();
  std::ofstream(dir / "-dash.jpg") << "x";
  const struct {
    std::string argument;
    std::vector<std::string> expected;
  } cases[] = {
      {"photo.jpg", {folder + "/photo.jpg"}},
      {"/elsewhere/photo.jpg", {"/elsewhere/photo.jpg"}},
      {"sub/../photo.jpg", {folder + "/sub/../photo.jpg"}},  // as given, never made canonical
      {"caf\xe9.jpg", {folder + "/caf\xe9.jpg"}},            // Latin-1 bytes stay bytes
      {"missing.jpg", {folder + "/missing.jpg"}},            // staging says it is missing
      {"-dash.jpg", {folder + "/-dash.jpg"}},                // a file, though it looks like an option
      {"--help", {}},
      {"-", {}},
      {"--", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> one{c.argument};
    EXPECT_EQ(files_from_arguments(one, folder), c.expected) << c.argument;
    EXPECT_EQ(files_from_arguments(one, folder + "/"), c.expected) << c.argument << " (folder ending in /)";
  }
}

TEST(TakeOpenedFiles, HandsOverInOrderInSlicesWhoseTokensLeadToTheExactBytes) {
  AppContext context;
  std::vector<std::string> first, second;
  for (int i = 0; i < 700; ++i) first.push_back("/first/" + std::to_string(i) + "-\xe9t\xe9.jpg");
  for (int i = 0; i < 400; ++i) second.push_back("/second/" + std::to_string(i) + ".jpg");
  context.opened_files.add(first);
  context.opened_files.add(second);
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());

  std::vector<std::string> handed;
  for (std::size_t expected : {OpenedFiles::slice, OpenedFiles::slice, all.size() - 2 * OpenedFiles::slice}) {
    auto answer = dispatch("take_opened_files", Json::object(), context);
    ASSERT_TRUE(answer) << answer.error();
    const auto slice = Json::parse(*answer);
    ASSERT_EQ(slice["paths"].size(), expected);
    ASSERT_EQ(slice["tokens"].size(), expected);
    for (std::size_t i = 0; i < expected; ++i) {
      const auto redeemed = handed_over_files().redeem(slice["tokens"][i].get<std::string>());
      ASSERT_TRUE(redeemed);
      EXPECT_EQ(redeemed->how, HandOver::OpenWith);
      // The page reads the path with U+FFFD for the odd bytes; the token gives them back.
      EXPECT_EQ(slice["paths"][i].get<std::string>().find('\xe9'), std::string::npos);
      handed.push_back(redeemed->file.path);
    }
  }
  EXPECT_EQ(handed, all);
  auto empty = dispatch("take_opened_files", Json::object(), context);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, R"({"paths":[],"tokens":[]})");
}

// A launch's files are bound to what their paths named when the launch came, not when the
// page took them: a file put in their place while they waited is not the one handed over.
TEST(TakeOpenedFiles, FilesAreBoundWhenTheLaunchComes) {
  TempDir dir;
  const auto photo = (dir / "photo.jpg").string();
  std::ofstream(photo) << "the photo";
  std::ofstream(dir / "other.jpg") << "another file";
  const auto at_launch = file_identity(photo);
  ASSERT_TRUE(at_launch);
  AppContext context;
  context.opened_files.add({photo, (dir / "missing.jpg").string()});
  std::filesystem::rename(dir / "photo.jpg", dir / "kept.jpg");  // kept, so its inode is not reused
  std::filesystem::rename(dir / "other.jpg", photo);

  auto answer = dispatch("take_opened_files", Json::object(), context);
  ASSERT_TRUE(answer) << answer.error();
  const auto tokens = Json::parse(*answer)["tokens"];
  ASSERT_EQ(tokens.size(), 2u);
  const auto first = handed_over_files().redeem(tokens[0].get<std::string>());
  const auto second = handed_over_files().redeem(tokens[1].get<std::string>());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->file.identity, at_launch);
  EXPECT_NE(first->file.identity, file_identity(photo));
  EXPECT_EQ(second->file.identity, std::nullopt) << "nothing was there";
}

}  // namespace
}  // namespace veskari

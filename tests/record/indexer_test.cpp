// Indexing real folders: what a walk stores and leaves out (hidden names, links, other kinds
// of files), lookups that find indexed files and read their ends and take their full hash only
// when needed, a
// second walk that reads only what changed and forgets what is gone, and cancelling.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "record/indexer.hpp"
#include "record_fixture.hpp"

namespace veskari::record {
namespace {

using testing::random_content;
using testing::RecordHome;
namespace fs = std::filesystem;

struct Index : ::testing::Test {
  RecordHome home;
  std::unique_ptr<ImportRecord> record = home.open();
  InstallationId installation = record->installation(home.instance, home.state).value();

  IndexResult walk(const fs::path& root, Place place = Place::Archive) {
    Cancellation cancel;
    auto result = index_folder(*record, installation, place, root, cancel);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : IndexResult{};
  }

  std::optional<Known> lookup(const fs::path& path) {
    const auto file = RecordHome::opened(path);
    auto known = record->known(installation, file.key, file.fd.get());
    EXPECT_TRUE(known) << known.error();
    return known ? *known : std::nullopt;
  }
};

TEST_F(Index, AWalkStoresRegularFilesBelowTheFolderAndNothingElse) {
  const auto photo = random_content(300000, 1);
  home.put(home.archive / "2019/June/photo.jpg", photo);
  home.put(home.archive / "note.txt", "note");
  const auto hidden = random_content(1000, 2), in_hidden = random_content(1001, 3), linked = random_content(1002, 4);
  home.put(home.archive / ".thumb.jpg", hidden);
  home.put(home.archive / ".cache/c.jpg", in_hidden);
  home.put(home.temp / "outside.jpg", linked);
  fs::create_symlink(home.temp / "outside.jpg", home.archive / "link.jpg");
  fs::create_directory_symlink(home.temp.path(), home.archive / "linked-folder");
  ASSERT_EQ(::mkfifo((home.archive / "pipe").c_str(), 0600), 0);

  const auto result = walk(home.archive);
  EXPECT_EQ(result.files, 2u);
  EXPECT_EQ(result.hashed, 2u);
  EXPECT_FALSE(result.cancelled);

  const auto known = lookup(home.put(home.temp / "dropped.jpg", photo));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->place, Place::Archive);
  EXPECT_EQ(known->name, "2019/June/photo.jpg");
  for (const auto* content : {&hidden, &in_hidden, &linked})
    EXPECT_EQ(lookup(home.put(home.temp / "candidate", *content)), std::nullopt);
}

TEST_F(Index, TheSinkIsIndexedAsAPlaceOfItsOwn) {
  const auto queued = random_content(5000, 5);
  home.put(home.sink / "queued.jpg", queued);
  home.put(home.sink / ".veskari-incoming-half.jpg", random_content(5000, 6));
  walk(home.sink, Place::Sink);
  const auto known = lookup(home.put(home.temp / "again.jpg", queued));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->place, Place::Sink);
  EXPECT_EQ(known->name, "queued.jpg");
}

TEST_F(Index, AnIndexedFileIsMatchedOnItsWholeContentTakenWhenFirstNeeded) {
  const auto content = random_content(400000, 7);
  const auto indexed = home.put(home.archive / "big.raw", content);
  walk(home.archive);
  auto edited = content;
  edited[123456] = static_cast<char>(edited[123456] ^ 1);
  EXPECT_EQ(lookup(home.put(home.temp / "edited.raw", edited)), std::nullopt);
  // The indexed file's full hash was taken for that lookup and kept: changed behind the
  // index's back (same size and ends), the stored hash still answers for what was indexed.
  home.put(indexed, edited);
  EXPECT_EQ(lookup(home.put(home.temp / "edited.raw", edited)), std::nullopt);
  const auto same = lookup(home.put(home.temp / "same.raw", content));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->name, "big.raw");
}

// A walk stores what it sees without reading a byte; an indexed file's ends are read once a file
// of its size is looked up, and kept, so it answers for what it held even once it is gone.
TEST_F(Index, AWalkReadsNothingAndAnIndexedFileIsReadOnceAFileOfItsSizeIsLookedUp) {
  const auto content = random_content(5000, 31);
  home.put(home.archive / "a.jpg", content);
  home.put(home.archive / "b.jpg", random_content(7000, 32));
  EXPECT_EQ(walk(home.archive).hashed, 2u);
  auto unread = [&] {
    sqlite3* raw = nullptr;
    sqlite3_open_v2((home.data / record_file_name).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "SELECT group_concat(path) FROM indexed WHERE partial IS NULL", -1, &statement, nullptr);
    std::string paths;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
      paths = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return paths;
  };
  EXPECT_EQ(unread(), "a.jpg,b.jpg");
  // Another content of a.jpg's size: a.jpg is read for it, and is no match.
  EXPECT_EQ(lookup(home.put(home.temp / "other.jpg", random_content(5000, 33))), std::nullopt);
  EXPECT_EQ(unread(), "b.jpg");
  fs::remove(home.archive / "a.jpg");
  const auto found = lookup(home.put(home.temp / "same.jpg", content));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, Place::Archive);
  EXPECT_EQ(found->name, "a.jpg");
  // An indexed file gone before it was read matches nothing.
  const auto b = veskari::testing::read_file(home.archive / "b.jpg");
  fs::remove(home.archive / "b.jpg");
  EXPECT_EQ(lookup(home.put(home.temp / "b-again.jpg", b)), std::nullopt);
}

TEST_F(Index, ASecondWalkReadsOnlyWhatChangedAndForgetsWhatIsGone) {
  for (int i = 0; i < 20; ++i) home.put(home.archive / ("f" + std::to_string(i)), random_content(100, i));
  EXPECT_EQ(walk(home.archive).hashed, 20u);

  const auto second = walk(home.archive);
  EXPECT_EQ(std::tuple(second.files, second.hashed, second.unchanged, second.forgotten),
            std::tuple(20u, 0u, 20u, 0u));

  const auto replaced = random_content(100, 99);
  home.put(home.archive / "f3", replaced);  // same size, new mtime
  fs::remove(home.archive / "f4");
  const auto third = walk(home.archive);
  EXPECT_EQ(std::tuple(third.files, third.hashed, third.unchanged, third.forgotten), std::tuple(19u, 1u, 18u, 1u));
  EXPECT_TRUE(lookup(home.put(home.temp / "c", replaced)));
  EXPECT_EQ(lookup(home.put(home.temp / "c", random_content(100, 4))), std::nullopt);
}

TEST_F(Index, ACancelledWalkStopsAndForgetsNothing) {
  for (int i = 0; i < 5; ++i) home.put(home.archive / ("f" + std::to_string(i)), random_content(100, i));
  walk(home.archive);
  Cancellation cancel;
  cancel.cancel();
  fs::remove(home.archive / "f0");
  const auto result = index_folder(*record, installation, Place::Archive, home.archive, cancel);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(result->files, 0u);
  EXPECT_EQ(result->forgotten, 0u);
  // Still indexed as it was: once its content is back, a lookup finds it without a new walk.
  home.put(home.archive / "f0", random_content(100, 0));
  EXPECT_TRUE(lookup(home.put(home.temp / "c", random_content(100, 0))));
}

TEST_F(Index, AFolderThatCannotBeReadIsNamed) {
  Cancellation cancel;
  const auto result = index_folder(*record, installation, Place::Archive, home.temp / "missing", cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not read " + (home.temp / "missing").string() + ": " +
                                "No such file or directory (os error 2)");
}

TEST(Priority, TheIndexingThreadLowersItselfAlone) {
  int before = 0, inside = 0, after_thread = 0;
  before = ::getpriority(PRIO_PROCESS, 0);
  std::thread([&] {
    lower_thread_priority();
    inside = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  }).join();
  after_thread = ::getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(inside, 19);
  EXPECT_EQ(after_thread, before);
}

}  // namespace
}  // namespace veskari::record

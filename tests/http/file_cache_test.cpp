// The files a served folder remembers: answered from memory or from a kept descriptor only
// while the path names the same unchanged file, with real files, links and connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "http/answer.hpp"
#include "http/file_cache.hpp"
#include "http/http_client.hpp"
#include "http/responder.hpp"
#include "http/server_slots.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::string_view octets = "application/octet-stream";
constexpr ServerTexts cache_texts{"Could not start the file server: {error}",
                                  "Could not read the file server address: {error}", "cache-test"};

// Test files are written just now, so the cache is told to trust a file at once; whether a
// file has settled is tested on its own below.
constexpr FileCacheLimits at_once{.settle = std::chrono::milliseconds(0)};

// Sets the modification time to `seconds` after the epoch, so two versions of a file
// written within one tick of the clock still differ in it.
void set_modified(const fs::path& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes `content` to a new file beside `path` and renames it over `path`: a new inode.
void replace_file(const fs::path& path, std::string_view content) {
  const fs::path fresh = path.string() + ".new";
  write_file(fresh, content);
  fs::rename(fresh, path);
}

std::string body_of(const Answer& answer) {
  std::string body = answer.bytes.substr(answer.bytes.find("\r\n\r\n") + 4);
  if (answer.file) {
    std::string rest(static_cast<std::size_t>(answer.length), '\0');
    EXPECT_EQ(::pread(answer.file->get(), rest.data(), rest.size(), static_cast<off_t>(answer.offset)),
              static_cast<ssize_t>(rest.size()));
    body += rest;
  }
  return body;
}

Answer answered(const ServedFolder& folder, std::string_view target, bool head_only = false,
                std::optional<std::string_view> range = std::nullopt) {
  auto answer = file_answer(folder, target, head_only, range, "Could not read");
  if (!answer) throw std::runtime_error("no answer for " + std::string(target));
  return std::move(*answer);
}

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::canonical(dir.path());
    write_file(base / "site/page.html", "first version");
    write_file(base / "site/sub/inner.html", "inside the site");
    write_file(base / "outside/inner.html", "outside the site");
    big.assign(100 * 1024, 'b');
    write_file(base / "site/big.bin", big);
    auto opened = ServedFolder::open(base / "site", at_once);
    ASSERT_TRUE(opened.has_value());
    folder.emplace(std::move(*opened));
  }

  TempDir dir;
  fs::path base;
  std::string big;
  std::optional<ServedFolder> folder;
};

TEST_F(FileCacheTest, SmallFileIsRememberedWithItsWholeAnswer) {
  const Answer first = answered(*folder, "/page.html");
  EXPECT_FALSE(first.file);
  EXPECT_EQ(folder->cache().size(), 1u);
  ASSERT_NE(folder->cache().find(folder->fd(), "page.html"), nullptr);
  const Answer again = answered(*folder, "/page.html");
  EXPECT_EQ(again.bytes, first.bytes);
  EXPECT_EQ(again.bytes, testing::expected_file_answer("200 OK", html_type, "first version"));
}

TEST_F(FileCacheTest, RememberedFileChangedOnDiskIsServedFresh) {
  const fs::path page = base / "site/page.html";
  set_modified(page, 1'000'000'000);
  EXPECT_EQ(body_of(answered(*folder, "/page.html")), "first version");

  // A new file renamed over it: another inode.
  replace_file(page, "other version");
  set_modified(page, 1'000'000'000);
  EXPECT_EQ(body_of(answered(*folder, "/page.html")), "other version");

  // Rewritten in place, same inode and size: the times differ.
  write_file(page, "third version");
  set_modified(page, 1'000'000'100);
  EXPECT_EQ(body_of(answered(*folder, "/page.html")), "third version");

  // Grown.
  write_file(page, "the fourth and longest version");
  EXPECT_EQ(body_of(answered(*folder, "/page.html")), "the fourth and longest version");

  // Gone.
  fs::remove(page);
  EXPECT_FALSE(file_answer(*folder, "/page.html", false, std::nullopt, "Could not read"));
  EXPECT_EQ(folder->cache().find(folder->fd(), "page.html"), nullptr);
}

// The cache never stands in for the check beneath the folder: a remembered path whose
// folder has become a link leading out finds another file there, and that file is refused.
TEST_F(FileCacheTest, RememberedPathThatNowLeadsOutsideIsRefused) {
  EXPECT_EQ(body_of(answered(*folder, "/sub/inner.html")), "inside the site");
  fs::rename(base / "site/sub", base / "sub-moved");
  fs::create_symlink("../outside", base / "site/sub");
  EXPECT_FALSE(file_answer(*folder, "/sub/inner.html", false, std::nullopt, "Could not read"));
}

TEST_F(FileCacheTest, LargeFileKeepsItsDescriptorUntilItChanges) {
  const Answer first = answered(*folder, "/big.bin");
  ASSERT_TRUE(first.file);
  EXPECT_EQ(body_of(first), big);
  const Answer again = answered(*folder, "/big.bin");
  EXPECT_EQ(again.file, first.file) << "the same descriptor, kept";
  EXPECT_EQ(again.bytes, first.bytes);

  const std::string other(100 * 1024, 'c');
  replace_file(base / "site/big.bin", other);
  const Answer fresh = answered(*folder, "/big.bin");
  EXPECT_NE(fresh.file, first.file);
  EXPECT_EQ(body_of(fresh), other);
}

// Parts and heads answered from what was remembered are byte for byte those of a folder
// that remembers nothing.
TEST_F(FileCacheTest, RangesAndHeadsFromTheCacheMatchFreshAnswers) {
  auto uncached = ServedFolder::open(base / "site", FileCacheLimits{.entries = 0});
  ASSERT_TRUE(uncached.has_value());
  for (const char* target : {"/page.html", "/big.bin"}) {
    answered(*folder, target);  // remembered
    ASSERT_EQ(uncached->cache().size(), 0u);
    for (const char* range : {"bytes=0-4", "bytes=3-", "bytes=-5", "bytes=99999999-", "bytes=1-2,4-5"}) {
      const Answer cached = answered(*folder, target, false, range);
      const Answer fresh = answered(*uncached, target, false, range);
      EXPECT_EQ(cached.bytes, fresh.bytes) << target << " " << range;
      EXPECT_EQ(body_of(cached), body_of(fresh)) << target << " " << range;
    }
    EXPECT_EQ(answered(*folder, target, true).bytes, answered(*uncached, target, true).bytes) << target;
    EXPECT_FALSE(answered(*folder, target, true).file);
  }
  EXPECT_EQ(uncached->cache().size(), 0u);
}

TEST(FileCacheSettling, FileChangedWithinTheSettlingTimeIsNotRemembered) {
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  write_file(base / "page.html", "just written");
  auto folder = ServedFolder::open(base, FileCacheLimits{.settle = std::chrono::hours(1)});
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(body_of(answered(*folder, "/page.html")), "just written");
  EXPECT_EQ(folder->cache().size(), 0u);
}

TEST(FileCacheBounds, TheLeastRecentlyUsedFileMakesRoom) {
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  for (const char* name : {"a.html", "b.html", "c.html"}) write_file(base / name, name);
  auto folder = ServedFolder::open(base, FileCacheLimits{.entries = 2, .settle = std::chrono::milliseconds(0)});
  ASSERT_TRUE(folder.has_value());
  answered(*folder, "/a.html");
  answered(*folder, "/b.html");
  answered(*folder, "/a.html");  // b is now the least recently used
  answered(*folder, "/c.html");
  EXPECT_EQ(folder->cache().size(), 2u);
  EXPECT_NE(folder->cache().find(folder->fd(), "a.html"), nullptr);
  EXPECT_EQ(folder->cache().find(folder->fd(), "b.html"), nullptr);
  EXPECT_NE(folder->cache().find(folder->fd(), "c.html"), nullptr);
}

// Over a real connection, as the servers answer: a remembered page replaced on disk is
// served fresh by the next request.
TEST(FileCacheServing, ReplacedPageIsServedFreshOverAConnection) {
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  write_file(base / "page.html", "first version");
  write_file(base / "photo.bin", std::string(64 * 1024, 'p'));
  auto folder = ServedFolder::open(base, at_once);
  ASSERT_TRUE(folder.has_value());
  auto listener = bind_loopback_listener(cache_texts);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  auto server = start_server_thread(
      std::move(*listener), cache_texts, [root = std::move(*folder)](UniqueFd socket, const std::atomic<bool>& stop) {
        serve_loop(std::move(socket), stop, [&root](const RequestHead& request) {
          if (auto file = file_answer(root, request.target, request.method == "HEAD", request.range, "Could not read"))
            return std::move(*file);
          return fixed_answer(404, "text/plain; charset=utf-8", "Not found", request.method == "HEAD");
        });
      });
  ASSERT_TRUE(server.has_value()) << server.error();
  const unsigned port = testing::port_of(server->url);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(testing::get(port, "/page.html").raw, testing::expected_file_answer("200 OK", html_type, "first version"));
    EXPECT_EQ(testing::get(port, "/photo.bin").body, std::string(64 * 1024, 'p'));
  }
  replace_file(base / "page.html", "second version");
  replace_file(base / "photo.bin", std::string(64 * 1024, 'q'));
  EXPECT_EQ(testing::get(port, "/page.html").raw, testing::expected_file_answer("200 OK", html_type, "second version"));
  EXPECT_EQ(testing::get(port, "/photo.bin").raw,
            testing::expected_file_answer("200 OK", octets, std::string(64 * 1024, 'q')));
  fs::remove(base / "page.html");
  EXPECT_EQ(testing::get(port, "/page.html").status_line, "HTTP/1.1 404 Not Found");
}

}  // namespace
}  // namespace veskari

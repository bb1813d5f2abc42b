// Content keys against real files: the partial hash reads the ends and the size (a short
// file's is its full hash), the copy hasher and a key of the bytes in memory agree with
// reading the file afterwards whatever the block sizes, and files that
// differ only in the middle share a partial hash but never a full one.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <random>

#include "core/fd.hpp"
#include "record/content_key.hpp"
#include "support/test_support.hpp"

namespace veskari::record {
namespace {

using veskari::testing::TempDir;
using veskari::testing::write_file;

std::string pattern(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

UniqueFd open_read(const std::filesystem::path& path) { return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(Sha256, MatchesThePublishedVectors) {
  const struct {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    Sha256 hash;
    hash.update(as_bytes(c.input));
    const auto digest = hash.finish();
    ASSERT_TRUE(digest);
    EXPECT_EQ(to_hex(*digest), c.hex) << c.input.size() << " bytes";
  }
}

// Sizes around the spans' edges, each hashed while "copied" in blocks of several sizes.
TEST(ContentKey, CopyHasherAgreesWithReadingTheFileAtEverySizeAndBlockSize) {
  TempDir dir;
  const std::size_t sizes[] = {0,
                               1,
                               partial_span - 1,
                               partial_span,
                               partial_span + 1,
                               2 * partial_span - 1,
                               2 * partial_span,
                               2 * partial_span + 1,
                               3 * partial_span + 17,
                               (1 << 20) + 5};
  const std::size_t blocks[] = {1, 4093, partial_span, partial_span + 3, 1 << 20};
  for (const auto size : sizes) {
    const auto content = pattern(size, static_cast<unsigned>(size));
    const auto path = dir / ("file-" + std::to_string(size));
    write_file(path, content);
    const auto fd = open_read(path);
    const auto read_key = content_key(fd.get(), size);
    ASSERT_TRUE(read_key) << read_key.error();
    EXPECT_EQ(read_key->size, size);
    // Read whole for its partial hash, a short file has its full hash too.
    EXPECT_EQ(read_key->full.has_value(), size <= whole_file_span) << size;
    const auto full = full_hash(fd.get(), size);
    ASSERT_TRUE(full) << full.error();
    // One pass for a file read whole: its partial hash is its full hash; never for a longer one.
    EXPECT_EQ(read_key->partial == *full, size <= whole_file_span) << size;
    const auto in_memory = content_key_of(as_bytes(content));
    ASSERT_TRUE(in_memory);
    EXPECT_EQ(*in_memory, (ContentKey{size, read_key->partial, *full})) << size;
    if (read_key->full) {
      EXPECT_EQ(*read_key->full, *full) << size;
    }
    for (const auto block : blocks) {
      if (size > 100000 && block == 1) continue;  // a million single bytes add nothing
      CopyHasher hasher;
      for (std::size_t at = 0; at < size; at += block)
        hasher.feed(as_bytes(std::string_view(content).substr(at, block)));
      const auto copied = hasher.finish();
      ASSERT_TRUE(copied);
      EXPECT_EQ(copied->size, size);
      EXPECT_EQ(copied->partial, read_key->partial) << "size " << size << ", block " << block;
      ASSERT_TRUE(copied->full);
      EXPECT_EQ(*copied->full, *full) << "size " << size << ", block " << block;
    }
  }
}

TEST(ContentKey, OnlyTheFullHashTellsFilesThatDifferInTheMiddleApart) {
  TempDir dir;
  const std::size_t size = 5 * partial_span;
  auto content = pattern(size, 7);
  write_file(dir / "a", content);
  content[size / 2] = static_cast<char>(content[size / 2] ^ 1);
  write_file(dir / "b", content);
  const auto a = open_read(dir / "a"), b = open_read(dir / "b");
  const auto key_a = content_key(a.get(), size), key_b = content_key(b.get(), size);
  ASSERT_TRUE(key_a && key_b);
  EXPECT_EQ(key_a->partial, key_b->partial);
  EXPECT_NE(*full_hash(a.get(), size), *full_hash(b.get(), size));
}

TEST(ContentKey, ChangesAtEitherEndOrInTheSizeChangeThePartialHash) {
  TempDir dir;
  const std::size_t size = 4 * partial_span;
  const auto base = pattern(size, 9);
  write_file(dir / "base", base);
  const auto base_fd = open_read(dir / "base");
  const auto base_key = content_key(base_fd.get(), size);
  ASSERT_TRUE(base_key);
  const struct {
    const char* name;
    std::string content;
  } variants[] = {
      {"first byte", std::string(1, static_cast<char>(base[0] ^ 1)) + base.substr(1)},
      {"last byte", base.substr(0, size - 1) + static_cast<char>(base[size - 1] ^ 1)},
      {"one byte longer", base + "x"},
  };
  for (const auto& variant : variants) {
    write_file(dir / variant.name, variant.content);
    const auto fd = open_read(dir / variant.name);
    const auto key = content_key(fd.get(), variant.content.size());
    ASSERT_TRUE(key);
    EXPECT_NE(key->partial, base_key->partial) << variant.name;
  }
}

TEST(ContentKey, AFileShorterThanItsSizeIsAChangedFile) {
  TempDir dir;
  write_file(dir / "short", pattern(1000, 3));
  const auto fd = open_read(dir / "short");
  const auto key = content_key(fd.get(), 200000);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "The file changed while it was read.");
  const auto grown = full_hash(fd.get(), 999);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), "The file changed while it was read.");
}

}  // namespace
}  // namespace veskari::record

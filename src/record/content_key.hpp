#pragma once
// What a file's content is, for telling whether it is already in the archive: its size and a
// partial hash cheap enough to take of every file, and the full SHA-256 taken only when the
// first two match something already known. No file is called a duplicate on the partial hash.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veskari::record {

// A SHA-256 digest.
using Digest = std::array<unsigned char, 32>;

// Lower-case hex of a digest, for logs and tests.
std::string to_hex(const Digest& digest);

// How much of each end of a file the partial hash reads.
inline constexpr std::size_t partial_span = 64 * 1024;

// A file of at most this many bytes is read whole for its partial hash.
inline constexpr std::size_t whole_file_span = 2 * partial_span;

// The cheap identity: the size, and the SHA-256 of the size (8 bytes, little-endian), the
// first `partial_span` bytes and the last `partial_span` bytes not already among the first.
// A file of at most `whole_file_span` bytes is read whole for it, so its partial hash is its
// full hash: one pass over its bytes, and still a function of its whole content (keys are
// only ever compared at the same size).
struct ContentKey {
  std::uint64_t size = 0;
  Digest partial{};
  std::optional<Digest> full;  // when it was known anyway
  bool operator==(const ContentKey&) const = default;
};

// SHA-256 over blocks fed one after another (OpenSSL's EVP, which uses the processor's SHA
// instructions where there are some). The library fails only when it cannot allocate;
// `finish` answers nothing then, so no failed hash is ever compared.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::span<const unsigned char> bytes);
  std::optional<Digest> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Hashes a file while it is copied: the copy loop hands it every block it writes, in order,
// and at the end it knows the copy's whole ContentKey, full hash included, without reading
// the file again.
class CopyHasher {
 public:
  CopyHasher();
  void feed(std::span<const unsigned char> block);
  // The key of everything fed; nothing when the hash library failed.
  std::optional<ContentKey> finish();

 private:
  Sha256 full_;
  std::uint64_t size_ = 0;
  std::vector<unsigned char> head_;
  std::vector<unsigned char> tail_;  // a ring of the last partial_span bytes
  std::size_t tail_next_ = 0;
};

// The ContentKey of the open regular file `fd` of `size` bytes, read with pread (the file
// offset is left alone). Fails with "{error} (os error N)" when it cannot be read, or when
// it turns out shorter than `size`.
std::expected<ContentKey, std::string> content_key(int fd, std::uint64_t size);

// The ContentKey of a whole content held in memory, full hash included; nothing when the
// hash library failed.
std::optional<ContentKey> content_key_of(std::span<const unsigned char> content);

// The full SHA-256 of the open file `fd`, read from its start to its end with pread; its size
// must come out as `size` (a file that changes size while hashed fails with "The file changed
// while it was read.").
std::expected<Digest, std::string> full_hash(int fd, std::uint64_t size);

}  // namespace veskari::record

/*
 * Computes content keys: the size, a SHA-256 of the whole content, and a cheaper partial hash over
 * the size, the first bytes and the last bytes. Three routes build the key: from an open
 * descriptor, from a buffer in memory, and from blocks fed one after another. They must agree, so
 * the order size, head, tail and the cut-off for small content have to change in all of them
 * together. For larger files the descriptor route leaves the full hash empty, and full_hash
 * computes it by reading everything.
 */
#include "record/content_key.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.hpp"
#include "core/translation.hpp"

namespace veskari::record {

namespace {

struct EvpFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpContext = std::unique_ptr<EVP_MD_CTX, EvpFree>;

// Fixes the byte order, so the partial hash is the same on every machine: 258 gives 02 01 followed
// by six zero bytes.
std::array<unsigned char, 8> little_endian(std::uint64_t value) {
  std::array<unsigned char, 8> bytes{};
  for (auto& byte : bytes) {
    byte = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
  return bytes;
}

// Reads exactly `length` bytes at `offset`; a file that ends early is reported as changed.
std::expected<void, std::string> read_at(int fd, unsigned char* buffer, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    // May return fewer bytes than asked for, hence the loop. The descriptor's own file position is
    // neither used nor moved.
    const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return std::unexpected(_("The file changed while it was read."));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string to_hex(const Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

// The flag turns false at the first OpenSSL failure and stays so; later updates are then ignored
// and finish answers nothing, so callers need to check only at the end.
struct Sha256::Context {
  EvpContext evp{EVP_MD_CTX_new()};
  bool good = false;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->good = context_->evp && EVP_DigestInit_ex(context_->evp.get(), EVP_sha256(), nullptr) == 1;
}
Sha256::~Sha256() = default;
// A moved-from object has no context left, and update and finish would dereference null: it may
// only be assigned to or destroyed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const unsigned char> bytes) {
  if (!context_->good || bytes.empty()) return;
  context_->good = EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<Digest> Sha256::finish() {
  if (!context_->good) return std::nullopt;
  Digest digest{};
  unsigned int length = 0;
  // Cleared before finalising, so a second finish answers nothing and a later update does not
  // touch the finalised context.
  context_->good = false;
  if (EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &length) != 1 || length != digest.size())
    return std::nullopt;
  return digest;
}

CopyHasher::CopyHasher() { head_.reserve(partial_span); }

void CopyHasher::feed(std::span<const unsigned char> block) {
  full_.update(block);
  size_ += block.size();
  // The head fills once, from as many blocks as it takes, and then stays as it is.
  if (head_.size() < partial_span) {
    const std::size_t take = std::min(partial_span - head_.size(), block.size());
    head_.insert(head_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
  }
  // The ring keeps the last partial_span bytes: only the end of a long block can matter.
  if (block.size() > partial_span) block = block.last(partial_span);
  if (tail_.size() < partial_span) {
    const std::size_t take = std::min(partial_span - tail_.size(), block.size());
    tail_.insert(tail_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    block = block.subspan(take);
    // Wraps to 0 when this append fills the ring, as the oldest byte is then at the front. If the
    // ring is still short, the block is used up and the loop below does not run.
    tail_next_ = tail_.size() % partial_span;
  }
  // Overwrites the oldest bytes. With a span of 10, a ring holding 3 and a block of 10, seven
  // bytes were appended above; the other three replace positions 0 to 2, and tail_next_ ends at 3.
  while (!block.empty()) {
    const std::size_t take = std::min(partial_span - tail_next_, block.size());
    std::copy_n(block.begin(), take, tail_.begin() + static_cast<std::ptrdiff_t>(tail_next_));
    tail_next_ = (tail_next_ + take) % partial_span;
    block = block.subspan(take);
  }
}

std::optional<ContentKey> CopyHasher::finish() {
  ContentKey key;
  key.size = size_;
  key.full = full_.finish();
  if (!key.full) return std::nullopt;
  if (size_ <= whole_file_span) {
    key.partial = *key.full;
    return key;
  }
  Sha256 partial;
  partial.update(little_endian(size_));
  partial.update(head_);
  // The tail is what follows the head, at most the last partial_span bytes.
  const std::uint64_t tail_length = std::min<std::uint64_t>(size_ - head_.size(), partial_span);
  if (tail_length > 0) {
    // In ring order the oldest byte sits at tail_next_ once the ring is full.
    std::vector<unsigned char> ordered;
    ordered.reserve(tail_.size());
    if (tail_.size() == partial_span) {
      ordered.insert(ordered.end(), tail_.begin() + static_cast<std::ptrdiff_t>(tail_next_), tail_.end());
      ordered.insert(ordered.end(), tail_.begin(), tail_.begin() + static_cast<std::ptrdiff_t>(tail_next_));
    } else {
      ordered = tail_;
    }
    // The ring may overlap the head, and those bytes must not be hashed twice: with a span of 10
    // and 14 bytes in total it holds bytes 4 to 13, of which the last four count.
    partial.update(std::span(ordered).last(static_cast<std::size_t>(tail_length)));
  }
  const auto digest = partial.finish();
  if (!digest) return std::nullopt;
  key.partial = *digest;
  return key;
}

std::expected<ContentKey, std::string> content_key(int fd, std::uint64_t size) {
  const std::size_t head_length = static_cast<std::size_t>(std::min<std::uint64_t>(size, partial_span));
  // Taken from what the head leaves over, so the two ranges do not overlap; an empty file gives
  // two empty reads.
  const std::size_t tail_length =
      static_cast<std::size_t>(std::min<std::uint64_t>(size - head_length, partial_span));
  std::vector<unsigned char> bytes(head_length + tail_length);
  if (auto read = read_at(fd, bytes.data(), head_length, 0); !read) return std::unexpected(read.error());
  if (auto read = read_at(fd, bytes.data() + head_length, tail_length, size - tail_length); !read)
    return std::unexpected(read.error());
  ContentKey key;
  key.size = size;
  Sha256 hash;
  // Read whole: the one hash is the full one, and the partial one with it.
  const bool whole = size <= whole_file_span;
  // Small content is hashed without its size, because the digest also serves as the full hash.
  // That needs the two reads to cover the file, so whole_file_span must not exceed twice
  // partial_span.
  if (!whole) hash.update(little_endian(size));
  hash.update(bytes);
  const auto digest = hash.finish();
  if (!digest) return std::unexpected(_("Could not compute a content hash."));
  key.partial = *digest;
  if (whole) key.full = *digest;
  return key;
}

std::optional<ContentKey> content_key_of(std::span<const unsigned char> content) {
  ContentKey key;
  key.size = content.size();
  Sha256 full;
  full.update(content);
  key.full = full.finish();
  if (!key.full) return std::nullopt;
  if (content.size() <= whole_file_span) {
    key.partial = *key.full;
    return key;
  }
  // Taking a full head without a check relies on whole_file_span being no smaller than
  // partial_span.
  const std::size_t head_length = partial_span;
  const std::size_t tail_length = std::min(content.size() - head_length, partial_span);
  Sha256 partial;
  partial.update(little_endian(key.size));
  partial.update(content.first(head_length));
  partial.update(content.last(tail_length));
  const auto digest = partial.finish();
  if (!digest) return std::nullopt;
  key.partial = *digest;
  return key;
}

std::expected<Digest, std::string> full_hash(int fd, std::uint64_t size) {
  constexpr std::size_t block = 1 << 20;
  std::vector<unsigned char> buffer(block);
  Sha256 hash;
  std::uint64_t offset = 0;
  // Reads at most 1 MiB at a time, so memory use does not grow with the file. With a size of 0 the
  // loop is skipped, but the check for growth still runs.
  while (offset < size) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(block, size - offset));
    if (auto read = read_at(fd, buffer.data(), length, offset); !read) return std::unexpected(read.error());
    hash.update(std::span(buffer).first(length));
    offset += length;
  }
  // One byte more would mean the file grew: its content is not what was measured.
  unsigned char extra = 0;
  ssize_t n;
  do n = ::pread(fd, &extra, 1, static_cast<off_t>(size));
  while (n < 0 && errno == EINTR);
  // Success here is exactly 0, the end of the file: 1 means that it has grown, and a negative
  // result is a read error.
  if (n != 0) return std::unexpected(n < 0 ? os_error_text(errno) : std::string(_("The file changed while it was read.")));
  const auto digest = hash.finish();
  if (!digest) return std::unexpected(_("Could not compute a content hash."));
  return *digest;
}

}  // namespace veskari::record

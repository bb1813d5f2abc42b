#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>

#include "core/fd.hpp"

namespace veskari {

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<std::string, int> read_config_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer, O_NOCTTY so that a link to a
  // terminal does not make it ours; the kind of file is decided by fstat on what was opened,
  // so nothing can be swapped in between a check and the read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes) return std::unexpected(EFBIG);
  // Reads of a regular file block as they always do, whatever a network file system makes of
  // O_NONBLOCK.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(errno);
  // The size is only a hint: the file may grow meanwhile, and /proc and /sys files say 0.
  // One byte past the cap is asked for, so that more than the cap is seen and refused.
  const std::size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
  std::string content;
  content.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, limit));
  std::size_t done = 0;
  for (;;) {
    if (done == content.size()) {
      if (content.size() == limit) break;
      content.resize(std::min(limit, std::max<std::size_t>(content.size() * 2, 4096)));
    }
    const ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > max_bytes) return std::unexpected(EFBIG);
  content.resize(done);
  return content;
}

std::expected<void, int> create_folders(const std::filesystem::path& dir) {
  // mkdir each missing level, so a failure reports what mkdir itself said (a file in the way
  // is "File exists", as the system puts it).
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(partial.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat st;
    if (error == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(error);
  }
  return {};
}

namespace {

// The most links one lookup follows, as the kernel counts them (MAXSYMLINKS).
constexpr int max_links = 40;

// The file a replacement lands on, and the permission bits it has now (none when it does not
// exist yet).
struct Destination {
  std::filesystem::path path;
  std::optional<mode_t> mode;
};

std::expected<std::filesystem::path, int> link_text(const std::filesystem::path& link) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
    if (n < 0) return std::unexpected(errno);
    // A full buffer may be a cut-off text: only a shorter answer is known to be whole.
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(std::move(text));
    }
    text.resize(text.size() * 2);
  }
}

// Follows `path` through any chain of links, each relative to its own folder, so a link kept
// by a dotfile manager stays a link and its target gets the new content.
std::expected<Destination, int> destination(std::filesystem::path path) {
  for (int followed = 0;; ++followed) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return Destination{std::move(path), std::nullopt};
      return std::unexpected(errno);
    }
    // A link may lead anywhere, /dev/zero among them: only a regular file at its end is
    // replaced, never a device, a FIFO or a socket (as root the rename would succeed).
    if (!S_ISLNK(info.st_mode)) {
      if (followed > 0 && !S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
      return Destination{std::move(path), info.st_mode & 07777};
    }
    if (followed == max_links) return std::unexpected(ELOOP);
    auto text = link_text(path);
    if (!text) return std::unexpected(text.error());
    path = text->is_absolute() ? std::move(*text) : path.parent_path() / *text;
  }
}

// ".<name>.<random>.tmp": hidden, and recognisably ours should a crash leave one behind.
std::string temporary_name(const std::filesystem::path& file, std::uint64_t random) {
  // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on the chain of
  // operator+ this would otherwise be.
  char number[24];
  const int digits = std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(random % 1000000000));
  const std::string base = file.filename().native();
  std::string name;
  name.reserve(base.size() + static_cast<std::size_t>(digits) + 6);
  name.push_back('.');
  name.append(base);
  name.push_back('.');
  name.append(number, static_cast<std::size_t>(digits));
  name.append(".tmp");
  return name;
}

}  // namespace

std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const auto target = destination(path);
  if (!target) return std::unexpected(target.error());
  // rename(2) replaces only within one file system: the temporary goes beside the target.
  const auto folder = target->path.parent_path().empty() ? std::filesystem::path(".") : target->path.parent_path();
  std::filesystem::path temporary;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temporary = folder / temporary_name(target->path, random());
    fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) return std::unexpected(errno);
  }
  if (!fd) return std::unexpected(EEXIST);
  auto fail = [&](int error) -> std::expected<void, int> {
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The umask shaped the temporary; a file someone narrowed to 0600 must not come back wider.
  if (target->mode && ::fchmod(fd.get(), *target->mode) != 0) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temporary.c_str(), target->path.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace veskari

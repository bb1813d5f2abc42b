/*
 * Turns a request target into a relative path and opens that path beneath one folder. Lookups
 * start from the folder's descriptor, not its name, and go through openat2 or, on a kernel without
 * it, one directory at a time. The descriptor and a file cache are shared state, renewed together
 * when the folder has been deleted and a new one stands at the same path. For serving, the file is
 * opened first and examined through its descriptor, so type, size and identity describe the file
 * that was opened.
 */
#include "http/request_target.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/os_error.hpp"
#include "core/text.hpp"

namespace veskari {
namespace fs = std::filesystem;
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "%2541" becomes "%41" and is not decoded again. A percent sign without
// two hex digits after it fails the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// The piece must not be empty, because back() is called on it. The explicit length 3 keeps the NUL
// in the set of refused characters; a NUL in a name would end the path early at c_str().
bool acceptable_piece(std::string_view piece) {
  if (piece == "." || piece == "..") return false;
  if (piece.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos) return false;
  return piece.back() != ' ' && piece.back() != '.';
}

// Returns a descriptor, or -1 with errno set. The structure is zeroed because openat2 refuses a
// mode other than 0 when no file is being created.
long openat2_call(int dir, const char* path, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = resolve;
  return ::syscall(SYS_openat2, dir, path, &how, sizeof how);
}

}  // namespace

std::optional<std::string> target_relative_path(std::string_view target) {
  // The query is cut off before decoding, so "%3F" stays part of a name. Splitting comes after
  // decoding, so "%2F" separates pieces and "%2e%2e" is refused as "..".
  const auto decoded = percent_decode(target.substr(0, target.find('?')));
  if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;

  std::string relative;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Leading, doubled and trailing slashes leave empty pieces: "//a//b" becomes "a/b", and the
    // result never starts with a slash.
    if (piece.empty()) continue;
    if (!acceptable_piece(piece)) return std::nullopt;
    if (!relative.empty()) relative += '/';
    relative += piece;
  }
  // "/" becomes "index.html" and "/docs/" becomes "docs/index.html", while "/docs" stays "docs".
  if (relative.empty() || decoded->ends_with('/')) relative += relative.empty() ? "index.html" : "/index.html";
  return relative;
}

// The descriptor and the cache sit behind a pointer, which lets the const follow_replacement
// change them.
ServedFolder::ServedFolder(fs::path path, UniqueFd fd, FileCacheLimits limits)
    : path_(std::move(path)), shared_(std::make_shared<Shared>(Shared{std::move(fd), FileCache(limits)})) {}

std::expected<ServedFolder, std::string> ServedFolder::open(const fs::path& folder, FileCacheLimits limits) {
  // O_PATH gives a starting point for lookups without needing read permission on the folder.
  UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error_text(errno));
  return ServedFolder(folder, std::move(fd), limits);
}

std::expected<UniqueFd, int> ServedFolder::open_beneath(const std::string& relative, int flags) const {
  auto opened = open_here(relative, flags);
  // The second try is made only after a new folder has been taken over, and only once. An ordinary
  // missing file costs one fstat more and keeps its ENOENT.
  if (opened || opened.error() != ENOENT || !follow_replacement()) return opened;
  return open_here(relative, flags);
}

bool ServedFolder::follow_replacement() const {
  // Only a deleted folder is replaced; lookups in it all fail with ENOENT, which is when
  // this is asked.
  struct stat info{};
  if (::fstat(shared_->fd.get(), &info) != 0 || info.st_nlink != 0) return false;
  // The new folder is opened before the old descriptor is given up, so a failure leaves the state
  // as it was. Unlike in open, a symbolic link in the path makes this fail.
  const long fd = openat2_call(AT_FDCWD, path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
  if (fd < 0) return false;
  shared_->fd.reset(static_cast<int>(fd));
  // What was remembered belongs to the deleted folder.
  shared_->cache.clear();
  return true;
}

std::expected<UniqueFd, int> ServedFolder::open_here(const std::string& relative, int flags) const {
  // openat2 refuses O_PATH together with anything but a few flags.
  flags |= (flags & O_PATH) != 0 ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
  // No magic links either: /proc/PID/fd/N inside a served folder must not reach whatever
  // that process has open.
  constexpr std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // Up to eight repeats, so nine calls at most; after that the caller gets EINTR or EAGAIN as the
  // error.
  for (int attempt = 0;; ++attempt) {
    const long fd = openat2_call(shared_->fd.get(), relative.c_str(), flags, resolve);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EAGAIN: a rename elsewhere raced the walk and the kernel could not prove containment.
    if ((errno == EINTR || errno == EAGAIN) && attempt < 8) continue;
    // Links that stay beneath the folder work with openat2, but this fallback follows none.
    if (errno == ENOSYS) return open_without_links(shared_->fd.get(), relative, flags);
    return std::unexpected(errno);
  }
}

// Opens each directory relative to the one before, so a link put in place during the walk is not
// followed either. For "a/b.txt", "a" is opened as a directory and "b.txt" with the caller's
// flags. `dir` stays the caller's to close. An empty path or a trailing slash ends in ENOENT.
std::expected<UniqueFd, int> open_without_links(int dir, const std::string& relative, int flags) {
  UniqueFd current;
  std::string_view rest = relative;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string piece(rest.substr(0, slash));
    if (piece.empty() || piece == "." || piece == "..") return std::unexpected(ENOENT);
    const int at = current ? current.get() : dir;
    if (slash == std::string_view::npos) {
      // With O_PATH a link in last place is opened as the link itself, which the S_ISREG test in
      // open_served_relative then turns away.
      UniqueFd file(::openat(at, piece.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
      if (!file) return std::unexpected(errno);
      return file;
    }
    UniqueFd next(::openat(at, piece.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(errno);
    current = std::move(next);
    rest.remove_prefix(slash + 1);
  }
}

ServedFile open_served_file(const ServedFolder& folder, std::string_view target) {
  auto relative = target_relative_path(target);
  // A refused target gives the same default result as a file that does not exist.
  if (!relative) return ServedFile{};
  return open_served_relative(folder, std::move(*relative));
}

ServedFile open_served_relative(const ServedFolder& folder, std::string relative) {
  ServedFile file;
  struct stat info{};
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait. It opens at once here and is
  // turned away below as not regular.
  auto fd = folder.open_beneath(relative, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    // Unopenable: only a regular file that is there but will not open is "unreadable".
    auto path = folder.open_beneath(relative, O_PATH);
    // O_PATH needs no read permission on the file itself, so a regular file with mode 000 is still
    // found here and reported as Unreadable.
    if (path && ::fstat(path->get(), &info) == 0 && S_ISREG(info.st_mode)) file.kind = ServedFile::Kind::Unreadable;
    return file;
  }
  if (::fstat(fd->get(), &info) != 0) {
    file.kind = ServedFile::Kind::Unreadable;
    return file;
  }
  if (!S_ISREG(info.st_mode)) return file;
  file.kind = ServedFile::Kind::Open;
  file.fd = std::move(*fd);
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.identity = ServedFileIdentity::of(info);
  file.relative = std::move(relative);
  return file;
}

// Names the file as the kernel sees it, with links resolved, by reading the /proc link of the open
// descriptor; `fd` must therefore stay open until the link is read. The type is not tested, so a
// directory's path can come back too.
std::optional<fs::path> resolve_demo_file(const fs::path& root, std::string_view target) {
  const auto relative = target_relative_path(target);
  if (!relative) return std::nullopt;
  auto folder = ServedFolder::open(root);
  if (!folder) return std::nullopt;
  auto fd = folder->open_beneath(*relative, O_PATH);
  if (!fd) return std::nullopt;
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd->get()), error);
  if (error) return std::nullopt;
  return path;
}

std::string_view demo_content_type(const fs::path& file) {
  // Keys are lower case, since the extension is lowered before the comparison; a new entry also
  // needs the array's size raised.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
      {"html", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  constexpr std::string_view fallback = "application/octet-stream";

  const std::string name = file.filename().native();
  const auto dot = name.rfind('.');
  // A name such as ".html" has its only dot in front and counts as having no extension. The last
  // dot decides, so "a.min.JS" is looked up as "js".
  if (dot == std::string::npos || dot == 0) return fallback;
  std::string extension = name.substr(dot + 1);
  if (extension.empty() || !is_valid_utf8(extension)) return fallback;
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [known, type] : types)
    if (known == extension) return type;
  return fallback;
}

}  // namespace veskari

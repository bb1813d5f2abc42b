#pragma once
// Small helpers shared by the tests: a temporary folder that cleans up after itself, file
// fixtures, and environment variables and the umask restored at the end of a scope.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace veskari::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veskari-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // Make everything removable again, in case a test took permissions away.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, creating missing folders.
inline void write_file(const std::filesystem::path& path, std::string_view content, std::filesystem::perms perms =
                                                                                           std::filesystem::perms::none) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (perms != std::filesystem::perms::none) std::filesystem::permissions(path, perms);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets (or, with nullopt, unsets) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the file-creation mask until the end of the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// `size` bytes that stand for a photo's content: the same for the same `n` and `size`,
// different for each `n`.
inline std::string numbered_content(int n, std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = 2166136261u ^ static_cast<unsigned>(n);
  for (auto& byte : bytes) {
    state = state * 16777619u + 1;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A folder laid out as an installation: bin/veskari and scripts/, and with `full` also the
// database file.
inline void make_installation(const std::filesystem::path& folder, bool full = true) {
  write_file(folder / "bin/veskari", "#!/bin/sh\n", std::filesystem::perms(0755));
  std::filesystem::create_directories(folder / "scripts");
  if (full) write_file(folder / "local/db/veskari.sqlite", "");
}

}  // namespace veskari::testing

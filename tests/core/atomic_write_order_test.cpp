// The order write_file_atomic asks the system for things in: the new content reaches the disk
// before its name does, so a crash right after the rename never leaves an empty or half-written
// settings file in place of the old one.
//
// A crash cannot be had here, so the order is watched instead. This binary defines fsync,
// fdatasync and rename itself: the program's code is linked in from a static library, so its
// calls land here, are recorded, and go on to the C library's own functions. These stand-ins
// are the one double in this binary, at the boundary a test cannot make real (the disk's
// cache surviving a power cut).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "support/test_support.hpp"

namespace {

struct Call {
  std::string what;  // "flush" or "rename"
  std::string path;  // the file flushed, or the name renamed from
  std::string to;    // the name renamed to
  long long size = -1;  // the flushed file's size when it was flushed
};

std::mutex calls_mutex;
std::vector<Call> calls;
std::atomic<bool> recording{false};

template <class Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

void record_flush(int fd) {
  if (!recording) return;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::error_code ec;
  const auto path = std::filesystem::read_symlink(link, ec);
  struct stat info {};
  const long long size = ::fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
  const std::lock_guard lock(calls_mutex);
  calls.push_back(Call{"flush", ec ? std::string() : path.string(), {}, size});
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  record_flush(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fdatasync");
  record_flush(fd);
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  if (recording) {
    const std::lock_guard lock(calls_mutex);
    calls.push_back(Call{"rename", from, to, -1});
  }
  return real(from, to);
}

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The calls one write_file_atomic made.
std::vector<Call> calls_of(const fs::path& file, std::string_view content) {
  {
    const std::lock_guard lock(calls_mutex);
    calls.clear();
  }
  recording = true;
  const auto written = write_file_atomic(file, content, 0600);
  recording = false;
  EXPECT_TRUE(written) << "error " << (written ? 0 : written.error());
  const std::lock_guard lock(calls_mutex);
  return calls;
}

TEST(WriteFileAtomic, TheContentIsOnDiskBeforeTheNameIsMoved) {
  const struct {
    const char* what;
    bool existing;
    std::string content;
  } cases[] = {
      {"a new file", false, "SITE_URL=http://nas.local/\n"},
      {"a file replaced", true, "SITE_URL=http://nas.local/\nLOCAL_MODE=1\n"},
      {"a large file", true, std::string(1 << 20, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "desktop.env";
    if (c.existing) write_file(file, "OLD=1\n");
    const auto made = calls_of(file, c.content);

    std::vector<Call> renames;
    for (const auto& call : made)
      if (call.what == "rename") renames.push_back(call);
    ASSERT_EQ(renames.size(), 1u);
    const Call& moved = renames.front();
    EXPECT_EQ(moved.to, file.string());
    EXPECT_EQ(fs::path(moved.path).parent_path(), dir.path()) << "the temporary lies beside the file";

    // The temporary was flushed with all of its content, before it was renamed.
    bool flushed_first = false;
    for (const auto& call : made) {
      if (call.what == "rename") break;
      if (call.what == "flush" && fs::path(call.path).filename() == fs::path(moved.path).filename() && call.size == static_cast<long long>(c.content.size()))
        flushed_first = true;
    }
    EXPECT_TRUE(flushed_first) << "the temporary " << moved.path << " was renamed without being flushed first";
    EXPECT_EQ(testing::read_file(file), c.content);
  }
}

}  // namespace
}  // namespace veskari

#pragma once
// What can sit where the program keeps a configuration file instead of the file itself, for
// tests that such a thing reads as if the file were missing: a FIFO with no writer, a link to
// /dev/zero, a folder, and a file that holds valid content padded past the reader's cap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <future>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "support/test_support.hpp"

namespace veskari::testing {

enum class NotAConfigFile { fifo, link_to_dev_zero, folder, oversized };

struct NotAConfigFileCase {
  NotAConfigFile kind;
  const char* what;
};

inline constexpr NotAConfigFileCase kNotAConfigFile[] = {
    {NotAConfigFile::fifo, "a FIFO with no writer"},
    {NotAConfigFile::link_to_dev_zero, "a link to /dev/zero"},
    {NotAConfigFile::folder, "a folder"},
    {NotAConfigFile::oversized, "valid content padded one byte past the cap"},
};

// Puts `kind` at `path`. `valid` is content that reads back as a good file; the oversized
// file is that content followed by line breaks up to `cap` + 1 bytes, which every format here
// ignores, so only its size is wrong.
inline void put_not_a_config_file(NotAConfigFile kind, const std::filesystem::path& path, std::string_view valid,
                                  std::size_t cap) {
  std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case NotAConfigFile::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case NotAConfigFile::link_to_dev_zero:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
    case NotAConfigFile::folder:
      std::filesystem::create_directories(path);
      break;
    case NotAConfigFile::oversized:
      ASSERT_LE(valid.size(), cap);
      write_file(path, std::string(valid) + std::string(cap + 1 - valid.size(), '\n'));
      break;
  }
}

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Caps this process's address space at what it uses now plus some room, until the end of the
// scope, so that a read without end (of /dev/zero) fails with bad_alloc instead of taking the
// machine's memory. Not under AddressSanitizer, whose shadow memory needs the address space.
class ScopedMemoryRoom {
 public:
  ScopedMemoryRoom() {
    if (kAddressSanitizer) return;
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    if (!(statm >> pages) || ::getrlimit(RLIMIT_AS, &old_) != 0) return;
    rlimit capped = old_;
    const auto wanted = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
    if (capped.rlim_cur != RLIM_INFINITY && capped.rlim_cur <= wanted) return;
    capped.rlim_cur = wanted;
    active_ = ::setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~ScopedMemoryRoom() {
    if (active_) ::setrlimit(RLIMIT_AS, &old_);
  }
  ScopedMemoryRoom(const ScopedMemoryRoom&) = delete;
  ScopedMemoryRoom& operator=(const ScopedMemoryRoom&) = delete;

 private:
  rlimit old_{};
  bool active_ = false;
};

// Runs `read` on another thread and answers what it answers. Two ways of never returning fail
// the test instead: reading without end runs out of room (see ScopedMemoryRoom), and a read
// stuck opening a FIFO at `path` is let go, after a generous wait, by a writer that opens the
// FIFO and leaves; either way the answer is then an empty one.
template <class Read>
auto read_or_fail(const std::filesystem::path& path, Read read) {
  ScopedMemoryRoom room;
  auto reading = std::async(std::launch::async, read);
  if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << path << ": the read did not return; it waits for a writer";
    UniqueFd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  try {
    return reading.get();
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << path << ": the read ran out of memory; it reads without end";
    return decltype(reading.get()){};
  }
}

}  // namespace veskari::testing

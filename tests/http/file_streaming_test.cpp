// Files sent by the demo server as they are on disk, over real loopback connections: very
// large sparse files with flat memory, readers that take their time, and files that
// shrink while they are being sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "http/demo_server.hpp"
#include "http/http_client.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Connection;
using testing::port_of;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view octets = "application/octet-stream";

// A file of `size` bytes that takes no room on disk: holes read as zeros. `marker` is
// written at `marker_at`. False when the file system cannot hold a file that large.
bool make_sparse_file(const fs::path& path, std::uint64_t size, std::string_view marker = {},
                      std::uint64_t marker_at = 0) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return false;
  return marker.empty() || ::pwrite(fd.get(), marker.data(), marker.size(), static_cast<off_t>(marker_at)) ==
                               static_cast<ssize_t>(marker.size());
}

// A "kB" line of /proc/self/status, in bytes.
std::uint64_t status_bytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
  return 0;
}

// Reads one answer, keeping its head and only `keep` (offset, length) of the body; the
// body's length is counted. Ends when the server closes.
struct Streamed {
  std::string head;
  std::uint64_t body_length = 0;
  std::string kept;
};

Streamed stream_answer(Connection& connection, std::uint64_t keep_from = 0, std::size_t keep = 0) {
  Streamed out;
  std::string buffer(1 << 20, '\0');
  std::string pending;
  for (;;) {
    const ssize_t got = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    if (out.head.empty()) {
      pending.append(piece);
      const auto end = pending.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      out.head = pending.substr(0, end + 4);
      piece = std::string_view(pending).substr(end + 4);
    }
    const std::uint64_t at = out.body_length;
    const std::uint64_t piece_end = at + piece.size();
    if (keep > 0 && piece_end > keep_from && at < keep_from + keep) {
      const std::uint64_t from = std::max(at, keep_from);
      const std::uint64_t to = std::min(piece_end, keep_from + keep);
      out.kept.append(piece.substr(from - at, to - from));
    }
    out.body_length = piece_end;
  }
  return out;
}

std::string request(std::string_view method, std::string_view target, std::string_view lines = {}) {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" + std::string(lines) + "\r\n";
}

class FileStreamingTest : public ::testing::Test {
 protected:
  TempDir resources;
  fs::path demo = resources / "demo";
  DemoServers slot;
  unsigned port = 0;

  void SetUp() override {
    write_file(demo / "index.html", "<!doctype html><title>Demo</title>");
    write_file(demo / "demo-manifest.json", "{}");
  }
  void start() {
    auto url = start_demo(slot, resources.path());
    if (!url) throw std::runtime_error(url.error());
    port = port_of(*url);
  }
  void expect_still_serving() {
    EXPECT_EQ(testing::get(port, "/index.html").body, "<!doctype html><title>Demo</title>");
  }
};

TEST_F(FileStreamingTest, ThreeGigabyteFileIsSentWithFlatMemory) {
  constexpr std::uint64_t size = 3ull << 30;
  constexpr std::uint64_t marker_at = 3'000'000'000;
  if (!make_sparse_file(demo / "big.bin", size, "MARK", marker_at))
    GTEST_SKIP() << "this file system cannot hold a sparse 3 GiB file";
  // Writing 5 resets the peak resident size to the current one (Linux 4.0 and later).
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = status_bytes("VmRSS:");
  const bool peak_was_reset = status_bytes("VmHWM:") < before + (1u << 20);
  start();

  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 3221225472\r\n"
                           "Accept-Ranges: bytes\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                           "Connection: close\r\n\r\n";
  EXPECT_EQ(testing::exchange_raw(port, request("HEAD", "/big.bin")), head);

  Connection whole(port);
  whole.send(request("GET", "/big.bin"));
  const Streamed got = stream_answer(whole, marker_at - 2, 8);
  EXPECT_EQ(got.head, head);
  EXPECT_EQ(got.body_length, size);
  EXPECT_EQ(got.kept, std::string("\0\0MARK\0\0", 8));

  EXPECT_EQ(testing::exchange_raw(port, request("GET", "/big.bin", "Range: bytes=3000000000-3000000003\r\n")),
            testing::expected_answer("206 Partial Content", octets, "MARK", false,
                                     "Content-Range: bytes 3000000000-3000000003/3221225472\r\nAccept-Ranges: bytes\r\n"));
  // The whole file went through this process; its peak grew by buffers, not by the file.
  if (!peak_was_reset) GTEST_SKIP() << "the peak resident size could not be reset, so it cannot be checked";
  const std::uint64_t peak = status_bytes("VmHWM:");
  EXPECT_LT(peak, before + (64u << 20)) << "peak " << peak << " bytes, " << before << " before";
}

TEST_F(FileStreamingTest, SlowReaderDoesNotDelayAFastOne) {
  constexpr std::uint64_t size = 32u << 20;  // far more than loopback socket buffers hold
  ASSERT_TRUE(make_sparse_file(demo / "video.webm", size));
  start();
  Connection slow(port);
  slow.send(request("GET", "/video.webm"));
  Connection fast(port);
  fast.send(request("GET", "/video.webm"));
  EXPECT_EQ(stream_answer(fast).body_length, size);
  // The slow reader, taking nothing meanwhile, is still being answered: the fast one did not
  // wait for it to be dropped (2 s without taking a byte). Reading now, it gets it all.
  EXPECT_EQ(stream_answer(slow).body_length, size);
  expect_still_serving();
}

TEST_F(FileStreamingTest, FileThatShrinksWhileSentEndsTheConnection) {
  constexpr std::uint64_t size = 64u << 20;
  ASSERT_TRUE(make_sparse_file(demo / "shrinking.bin", size));
  start();
  Connection reader(port);
  reader.send(request("GET", "/shrinking.bin"));
  // Once the head is here the answer has begun; the socket fills and the server waits.
  std::string start_of_answer(4096, '\0');
  const ssize_t first = ::recv(reader.fd(), start_of_answer.data(), start_of_answer.size(), 0);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(start_of_answer.starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_EQ(::truncate((demo / "shrinking.bin").c_str(), 1 << 20), 0);

  std::uint64_t received = static_cast<std::uint64_t>(first);
  std::string buffer(1 << 20, '\0');
  for (ssize_t got; (got = ::recv(reader.fd(), buffer.data(), buffer.size(), 0)) > 0;)
    received += static_cast<std::uint64_t>(got);
  // Closed early: fewer bytes than the head promised, and the server carries on.
  EXPECT_LT(received, size);
  expect_still_serving();
}

}  // namespace
}  // namespace veskari

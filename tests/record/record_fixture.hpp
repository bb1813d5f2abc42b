#pragma once
// A temporary home for the record's tests: a data folder, an installation with its state
// folder, its Sink and its archive, and files written and opened for lookups.
#include <fcntl.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/fd.hpp"
#include "record/import_record.hpp"
#include "support/test_support.hpp"

namespace veskari::record::testing {

namespace fs = std::filesystem;

inline std::string random_content(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

struct RecordHome {
  veskari::testing::TempDir temp;
  fs::path data = temp / "data/veskari";
  fs::path instance = temp / "home/veskari";
  fs::path state = instance / "local/state";
  fs::path sink = instance / "local/sink";
  fs::path archive = temp / "archive";

  RecordHome() {
    fs::create_directories(state);
    fs::create_directories(sink);
    fs::create_directories(archive);
  }

  std::unique_ptr<ImportRecord> open(std::chrono::milliseconds busy = std::chrono::seconds(5)) const {
    return ImportRecord::open({.folder = data, .busy_timeout = busy});
  }

  fs::path put(const fs::path& path, std::string_view content) const {
    veskari::testing::write_file(path, content);
    return path;
  }

  // A file's key as an import would take it, and the descriptor its lookup reads.
  struct Opened {
    UniqueFd fd;
    ContentKey key;
  };
  static Opened opened(const fs::path& path) {
    Opened out{UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), {}};
    const auto size = fs::file_size(path);
    out.key = content_key(out.fd.get(), size).value();
    return out;
  }
};

}  // namespace veskari::record::testing

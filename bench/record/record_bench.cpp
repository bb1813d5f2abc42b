// How the import record holds up with a million files indexed: the time of a lookup that
// finds nothing (the usual case: a new file), of one whose size matches many entries, and of
// one that finds a recorded copy; the time a start takes to open (and check) such a record;
// and the speed of hashing while copying. Run by hand: record_bench [FOLDER] [ENTRIES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "core/process.hpp"
#include "record/import_record.hpp"

namespace fs = std::filesystem;
using namespace veskari;
using namespace veskari::record;
using Clock = std::chrono::steady_clock;

namespace {

Digest random_digest(std::mt19937_64& random) {
  Digest digest{};
  for (auto& byte : digest) byte = static_cast<unsigned char>(random());
  return digest;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void report(const char* what, std::vector<double>& times) {
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf("%-44s mean %7.2f us   p50 %7.2f   p99 %7.2f   max %8.2f  (%zu lookups)\n", what,
              sum / static_cast<double>(times.size()), times[times.size() / 2], times[times.size() * 99 / 100],
              times.back(), times.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "veskari-record-bench";
  const std::size_t entries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  fs::remove_all(folder);
  fs::create_directories(folder / "instance/local/state");
  std::mt19937_64 random(42);
  // Sizes of photos and videos: most distinct, some shared by many files.
  std::uniform_int_distribution<std::uint64_t> sizes(20000, 20000000);
  std::vector<ContentKey> keys;
  keys.reserve(entries);

  {
    auto record = ImportRecord::open({.folder = folder});
    if (!record->available()) {
      std::fprintf(stderr, "%s\n", record->take_notice().value_or("").c_str());
      return 1;
    }
    const auto installation = record->installation(folder / "instance", folder / "instance/local/state").value();
    const auto started = Clock::now();
    auto session = record->begin_index(installation, Place::Archive, folder / "archive").value();
    for (std::size_t i = 0; i < entries; ++i) {
      ContentKey key;
      key.size = i % 100 == 0 ? 4096 : sizes(random);  // one in a hundred the same small size
      key.partial = random_digest(random);
      keys.push_back(key);
      const ImportRecord::IndexedFile file{key.size, static_cast<std::int64_t>(i), i};
      if (!session->store("photos/" + std::to_string(i) + ".jpg", file, key)) return 1;
    }
    if (!session->finish(true)) return 1;
    std::printf("indexed %zu entries in %.1f s\n", entries,
                std::chrono::duration<double>(Clock::now() - started).count());
  }

  const auto opening = Clock::now();
  auto record = ImportRecord::open({.folder = folder});
  std::printf("opened (with its quick check) in %.0f ms, %.0f MB\n",
              std::chrono::duration<double, std::milli>(Clock::now() - opening).count(),
              static_cast<double>(fs::file_size(record->file())) / 1e6);
  const auto installation = record->installation(folder / "instance", folder / "instance/local/state").value();

  // A recorded copy to find: its full hash is given, as a copy hashed while written has it.
  const auto batch = record->begin_batch(installation, {SourceKind::Drop, "bench"}).value();
  ContentKey recorded;
  recorded.size = 123456789;
  recorded.partial = random_digest(random);
  recorded.full = random_digest(random);
  const auto ticket = record->begin_copy(batch, recorded, "found.jpg").value();
  if (!record->published(ticket, "found.jpg")) return 1;

  const int lookups = 20000;
  std::vector<double> times;
  for (int i = 0; i < lookups; ++i) {
    ContentKey key;
    key.size = keys[random() % keys.size()].size;  // a size that is there, another content
    key.partial = random_digest(random);
    const auto start = Clock::now();
    const auto known = record->known(installation, key, -1);
    times.push_back(micros(Clock::now() - start));
    if (!known || *known) return 1;
  }
  report("new file, its size indexed", times);
  times.clear();
  for (int i = 0; i < lookups; ++i) {
    ContentKey key;
    key.size = 4096;  // shared by one in a hundred entries
    key.partial = random_digest(random);
    const auto start = Clock::now();
    const auto known = record->known(installation, key, -1);
    times.push_back(micros(Clock::now() - start));
    if (!known || *known) return 1;
  }
  report("new file, its size shared by 1% of entries", times);
  times.clear();
  for (int i = 0; i < lookups; ++i) {
    const auto start = Clock::now();
    const auto known = record->known(installation, recorded, -1);
    times.push_back(micros(Clock::now() - start));
    if (!known || !*known) return 1;
  }
  report("recorded copy (full hash known)", times);

  // Hashing while copying: 256 MiB in 1 MiB blocks.
  std::vector<unsigned char> block(1 << 20);
  for (auto& byte : block) byte = static_cast<unsigned char>(random());
  CopyHasher hasher;
  const auto hashing = Clock::now();
  for (int i = 0; i < 256; ++i) hasher.feed(block);
  if (!hasher.finish()) return 1;
  std::printf("hashing while copying: %.0f MB/s\n",
              256.0 * 1.048576 / std::chrono::duration<double>(Clock::now() - hashing).count());
  record.reset();
  fs::remove_all(folder);
  return 0;
}

// Staging throughput against cp, for two drops: 2,000 small files (4 to 64 KiB, like scans
// and thumbnails) and one file of 1 GiB. Each is staged through the stage_sink_files command
// (as the page calls it, Sink script runs included) and copied by cp into a folder on the
// same disk, alternating, a few rounds each, twice over: with the sources in the page cache
// (warm) and with them dropped from it first (cold: as root the whole page cache is dropped,
// /proc/sys/vm/drop_caches, so the Sink script's interpreter starts cold too; otherwise
// posix_fadvise DONTNEED on the clean sources). Dirty data is flushed (syncfs, untimed) before
// every timed run so neither side pays for the other's write-back. The goal is a ratio (cp
// time over staging time) of at least 0.95 in every row.
//
// Then a folder import: 20,000 small files (4 to 100 KiB, about 1 GiB) in 100 subfolders,
// through the import_folder command (two Sink script runs included) against cp -r of the same
// folder, warm and cold as above. The goal is a ratio of at least 0.9. The script runs it
// includes are timed apart on the Sink as each finds it (the "status" at the end lists 20,000
// copies). One more warm row
// imports without the record (nothing checked, hashed or recorded), for what the record costs.
//
// Then the same folder imported again into a Sink that holds it, with a record that knows every
// file, against the first import into an empty Sink with an empty record (each round a new
// record; the Sink script runs included in both). The goal is a ratio (first over again) of at
// least 3. And the folder looked through as an installation's archive (index_folder into an empty
// record) against `find FOLDER -type f -exec sha256sum {} +`, warm and cold: a ratio of at least 5.
//
//   sink_bench [--dir FOLDER] [--rounds N] [--only drops|folder|again|index]
//
// Disk: about 2.3 GiB free in FOLDER (the temporary folder by default) at the peak, during the
// 1 GiB drop (its source and one copy of it); the folder import and the import again need about
// 2.1 GiB (the 1 GiB of sources and one copy), the index about 1.1 GiB. Each round's copies
// and records are removed before the next run, the drops' sources before the folder is written,
// and the whole working folder at the end, also when a run fails (not when the benchmark is
// killed: then remove FOLDER/veskari-sink-bench-*).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "commands/handed_over_files.hpp"
#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "record/indexer.hpp"
#include "sink/folder_import.hpp"
#include "sink/import_record_service.hpp"
#include "sink/sink.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

void write_pattern(const fs::path& path, std::size_t size, std::uint64_t seed) {
  veskari::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::vector<std::uint64_t> block(mib / sizeof(std::uint64_t));
  std::uint64_t x = (seed << 1) | 1;  // one stream per seed: no two sources share their content
  for (std::size_t done = 0; done < size;) {
    const std::size_t chunk = std::min(mib, size - done);
    for (auto& word : block) {  // xorshift: incompressible, cheap
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    if (::write(fd.get(), block.data(), chunk) != static_cast<ssize_t>(chunk)) {
      std::perror("write");
      std::exit(1);
    }
    done += chunk;
  }
}

void flush(const fs::path& on) {
  veskari::UniqueFd fd(::open(on.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::syncfs(fd.get());
}

// The benchmark's working folder, removed however the benchmark ends but by a signal.
fs::path working_folder;
void remove_working_folder() {
  std::error_code ignored;
  if (!working_folder.empty()) fs::remove_all(working_folder, ignored);
}

// Bytes the files under `folder` take on disk, to check the labels against.
std::uintmax_t bytes_under(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time, user and system, of this process and of the children it has waited for (cp,
// the Sink script): on a shared machine it moves less than the wall clock.
double processor_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage usage;
    ::getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}
// The processor time of each timed run, by the list its wall time went to.
std::map<const std::vector<double>*, std::vector<double>> processor_times;
double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path parent = fs::temp_directory_path();
  int rounds = 3;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--dir") parent = argv[i + 1];
    else if (option == "--only") only = argv[i + 1];
    else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string pattern = (parent / "veskari-sink-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base = pattern;
  working_folder = base;
  std::atexit(remove_working_folder);

  // A fully installed installation with the stand-in server application's Sink script.
  const fs::path inst = base / "veskari";
  fs::create_directories(inst / "bin");
  fs::create_directories(inst / "scripts");
  fs::create_directories(inst / "local/db");
  fs::create_directories(inst / ".venv/bin");
  veskari::UniqueFd(::open((inst / "bin/veskari").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
  veskari::UniqueFd(::open((inst / "local/db/veskari.sqlite").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  fs::create_symlink("/usr/bin/python3", inst / ".venv/bin/python3");
  // The whole folder: the Sink script imports its neighbours.
  fs::copy(fs::path(VESKARI_SOURCE_DIR) / "stand-in-server/scripts", inst / "scripts", fs::copy_options::recursive);

  struct Drop {
    const char* name;
    std::vector<std::string> sources;
    std::size_t bytes = 0;
  };
  Drop small{"2000 small files", {}, 0};
  Drop large{"one 1 GiB file", {}, 0};
  fs::create_directories(base / "drop/small");
  std::fprintf(stderr, "writing sources in %s ...\n", base.c_str());
  std::uint64_t sizes = 0x9e3779b97f4a7c15;
  for (int i = 0; i < 2000; ++i) {
    sizes ^= sizes << 13;
    sizes ^= sizes >> 7;
    sizes ^= sizes << 17;
    const std::size_t size = (4 + sizes % 61) * 1024;  // 4 to 64 KiB
    char name[32];
    std::snprintf(name, sizeof name, "scan-%04d.jpg", i);
    write_pattern(base / "drop/small" / name, size, static_cast<std::uint64_t>(i) + 1);
    small.sources.push_back((base / "drop/small" / name).string());
    small.bytes += size;
  }
  write_pattern(base / "drop/video.mp4", 1024 * mib, 4242);
  large.sources.push_back((base / "drop/video.mp4").string());
  large.bytes = 1024 * mib;
  flush(base);

  auto warm_up = [](const Drop& drop) {
    std::vector<char> buffer(mib);
    for (const auto& source : drop.sources) {
      veskari::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
      while (::read(fd.get(), buffer.data(), buffer.size()) > 0) {
      }
    }
  };
  const bool root = ::geteuid() == 0;
  auto drop_page_cache = [] {
    ::sync();
    veskari::UniqueFd fd(::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC));
    return fd && ::write(fd.get(), "3\n", 2) == 2;
  };
  auto cool_down = [&](const Drop& drop) {
    if (root && drop_page_cache()) return;
    for (const auto& source : drop.sources) {
      veskari::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
      ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
  };

  // What a run staged must be what the drop holds, or the figures are for other files.
  auto check_staged_bytes = [&](std::size_t expected) {
    const auto staged = bytes_under(inst / "local/sink");
    if (staged != expected) {
      std::fprintf(stderr, "staged %ju bytes, the sources hold %zu\n", staged, expected);
      std::exit(1);
    }
  };
  veskari::AppContext context;
  // The import record of the benchmark, in its own folder: every copy is checked, hashed as
  // it is written and recorded, as for a user.
  context.imports.set_options({.folder = base / "record"});
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  for (const Drop* drop : {&small, &large}) {
    if (!only.empty() && only != "drops") break;
    for (const bool cold : {false, true}) {
      // As a drop hands them over: tokens bound to each file.
      const auto tokens = veskari::handed_over_files().remember(drop->sources, veskari::HandOver::Drop);
      const veskari::Json args{{"instancePath", inst.string()}, {"paths", tokens}};
      std::vector<double> stage, cp;
      auto timed = [&](std::vector<double>& into, auto&& run) {
        flush(base);
        if (cold) cool_down(*drop);
        else warm_up(*drop);
        const auto start = Clock::now();
        run();
        into.push_back(seconds_since(start));
      };
      for (int round = 0; round < rounds; ++round) {
        fs::remove_all(inst / "local/sink");
        timed(stage, [&] {
          auto answer = veskari::dispatch("stage_sink_files", args, context);
          if (!answer || veskari::Json::parse(*answer)["staged_files"].size() != drop->sources.size()) {
            std::fprintf(stderr, "staging failed: %s\n", answer ? answer->c_str() : answer.error().c_str());
            std::exit(1);
          }
        });
        check_staged_bytes(drop->bytes);
        fs::remove_all(inst / "local/sink");
        fs::create_directories(base / "cp-target");
        std::vector<std::string> cp_args = drop->sources;
        cp_args.push_back((base / "cp-target").string());
        timed(cp, [&] {
          auto copied = veskari::run_process(
              veskari::ProcessSpec{.program = "cp", .args = cp_args, .working_dir = {}, .input = {}});
          if (!copied || !copied->exited_zero()) {
            std::fprintf(stderr, "cp failed\n");
            std::exit(1);
          }
        });
        fs::remove_all(base / "cp-target");
      }
      // The command also runs the Sink script twice ("ensure", "status"); one status call
      // stands for one of those runs (from a cold cache in the cold rows).
      if (cold) cool_down(*drop);
      const auto start = Clock::now();
      (void)veskari::dispatch("sink_status", args, context);
      const double scripts = 2 * seconds_since(start);
      const double mib_total = static_cast<double>(drop->bytes) / mib;
      std::printf("%-17s %s: stage_sink_files %.3f s, cp %.3f s, ratio %.3f (without ~%.3f s of script runs: %.3f)\n",
                  drop->name, cold ? "cold" : "warm", best(stage), best(cp), best(cp) / best(stage), scripts,
                  best(cp) / std::max(1e-9, best(stage) - scripts));
      std::printf("%-17s       %.0f MiB, best of %d rounds\n", "", mib_total, rounds);
      std::fflush(stdout);
    }
  }

  // -- a folder import ----------------------------------------------------------------------
  if (only == "drops") return 0;  // the working folder goes at exit
  fs::remove_all(base / "drop");
  const fs::path album = base / "drop/album";
  Drop folder{"folder import", {}, 0};
  std::fprintf(stderr, "writing 20,000 files in %s ...\n", album.c_str());
  for (int i = 0; i < 20000; ++i) {
    sizes ^= sizes << 13;
    sizes ^= sizes >> 7;
    sizes ^= sizes << 17;
    const std::size_t size = (4 + sizes % 97) * 1024;  // 4 to 100 KiB
    char sub[16];
    char name[32];
    std::snprintf(sub, sizeof sub, "day-%03d", i / 200);
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i % 200);  // clashes across the days
    fs::create_directories(album / sub);
    write_pattern(album / sub / name, size, static_cast<std::uint64_t>(i) + 7);
    folder.sources.push_back((album / sub / name).string());
    folder.bytes += size;
  }
  flush(base);
  for (const bool cold : {false, true}) {
    if (!only.empty() && only != "folder") break;
    std::vector<double> import, cp;
    double scripts = 0;
    auto timed = [&](std::vector<double>& into, auto&& run) {
      flush(base);
      if (cold) cool_down(folder);
      else warm_up(folder);
      const double processor = processor_seconds();
      const auto start = Clock::now();
      run();
      into.push_back(seconds_since(start));
      processor_times[&into].push_back(processor_seconds() - processor);
    };
    for (int round = 0; round < rounds; ++round) {
      fs::remove_all(inst / "local/sink");
      const auto token = veskari::handed_over_files().remember({album.string()}, veskari::HandOver::Chooser).front();
      const veskari::Json args{{"instancePath", inst.string()}, {"folder", token}};
      timed(import, [&] {
        auto answer = veskari::dispatch("import_folder", args, context);
        if (!answer || veskari::Json::parse(*answer)["imported_files"] != 20000) {
          std::fprintf(stderr, "import failed: %s\n", answer ? answer->substr(0, 400).c_str() : answer.error().c_str());
          std::exit(1);
        }
      });
      check_staged_bytes(folder.bytes);
      // The command's two script runs: "ensure" on the empty Sink it starts with, "status" on
      // the Sink holding the 20,000 copies it ends with (the script lists them).
      if (round == rounds - 1) {
        if (cold) cool_down(folder);
        const auto full = Clock::now();
        (void)veskari::sink_status(inst.string());
        scripts = seconds_since(full);
      }
      fs::remove_all(inst / "local/sink");
      timed(cp, [&] {
        auto copied = veskari::run_process(veskari::ProcessSpec{
            .program = "cp", .args = {"-r", album.string(), (base / "cp-target").string()}, .working_dir = {}, .input = {}});
        if (!copied || !copied->exited_zero()) {
          std::fprintf(stderr, "cp -r failed\n");
          std::exit(1);
        }
      });
      fs::remove_all(base / "cp-target");
    }
    if (cold) cool_down(folder);
    const auto empty = Clock::now();
    (void)veskari::sink_status(inst.string());
    scripts += seconds_since(empty);
    std::printf("%-17s %s: import_folder %.3f s, cp -r %.3f s, ratio %.3f (without ~%.3f s of script runs: %.3f)\n",
                folder.name, cold ? "cold" : "warm", best(import), best(cp), best(cp) / best(import), scripts,
                best(cp) / std::max(1e-9, best(import) - scripts));
    std::printf("%-17s       20000 files, %.0f MiB, best of %d rounds; processor time (medians): import %.3f s, cp -r %.3f s\n",
                "", static_cast<double>(folder.bytes) / mib, rounds, median_of(processor_times[&import]),
                median_of(processor_times[&cp]));
    std::fflush(stdout);
  }

  // An import as the command makes it, with `service` (none: without the record).
  const veskari::StagingItem album_item{album.string(), album.string(), veskari::file_identity(album.string()),
                                        "changed"};
  auto import_album = [&](veskari::ImportRecordService* service, std::size_t expected_copies) {
    const veskari::Cancellation cancel;
    const veskari::ImportChecks checks{service, false, {veskari::record::SourceKind::Folder, "album"}};
    auto answer = veskari::import_folder(inst.string(), album_item, cancel, nullptr, checks);
    if (!answer || (*answer)["imported_files"] != expected_copies ||
        (*answer)["imported_files"].get<std::size_t>() + (*answer)["already_in_archive"].get<std::size_t>() != 20000) {
      std::fprintf(stderr, "import failed: %s\n", answer ? answer->dump().substr(0, 400).c_str() : answer.error().c_str());
      std::exit(1);
    }
  };
  auto timed_warm = [&](std::vector<double>& into, auto&& run) {
    flush(base);
    warm_up(folder);
    const double processor = processor_seconds();
    const auto start = Clock::now();
    run();
    into.push_back(seconds_since(start));
    processor_times[&into].push_back(processor_seconds() - processor);
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto spread = [](const std::vector<double>& v) {
    return std::pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  };

  if (only.empty() || only == "folder") {
    // Without the record, against cp -r as above.
    std::vector<double> plain, cp;
    for (int round = 0; round < rounds; ++round) {
      fs::remove_all(inst / "local/sink");
      timed_warm(plain, [&] { import_album(nullptr, 20000); });
      check_staged_bytes(folder.bytes);
      fs::remove_all(inst / "local/sink");
      timed_warm(cp, [&] {
        auto copied = veskari::run_process(veskari::ProcessSpec{
            .program = "cp", .args = {"-r", album.string(), (base / "cp-target").string()}, .working_dir = {}, .input = {}});
        if (!copied || !copied->exited_zero()) std::exit(1);
      });
      fs::remove_all(base / "cp-target");
    }
    std::printf("%-17s warm: import_folder without the record %.3f s, cp -r %.3f s, ratio %.3f (processor time: %.3f s, "
                "%.3f s)\n",
                folder.name, best(plain), best(cp), best(cp) / best(plain), median_of(processor_times[&plain]),
                median_of(processor_times[&cp]));
    std::fflush(stdout);
  }

  if (only.empty() || only == "again") {
    // Each round: a new record and an empty Sink, the first import, then the same folder again.
    std::vector<double> first, again, ratios;
    for (int round = 0; round < rounds; ++round) {
      fs::remove_all(inst / "local/sink");
      const fs::path record_folder = base / ("record-again-" + std::to_string(round));
      {
        veskari::ImportRecordService service;
        service.set_options({.folder = record_folder});
        timed_warm(first, [&] { import_album(&service, 20000); });
        service.wait_for_index();  // the look through the new Sink, as a user's program would have done
        timed_warm(again, [&] { import_album(&service, 0); });
        service.wait_for_index();
      }
      ratios.push_back(first.back() / again.back());
      fs::remove_all(record_folder);
    }
    fs::remove_all(inst / "local/sink");
    const auto [low, high] = spread(ratios);
    std::printf("%-17s warm: first import %.3f s, again (all known) %.3f s, ratio %.2f (medians; ratios %.2f to %.2f)\n",
                "import again", median(first), median(again), median(first) / median(again), low, high);
    std::printf("%-17s       20000 files, %.0f MiB, %d rounds; processor time (medians): first %.3f s, again %.3f s\n", "",
                static_cast<double>(folder.bytes) / mib, rounds, median_of(processor_times[&first]),
                median_of(processor_times[&again]));
    std::fflush(stdout);
  }

  if (only.empty() || only == "index") {
    // The folder as an installation's archive: index_folder into a new record each round.
    for (const bool cold : {false, true}) {
      std::vector<double> index, sums, ratios;
      auto timed = [&](std::vector<double>& into, auto&& run) {
        flush(base);
        if (cold) cool_down(folder);
        else warm_up(folder);
        const auto start = Clock::now();
        run();
        into.push_back(seconds_since(start));
      };
      for (int round = 0; round < rounds; ++round) {
        const fs::path record_folder = base / ("record-index-" + std::to_string(round));
        {
          auto record = veskari::record::ImportRecord::open({.folder = record_folder});
          const auto installation = record->installation(inst, inst / "local/state");
          if (!installation) std::exit(1);
          const veskari::Cancellation cancel;
          timed(index, [&] {
            auto result = veskari::record::index_folder(*record, *installation, veskari::record::Place::Archive, album, cancel);
            if (!result || result->hashed != 20000) {
              std::fprintf(stderr, "index failed: %s\n", result ? "not every file" : result.error().c_str());
              std::exit(1);
            }
          });
        }
        fs::remove_all(record_folder);
        timed(sums, [&] {
          auto summed = veskari::run_process(veskari::ProcessSpec{
              .program = "find", .args = {album.string(), "-type", "f", "-exec", "sha256sum", "{}", "+"}, .working_dir = {}, .input = {}});
          if (!summed || !summed->exited_zero()) {
            std::fprintf(stderr, "sha256sum failed\n");
            std::exit(1);
          }
        });
        ratios.push_back(sums.back() / index.back());
      }
      const auto [low, high] = spread(ratios);
      std::printf("%-17s %s: index_folder %.3f s, sha256sum %.3f s, ratio %.2f (medians; ratios %.2f to %.2f)\n",
                  "archive index", cold ? "cold" : "warm", median(index), median(sums), median(sums) / median(index), low, high);
      std::printf("%-17s       20000 files, %.0f MiB, %d rounds\n", "", static_cast<double>(folder.bytes) / mib, rounds);
      std::fflush(stdout);
    }
  }
  return 0;  // the working folder goes at exit
}

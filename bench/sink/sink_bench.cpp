// Staging throughput against cp: 200 files of 5 MiB and one of 1 GiB, staged through the
// stage_sink_files command (as the page calls it, Sink script runs included) and copied by
// cp into a folder on the same disk, alternating, a few rounds each. Nothing is dropped from
// the page cache: both sides read sources that are already cached and write into the cache;
// dirty data is flushed (syncfs, untimed) before every timed run so neither side pays for
// the other's write-back.
//
//   sink_bench [--dir FOLDER] [--rounds N]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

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
  std::uint64_t x = seed | 1;
  for (std::size_t done = 0; done < size; done += mib) {
    for (auto& word : block) {  // xorshift: incompressible, cheap
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    if (::write(fd.get(), block.data(), mib) != static_cast<ssize_t>(mib)) {
      std::perror("write");
      std::exit(1);
    }
  }
}

void flush(const fs::path& on) {
  veskari::UniqueFd fd(::open(on.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::syncfs(fd.get());
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path parent = fs::temp_directory_path();
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--dir") parent = argv[i + 1];
    else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string pattern = (parent / "veskari-sink-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base = pattern;

  // A fully installed installation with the stand-in server application's Sink script.
  const fs::path inst = base / "veskari";
  fs::create_directories(inst / "bin");
  fs::create_directories(inst / "scripts");
  fs::create_directories(inst / "local/db");
  fs::create_directories(inst / ".venv/bin");
  veskari::UniqueFd(::open((inst / "bin/veskari").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
  veskari::UniqueFd(::open((inst / "local/db/veskari.sqlite").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  fs::create_symlink("/usr/bin/python3", inst / ".venv/bin/python3");
  fs::copy_file(fs::path(VESKARI_SOURCE_DIR) / "stand-in-server/scripts/sink.py", inst / "scripts/sink.py");

  std::vector<std::string> sources;
  std::size_t total = 0;
  fs::create_directories(base / "drop");
  std::fprintf(stderr, "writing sources in %s ...\n", base.c_str());
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%03d.jpg", i);
    write_pattern(base / "drop" / name, 5 * mib, static_cast<std::uint64_t>(i) + 1);
    sources.push_back((base / "drop" / name).string());
    total += 5 * mib;
  }
  write_pattern(base / "drop/video.mp4", 1024 * mib, 4242);
  sources.push_back((base / "drop/video.mp4").string());
  total += 1024 * mib;
  // Read once so both sides start from the same cached sources.
  for (const auto& source : sources) {
    veskari::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> sink(mib);
    while (::read(fd.get(), sink.data(), sink.size()) > 0) {
    }
  }
  flush(base);

  veskari::AppContext context;
  const veskari::Json args{{"instancePath", inst.string()}, {"paths", sources}};
  const double total_mib = static_cast<double>(total) / mib;
  struct Times {
    std::vector<double> cached, durable;  // without and with the final flush to disk
  } stage, cp;
  std::vector<double> script_times;
  auto timed = [&](Times& into, auto&& run) {
    flush(base);
    const auto start = Clock::now();
    run();
    into.cached.push_back(seconds_since(start));
    flush(base);
    into.durable.push_back(seconds_since(start));
  };
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(inst / "local/sink");
    timed(stage, [&] {
      auto answer = veskari::dispatch("stage_sink_files", args, context);
      if (!answer || veskari::Json::parse(*answer)["staged_files"].size() != sources.size()) {
        std::fprintf(stderr, "staging failed: %s\n", answer ? answer->c_str() : answer.error().c_str());
        std::exit(1);
      }
    });
    // The command runs the Sink script twice ("ensure", "status"); one status call is close
    // to one of those runs.
    const auto start = Clock::now();
    (void)veskari::dispatch("sink_status", args, context);
    script_times.push_back(2 * seconds_since(start));

    fs::remove_all(base / "cp-target");
    fs::create_directories(base / "cp-target");
    std::vector<std::string> cp_args = sources;
    cp_args.push_back((base / "cp-target").string());
    timed(cp, [&] {
      auto copied =
          veskari::run_process(veskari::ProcessSpec{.program = "cp", .args = cp_args, .working_dir = {}, .input = {}});
      if (!copied || !copied->exited_zero()) {
        std::fprintf(stderr, "cp failed\n");
        std::exit(1);
      }
    });
    std::printf("round %d: stage_sink_files %.3f s (%.3f s to disk), cp %.3f s (%.3f s to disk), script runs ~%.3f s\n",
                round + 1, stage.cached.back(), stage.durable.back(), cp.cached.back(), cp.durable.back(),
                script_times.back());
    std::fflush(stdout);
  }
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  const double scripts = best(script_times);
  std::printf("%.0f MiB in %zu files; best of %d rounds each\n", total_mib, sources.size(), rounds);
  std::printf("  into the page cache: stage_sink_files %.0f MiB/s, cp %.0f MiB/s, ratio %.3f "
              "(copies alone, without the ~%.3f s of Sink script runs: %.3f)\n",
              total_mib / best(stage.cached), total_mib / best(cp.cached), best(cp.cached) / best(stage.cached),
              scripts, best(cp.cached) / std::max(1e-9, best(stage.cached) - scripts));
  std::printf("  to disk (syncfs timed): stage_sink_files %.0f MiB/s, cp %.0f MiB/s, ratio %.3f\n",
              total_mib / best(stage.durable), total_mib / best(cp.durable), best(cp.durable) / best(stage.durable));
  fs::remove_all(base);
  return 0;
}

// The record across real processes: an importer killed with SIGKILL at random points leaves a
// record that, once the next start has repaired it, agrees with the Sink, and no content is
// ever copied twice; two processes write one record in turns; a writer that cannot get its
// turn is told so in a sentence; a read-only data folder leaves imports working.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <random>
#include <set>

#include "record/import_record.hpp"
#include "record_fixture.hpp"

namespace veskari::record {
namespace {

using testing::random_content;
using testing::RecordHome;
namespace fs = std::filesystem;

// A record_worker child with pipes to its standard input and output.
class Worker {
 public:
  explicit Worker(const std::vector<std::string>& args, std::optional<uid_t> as_user = std::nullopt) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<std::string> all{VESKARI_RECORD_WORKER};
      all.insert(all.end(), args.begin(), args.end());
      if (as_user) all.push_back(std::to_string(*as_user));
      std::vector<char*> argv;
      for (auto& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_.reset(in[1]);
    output_.reset(out[0]);
  }
  ~Worker() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }

  // The next line it writes; nothing once it has ended.
  std::optional<std::string> line() {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        auto text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return text;
      }
      char chunk[4096];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void close_input() { input_.reset(); }
  void kill() { ::kill(pid_, SIGKILL); }
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd input_, output_;
  std::string buffer_;
};

struct Processes : ::testing::Test {
  RecordHome home;
};

// What the Sink holds, by name, and what the record says of each file there.
std::map<std::string, std::string> sink_files(const fs::path& sink) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(sink)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(".")) files[name] = veskari::testing::read_file(entry.path());
  }
  return files;
}

std::int64_t recorded_files(const fs::path& data) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2((data / record_file_name).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM files", -1, &statement, nullptr);
  std::int64_t count = -1;
  if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

TEST_F(Processes, AnImporterKilledAtRandomPointsNeverCopiesAContentTwiceAndTheRecordAgreesWithTheSink) {
  // 2,000 small files, one in ten the same content as another.
  const auto sources = home.temp / "Album";
  std::set<std::string> distinct;
  for (int i = 0; i < 2000; ++i) {
    const int content_of = i % 10 == 9 ? i - 9 : i;
    const auto content =
        random_content(200 + static_cast<std::size_t>(content_of % 700), static_cast<unsigned>(content_of));
    distinct.insert(content);
    char name[32];
    std::snprintf(name, sizeof name, "img-%04d.jpg", i);
    home.put(sources / name, content);
  }
  const std::vector<std::string> args{"import", home.data.string(), home.instance.string(), home.sink.string(),
                                      sources.string()};
  // A new seed each run, named in any failure so the run can be repeated.
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  Reconciled repaired_in_all;
  const int total_steps = 2000 * 4;
  bool done = false;
  for (int round = 0; round < 12 && !done; ++round) {
    Worker worker(args);
    // Killed after a random number of its steps: after a copy, after it was announced, after
    // it was published, after it was recorded, or while it looks up the next file.
    const int kill_after = round < 8 ? std::uniform_int_distribution<int>(1, total_steps / 8)(random) : -1;
    int steps = 0;
    while (auto line = worker.line()) {
      if (*line == "done") done = true;
      if (++steps == kill_after) break;
    }
    worker.kill();
    const int status = worker.wait();
    if (kill_after < 0) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }

    // The next start's repair, then what the record says against what the Sink holds.
    auto record = home.open();
    ASSERT_TRUE(record->available());
    const auto installation = record->installation(home.instance, home.state).value();
    const UniqueFd sink(::open(home.sink.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto repaired = record->reconcile(installation, sink.get());
    ASSERT_TRUE(repaired) << repaired.error() << ", round " << round;
    repaired_in_all.recorded += repaired->recorded;
    repaired_in_all.dropped += repaired->dropped;
    repaired_in_all.batches_cut_short += repaired->batches_cut_short;
    const auto files = sink_files(home.sink);
    std::set<std::string> contents;
    for (const auto& [name, content] : files) {
      EXPECT_TRUE(contents.insert(content).second) << name << " is a second copy, round " << round;
      const auto opened = RecordHome::opened(home.sink / name);
      const auto known = record->known(installation, opened.key, opened.fd.get());
      ASSERT_TRUE(known && *known) << name << " is not recorded, round " << round;
      EXPECT_EQ((*known)->place, Place::Record);
    }
    EXPECT_EQ(recorded_files(home.data), static_cast<std::int64_t>(files.size())) << "round " << round;
    if (done) {
      EXPECT_EQ(files.size(), distinct.size());
    }
  }
  EXPECT_TRUE(done);
  // How often a kill fell between two steps the repair has to mend.
  std::cout << "repaired: " << repaired_in_all.recorded << " recorded, " << repaired_in_all.dropped
            << " dropped, " << repaired_in_all.batches_cut_short << " batches cut short\n";
}

TEST_F(Processes, TwoWritersTakeTurnsAndNeitherLosesAWrite) {
  { home.open(); }
  Worker first({"batches", home.data.string(), home.instance.string(), "150"});
  Worker second({"batches", home.data.string(), home.instance.string(), "150"});
  first.close_input();
  second.close_input();
  const int a = first.wait(), b = second.wait();
  EXPECT_TRUE(WIFEXITED(a) && WEXITSTATUS(a) == 0);
  EXPECT_TRUE(WIFEXITED(b) && WEXITSTATUS(b) == 0);
  auto record = home.open();
  const auto installation = record->installation(home.instance, home.state).value();
  const auto batches = record->batches(installation, 1000).value();
  EXPECT_EQ(batches.size(), batches_kept);  // 300 written, the last 100 kept
  for (const auto& batch : batches) EXPECT_EQ(batch.skipped, 1u);
}

TEST_F(Processes, AWriterThatCannotGetItsTurnSaysSoAndWritesOnceItCan) {
  auto record = home.open(std::chrono::milliseconds(100));
  const auto installation = record->installation(home.instance, home.state).value();
  Worker holder({"hold", home.data.string()});
  ASSERT_EQ(holder.line(), "held");
  const auto refused = record->begin_batch(installation, {SourceKind::Drop, "x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The import record is in use by another Veskari Desktop; try again in a moment.");
  // Lookups read on: the log keeps readers and the writer apart.
  const auto file = RecordHome::opened(home.put(home.temp / "a", "a"));
  EXPECT_TRUE(record->known(installation, file.key, file.fd.get()));
  holder.close_input();
  const int status = holder.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(record->begin_batch(installation, {SourceKind::Drop, "x"}));
}

TEST_F(Processes, AReadOnlyDataFolderLeavesImportsWorkingAndSaysSoOnce) {
  fs::create_directories(home.data);
  ::chmod(home.data.c_str(), 0555);
  // Root may write anywhere: the record is then opened by an account of no privilege.
  std::optional<uid_t> as_user;
  if (::geteuid() == 0) {
    as_user = 65534;
    ::chmod(home.temp.path().c_str(), 0755);
  }
  Worker worker({"open", home.data.string()}, as_user);
  worker.close_input();
  const auto available = worker.line();
  const auto notice = worker.line();
  const auto second = worker.line();
  const auto answers = worker.line();
  const int status = worker.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the worker could not run as another account";
  EXPECT_EQ(available, "unavailable");
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("Imports still work"), std::string::npos) << *notice;
  EXPECT_EQ(second, "no second notice");
  EXPECT_EQ(answers, "answers");
  // Nothing was set aside or left behind in the folder.
  EXPECT_TRUE(fs::is_empty(home.data));
}

}  // namespace
}  // namespace veskari::record

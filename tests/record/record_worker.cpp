// A process of its own for the record's tests: it imports files through the record as the
// program will (so a test can kill it at any point), holds the record's write lock, writes
// batches beside another worker, or opens a record where the test's own account could not
// be refused (a read-only folder, for a test run as root).
//   record_worker import DATA INSTANCE SINK SOURCES   one line on standard output per step
//   record_worker hold DATA                           "held", then waits for end of input
//   record_worker batches DATA INSTANCE N
//   record_worker open DATA [UID]                     "available" or the notice, as UID
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/fd.hpp"
#include "record/import_record.hpp"

namespace fs = std::filesystem;
using namespace veskari;
using namespace veskari::record;

namespace {

void say(std::string_view line) {
  std::string text(line);
  text += '\n';
  // Unbuffered, so what the test reads has happened.
  if (::write(1, text.data(), text.size()) < 0) std::_Exit(3);
}

int fail(const std::string& sentence) {
  std::cerr << sentence << '\n';
  return 1;
}

int import(const fs::path& data, const fs::path& instance, const fs::path& sink, const fs::path& sources) {
  auto record = ImportRecord::open({.folder = data});
  if (!record->available()) return fail(record->take_notice().value_or("unavailable"));
  auto installation = record->installation(instance, instance / "local/state");
  if (!installation) return fail(installation.error());
  const UniqueFd sink_dir(::open(sink.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sink_dir) return fail("no sink");
  // What staging does first: copies cut short by an earlier run are removed.
  for (const auto& entry : fs::directory_iterator(sink))
    if (entry.path().filename().string().starts_with(".veskari-incoming-")) fs::remove(entry.path());
  if (auto repaired = record->reconcile(*installation, sink_dir.get()); !repaired) return fail(repaired.error());
  auto batch = record->begin_batch(*installation, {SourceKind::Folder, sources.filename().string()});
  if (!batch) return fail(batch.error());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(sources)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<unsigned char> buffer(16384);
  // Copies are named in groups, as a folder import names them: all of a group announced in one
  // go, published one by one, then recorded in one go, as the import's recording thread does:
  // after the next group was announced and published. A group of one takes the single-copy
  // calls. The sizes cycle so that every kind of step meets a kill.
  struct Copied {
    std::string name;
    std::string temporary;
    ContentKey key;
  };
  std::vector<Copied> group;
  constexpr std::size_t group_sizes[] = {1, 8, 5, 3};
  std::size_t groups_named = 0;
  std::vector<ImportRecord::PublishedCopy> unrecorded;  // the last group published
  auto record_published = [&]() -> int {
    if (unrecorded.empty()) return 0;
    if (unrecorded.size() == 1) {
      if (auto recorded = record->published(unrecorded.front().ticket, unrecorded.front().name); !recorded)
        return fail(recorded.error());
    } else if (auto recorded = record->published_copies(unrecorded); !recorded) {
      return fail(recorded.error());
    }
    for (std::size_t i = 0; i < unrecorded.size(); ++i) say("recorded");
    unrecorded.clear();
    return 0;
  };
  auto name_group = [&]() -> int {
    if (group.empty()) return record_published();
    std::vector<CopyTicket> tickets;
    if (group.size() == 1) {
      auto ticket = record->begin_copy(*batch, group.front().key, group.front().name);
      if (!ticket) return fail(ticket.error());
      tickets.push_back(*ticket);
    } else {
      std::vector<ImportRecord::CopyToBegin> announced;
      for (const auto& copy : group) announced.push_back({copy.key, copy.name});
      auto begun = record->begin_copies(*batch, announced);
      if (!begun) return fail(begun.error());
      tickets = std::move(*begun);
    }
    for (std::size_t i = 0; i < group.size(); ++i) say("begun");
    std::vector<ImportRecord::PublishedCopy> published;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (::renameat2(sink_dir.get(), group[i].temporary.c_str(), sink_dir.get(), group[i].name.c_str(),
                      RENAME_NOREPLACE) != 0)
        return fail("cannot publish " + group[i].name);
      say("published");
      published.push_back({tickets[i], group[i].name});
    }
    if (const int failed = record_published(); failed != 0) return failed;
    unrecorded = std::move(published);
    group.clear();
    ++groups_named;
    return 0;
  };
  for (const auto& name : names) {
    const UniqueFd source(::open((sources / name).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (!source || ::fstat(source.get(), &info) != 0) return fail("cannot open " + name);
    auto key = content_key(source.get(), static_cast<std::uint64_t>(info.st_size));
    if (!key) return fail(key.error());
    auto known = record->known(*installation, *key, source.get());
    if (!known) return fail(known.error());
    if (*known) {
      if (auto noted = record->note_already(*batch); !noted) return fail(noted.error());
      say("already");
      continue;
    }
    const std::string temporary = ".veskari-incoming-" + name;
    const UniqueFd copy(::openat(sink_dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!copy) return fail("cannot make " + temporary);
    CopyHasher hasher;
    for (;;) {
      const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
      if (n < 0) return fail("read");
      if (n == 0) break;
      if (::write(copy.get(), buffer.data(), static_cast<std::size_t>(n)) != n) return fail("write");
      hasher.feed(std::span(buffer).first(static_cast<std::size_t>(n)));
    }
    say("copied");
    auto copied = hasher.finish();
    if (!copied) return fail("hash");
    group.push_back({name, temporary, *copied});
    if (group.size() >= group_sizes[groups_named % std::size(group_sizes)])
      if (const int failed = name_group(); failed != 0) return failed;
  }
  if (const int failed = name_group(); failed != 0) return failed;
  if (const int failed = record_published(); failed != 0) return failed;
  if (auto ended = record->end_batch(*batch, BatchState::Finished); !ended) return fail(ended.error());
  say("done");
  return 0;
}

int hold(const fs::path& data) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2((data / record_file_name).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
  if (rc != SQLITE_OK || sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("cannot hold the record");
  say("held");
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1;
}

int batches(const fs::path& data, const fs::path& instance, int count) {
  auto record = ImportRecord::open({.folder = data, .busy_timeout = std::chrono::seconds(60)});
  if (!record->available()) return fail(record->take_notice().value_or("unavailable"));
  auto installation = record->installation(instance, instance / "local/state");
  if (!installation) return fail(installation.error());
  for (int i = 0; i < count; ++i) {
    auto batch = record->begin_batch(*installation, {SourceKind::Drop, "worker"});
    if (!batch) return fail(batch.error());
    if (auto noted = record->note_skipped(*batch, "item", "reason"); !noted) return fail(noted.error());
    if (auto ended = record->end_batch(*batch, BatchState::Finished); !ended) return fail(ended.error());
  }
  return 0;
}

int open_as(const fs::path& data, const char* uid) {
  if (uid && (::setgid(static_cast<gid_t>(std::atoi(uid))) != 0 || ::setuid(static_cast<uid_t>(std::atoi(uid))) != 0))
    return fail("cannot change user");
  auto record = ImportRecord::open({.folder = data});
  say(record->available() ? "available" : "unavailable");
  say(record->take_notice().value_or(""));
  say(record->take_notice().value_or("no second notice"));
  // An unavailable record still answers, with nothing known and nothing refused.
  auto installation = record->installation(data, data / "state");
  auto batch = installation ? record->begin_batch(*installation, {SourceKind::Drop, "x"}) : std::unexpected("x");
  say(installation && batch ? "answers" : "refuses");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "import") return import(args[1], args[2], args[3], args[4]);
  if (args.size() == 2 && args[0] == "hold") return hold(args[1]);
  if (args.size() == 4 && args[0] == "batches") return batches(args[1], args[2], std::atoi(args[3].c_str()));
  if ((args.size() == 2 || args.size() == 3) && args[0] == "open")
    return open_as(args[1], args.size() == 3 ? args[2].c_str() : nullptr);
  std::cerr << "usage: record_worker import|hold|batches|open ...\n";
  return 2;
}

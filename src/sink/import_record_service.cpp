/*
 * Keeps import records in step with the folders they describe. A service opens one shared record
 * on first use, has an installation repaired and queues walks of its Sink and archive folder for a
 * low-priority thread. Each import runs through a batch: files are checked against the record,
 * copies are announced, then handed over as published or abandoned, and a second thread writes the
 * published ones in groups. Ending the batch drains that thread before leftover announcements are
 * dropped. The service counts running batches so that repeat walks wait for them. open_mutex_
 * guards the record's opening and the report, mutex_ the queues.
 */
#include "sink/import_record_service.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "server_app/installation.hpp"
#include "server_app/contract.hpp"

namespace veskari {
namespace fs = std::filesystem;

std::optional<fs::path> import_archive_folder(const fs::path& installation) { return archive_folder(installation); }

ImportRecordService::~ImportRecordService() {
  {
    // Set under the mutex the walk thread waits with, so the thread cannot test its condition,
    // miss the flag and then sleep through the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    walks_.clear();
  }
  // Reaches a walk that is already reading a folder; stopping_ alone is looked at only between
  // walks.
  cancel_.cancel();
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ImportRecordService::set_options(record::RecordOptions options) {
  std::lock_guard lock(open_mutex_);
  if (!record_) options_ = std::move(options);
}

// A report set after the record is open misses the record's notice but still gets index events,
// because run_walks copies report_ afresh for each one.
void ImportRecordService::set_report(Report report) {
  std::lock_guard lock(open_mutex_);
  report_ = std::move(report);
}

record::ImportRecord& ImportRecordService::record() {
  std::optional<std::string> notice;
  {
    std::lock_guard lock(open_mutex_);
    // record_ is set once and never reset, so the returned reference stays good for the service's
    // lifetime without the lock.
    if (record_) return *record_;
    record_ = record::ImportRecord::open(options_);
    notice = record_->take_notice();
  }
  if (notice && report_) report_(OrderedJson{{"type", "record-notice"}, {"message", lossy_utf8(*notice)}});
  return *record_;
}

std::expected<record::InstallationId, std::string> ImportRecordService::prepare(
    const fs::path& installation, const std::optional<fs::path>& archive, const fs::path& sink, int sink_dir) {
  auto& imports = record();
  auto id = imports.installation(installation, contract::state_dir(installation));
  if (!id) return std::unexpected(id.error());
  if (!imports.available()) return *id;
  bool repair = false;
  {
    std::lock_guard lock(mutex_);
    // The insert both tests and claims: of two imports preparing the same installation, only the
    // one whose insert succeeds runs the repair, and the lock is not held while it runs.
    repair = repaired_.insert(*id).second;
  }
  if (repair) {
    if (auto repaired = imports.reconcile(*id, sink_dir); !repaired) {
      std::lock_guard lock(mutex_);
      repaired_.erase(*id);  // tried again by the next import
      return std::unexpected(repaired.error());
    }
  }
  index(Walk{*id, installation, archive, sink});
  return *id;
}

// Only waiting walks are compared. The running one has already left walks_, so a request made
// during it is queued and picks up files that arrived behind it.
void ImportRecordService::index(Walk walk) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // A walk that waits already sees everything this one would.
  if (std::any_of(walks_.begin(), walks_.end(),
                  [&](const Walk& waiting) { return waiting.installation == walk.installation; }))
    return;
  walks_.push_back(std::move(walk));
  // The new thread first needs mutex_, so it cannot look at the queue before this call has
  // returned.
  if (!thread_.joinable()) thread_ = std::thread([this] { run_walks(); });
  changed_.notify_all();
}

void ImportRecordService::batch_began() {
  std::lock_guard lock(mutex_);
  ++importing_;
}

void ImportRecordService::batch_ended() {
  {
    std::lock_guard lock(mutex_);
    // The count is unsigned: going below zero would wrap to a huge number and hold back repeat
    // walks for good.
    if (importing_ > 0) --importing_;
  }
  changed_.notify_all();
}

void ImportRecordService::wait_for_index() {
  std::unique_lock lock(mutex_);
  // Both tests are needed, since a walk is taken off the queue before it runs.
  changed_.wait(lock, [&] { return stopping_ || (walks_.empty() && !walking_); });
}

void ImportRecordService::run_walks() {
  // The walk reads every new file of the archive once: it yields to everything else.
  (void)record::lower_thread_priority();
  std::unique_lock lock(mutex_);
  for (;;) {
    // A look through an installation already looked through in this run waits while an import
    // runs: at its low priority, holding the record for a moment, it would hold the import up,
    // and the record knows the import's own copies without it.
    auto next = walks_.end();
    // The search is repeated at each wake-up because queue changes invalidate deque iterators.
    // With one import running and the queue holding A (already walked) and B (new), B is taken
    // first and A stays until the count is back at 0.
    changed_.wait(lock, [&] {
      next = std::find_if(walks_.begin(), walks_.end(),
                          [&](const Walk& waiting) { return importing_ == 0 || !walked_.contains(waiting.installation); });
      return stopping_ || next != walks_.end();
    });
    if (stopping_) return;
    Walk walk = std::move(*next);
    walks_.erase(next);
    walking_ = true;
    lock.unlock();

    auto& imports = record();
    OrderedJson event{{"type", "index"}, {"installation", lossy_utf8(walk.folder.string())}};
    record::IndexResult total;
    std::optional<std::string> failure;
    // Adds up both folders and keeps the first error. If the Sink gives 10 files with 4 hashed and
    // the archive then fails, the event says "failed" with 10 and 4.
    auto add = [&](const std::expected<record::IndexResult, std::string>& result) {
      if (!result) {
        if (!failure) failure = result.error();
        return;
      }
      total.files += result->files;
      total.hashed += result->hashed;
      total.cancelled = total.cancelled || result->cancelled;
    };
    add(record::index_folder(imports, walk.installation, record::Place::Sink, walk.sink, cancel_));
    std::error_code ec;
    // With an error code passed in, an archive folder that is missing or cannot be examined is
    // skipped instead of failing the walk.
    if (walk.archive && !cancel_.cancelled() && fs::is_directory(*walk.archive, ec))
      add(record::index_folder(imports, walk.installation, record::Place::Archive, *walk.archive, cancel_));
    // A failed or cancelled walk leaves the installation unmarked, so its next walk need not wait
    // for imports to finish.
    if (!total.cancelled && !failure) {
      std::lock_guard walked_lock(mutex_);
      walked_.insert(walk.installation);
    }
    if (!total.cancelled) {
      event["state"] = failure ? "failed" : "finished";
      event["files"] = total.files;
      event["hashed"] = total.hashed;
      event["message"] = failure ? OrderedJson(lossy_utf8(*failure)) : OrderedJson(nullptr);
      // Copied under the lock but called without it, so a report that calls back into the service
      // does not deadlock.
      Report report;
      {
        std::lock_guard open_lock(open_mutex_);
        report = report_;
      }
      if (report) report(event);
    }

    lock.lock();
    walking_ = false;
    changed_.notify_all();
  }
}

ImportBatch::ImportBatch(ImportRecordService* service, record::InstallationId installation,
                         const record::Source& source, bool anyway, const std::optional<fs::path>& archive,
                         const fs::path& sink)
    : installation_(installation), anyway_(anyway), archive_root_(archive), sink_root_(sink) {
  if (!service) return;
  auto& imports = service->record();
  if (!imports.available()) return;
  // Without a batch the import still goes on: the record never stands between a user and the
  // archive.
  if (auto batch = imports.begin_batch(installation, source)) {
    record_ = &imports;
    batch_ = *batch;
    service_ = service;
    service_->batch_began();
  }
}

// ended_ starts true and batch_ stays 0, so recording() is false and nothing is ended, while
// record_ still lets known() answer. service_ stays null, so this batch does not hold back walks.
ImportBatch::ImportBatch(ChecksOnly, ImportRecordService* service, record::InstallationId installation,
                         const std::optional<fs::path>& archive, const fs::path& sink)
    : installation_(installation), ended_(true), archive_root_(archive), sink_root_(sink) {
  if (service && service->record().available()) record_ = &service->record();
}

ImportBatch::~ImportBatch() {
  if (!ended_) end(record::BatchState::Finished);
  remember_hashed();  // a batch that only checks
  // Only now, once the import's answer is made (the Sink script's report included), may a
  // look through the folders start.
  if (service_) service_->batch_ended();
}

bool ImportBatch::reliable(int fd, dev_t device) {
  {
    std::lock_guard lock(mutex_);
    if (const auto found = reliable_.find(device); found != reliable_.end()) return found->second;
  }
  // Tested without the lock so other threads are not held up; two threads may both test a new
  // device, and the later answer is kept.
  const bool answer = record::stamps_are_reliable(fd);
  std::lock_guard lock(mutex_);
  reliable_[device] = answer;
  return answer;
}

std::optional<record::ContentKey> ImportBatch::remembered(int fd, const struct stat& info) {
  if (!record_ || anyway_ || !reliable(fd, info.st_dev)) return std::nullopt;
  auto key = record_->hashed_key(record::stamp_of(info));
  if (!key) return std::nullopt;  // read again
  return *key;
}

void ImportBatch::hashed(int fd, const struct stat& info, const record::ContentKey& key,
                         std::int64_t read_started_ns) {
  if (!record_ || !key.full || !reliable(fd, info.st_dev)) return;
  std::lock_guard lock(mutex_);
  hashed_.push_back({record::stamp_of(info), key, read_started_ns});
}

void ImportBatch::remember_hashed() {
  std::vector<record::ImportRecord::HashedFile> files;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock and written after it, so threads that report hashed files do not
    // wait for the record.
    files.swap(hashed_);
  }
  if (record_ && !files.empty()) (void)record_->remember_hashed(files);  // only a saving for later
}

std::expected<bool, std::string> ImportBatch::known(int fd, std::uint64_t size) {
  if (!record_ || anyway_) return false;
  auto key = record::content_key(fd, size);
  if (!key) return std::unexpected(key.error());
  return known(*key, fd);
}

std::expected<bool, std::string> ImportBatch::known(const record::ContentKey& key, int fd) {
  if (!record_ || anyway_) return false;
  const std::uint64_t size = key.size;
  auto found = record_->known(installation_, key, fd);
  if (!found) return std::unexpected(found.error());
  if (!*found) return false;
  const record::Known& known = **found;
  // A copy still being made may have no final name yet, so there is no file to look for.
  if (known.place == record::Place::Copying) return true;
  // The index and the record may be behind the folders: a file gone from where it was found
  // (processed, deleted or replaced) no longer counts. The content of whatever lies there
  // now was matched already unless its size differs.
  std::optional<fs::path> where;
  if (known.place == record::Place::Archive && archive_root_) where = *archive_root_ / known.name;
  else if (known.place != record::Place::Archive) where = sink_root_ / known.name;
  if (!where) return false;
  struct stat info;
  // lstat does not follow links, so a symbolic link under the old name does not count as the file.
  // If 5000 bytes were matched and 4200 lie there now, the answer is false.
  return ::lstat(where->c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == size;
}

record::CopyTicket ImportBatch::announce(const record::ContentKey& copy, std::string_view name_hint) {
  if (!recording()) return {};
  auto ticket = record_->begin_copy(batch_, copy, name_hint);
  if (!ticket) return {};
  std::lock_guard lock(mutex_);
  announced_.insert(ticket->id);
  return *ticket;
}

std::vector<record::CopyTicket> ImportBatch::announce(std::span<const record::ImportRecord::CopyToBegin> copies) {
  // One ticket per copy even when nothing is recorded, so callers can pair tickets and copies by
  // position.
  if (!recording()) return std::vector<record::CopyTicket>(copies.size());
  auto tickets = record_->begin_copies(batch_, copies);
  if (!tickets) return std::vector<record::CopyTicket>(copies.size());
  std::lock_guard lock(mutex_);
  for (const auto& ticket : *tickets) announced_.insert(ticket.id);
  return std::move(*tickets);
}

void ImportBatch::published(std::span<const record::ImportRecord::PublishedCopy> copies) {
  if (!recording() || copies.empty()) return;
  std::lock_guard lock(mutex_);
  // The copies are duplicated into the queue, so the caller's span need only last for this call;
  // the single-copy overload passes a local.
  to_record_.insert(to_record_.end(), copies.begin(), copies.end());
  if (!recorder_.joinable()) recorder_ = std::thread([this] { record_published(); });
  to_record_changed_.notify_all();
}

void ImportBatch::record_published() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Closing does not cut the queue short: the thread leaves only once it is empty. Three copies
    // queued during one write go together in the next.
    to_record_changed_.wait(lock, [&] { return closing_ || !to_record_.empty(); });
    if (to_record_.empty()) return;  // closing, and nothing left
    const auto copies = std::exchange(to_record_, {});
    const auto already = std::exchange(already_, {});
    lock.unlock();
    // A group the record cannot take stays announced, for the next start's repair.
    (void)record_->published_copies(copies);
    if (!already.empty()) (void)record_->note_already(batch_, std::span<const std::string>(already));
    remember_hashed();
    lock.lock();
    // Done whether or not the write succeeded, so end() does not abandon copies that already have
    // their names.
    for (const auto& copy : copies) announced_.erase(copy.ticket.id);
  }
}

// seen_ has no lock, so one thread must make these calls. The first copy with a given size and
// full hash returns true, the second false; without a full hash, or with anyway, each counts as
// first.
bool ImportBatch::first_of_its_content(const record::ContentKey& copy) {
  if (anyway_ || !copy.full) return true;
  return seen_.emplace(copy.size, *copy.full).second;
}

void ImportBatch::published(const record::CopyTicket& ticket, std::string_view name) {
  if (!recording() || ticket.id == 0) return;
  const record::ImportRecord::PublishedCopy copy{ticket, std::string(name)};
  published(std::span(&copy, 1));
}

void ImportBatch::abandoned(const record::CopyTicket& ticket) {
  if (!recording() || ticket.id == 0) return;
  (void)record_->abandoned(ticket);
  std::lock_guard lock(mutex_);
  announced_.erase(ticket.id);
}

// Does not wake the recording thread; the note waits for the next published group or the end.
void ImportBatch::note_already(std::string_view item) {
  if (!recording()) return;
  std::lock_guard lock(mutex_);
  already_.emplace_back(item);
}

void ImportBatch::note_skipped(std::string_view item, std::string_view reason) {
  if (recording()) (void)record_->note_skipped(batch_, item, reason);
}

void ImportBatch::end(record::BatchState state) {
  if (ended_) return;
  // Set before the work, so a second call or the destructor does nothing. Copies must be handed to
  // published() before this point, as the recording thread is joined here.
  ended_ = true;
  if (!recording()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  to_record_changed_.notify_all();
  // Must come before announced_ is taken, or copies still being written would be abandoned. With
  // 7, 8 and 9 announced and 7 and 8 published, only 9 is left.
  if (recorder_.joinable()) recorder_.join();
  std::set<std::int64_t> left;
  std::vector<std::string> already;
  {
    std::lock_guard lock(mutex_);
    left.swap(announced_);
    already = std::exchange(already_, {});
  }
  (void)record_->note_already(batch_, std::span<const std::string>(already));
  remember_hashed();
  for (const auto id : left) (void)record_->abandoned(record::CopyTicket{id});
  (void)record_->end_batch(batch_, state);
}

}  // namespace veskari

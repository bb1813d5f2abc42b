#include "sink/folder_import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "core/files.hpp"
#include "core/ordered_pipeline.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "server_app/contract.hpp"
#include "sink/import_record_service.hpp"
#include "sink/sink.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// `work` on a thread of its own, joined when the answer is; run here when no thread can be made.
template <class Work>
std::jthread beside(Work work) {
  try {
    return std::jthread(std::move(work));
  } catch (const std::system_error&) {
    work();
    return std::jthread();
  }
}

struct Entry {
  std::string name;
  unsigned char type;  // DT_* as the listing had it; DT_UNKNOWN is settled with fstatat
};

// The names in the open folder `dir`, in byte order, "." and ".." left out.
std::expected<std::vector<Entry>, int> list_folder(int dir) {
  // Opened anew through "." instead of duplicated: a duplicate would share its read position with
  // `dir`, and the second pass over the same folder would start where the first one ended.
  UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return std::unexpected(errno);
  DIR* stream = ::fdopendir(listing.get());
  if (!stream) return std::unexpected(errno);
  (void)listing.release();  // closedir closes it now
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
  std::vector<Entry> entries;
  for (;;) {
    // readdir answers null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (!entry) {
      if (errno != 0) return std::unexpected(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The name is copied because the next readdir may overwrite the entry it points into.
    entries.push_back(Entry{std::string(name), entry->d_type});
  }
  // std::string compares bytes as unsigned values: "Z" (0x5A) sorts before "a" (0x61), and
  // non-ASCII names come after both.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

unsigned char type_of(int dir, const Entry& entry) {
  if (entry.type != DT_UNKNOWN) return entry.type;
  struct stat info;
  // Passing the entry on as a regular file sends it to `on_file`, so an import's openat fails on
  // it and reports the error.
  if (::fstatat(dir, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return DT_REG;  // its open tells why
  if (S_ISREG(info.st_mode)) return DT_REG;
  if (S_ISDIR(info.st_mode)) return DT_DIR;
  if (S_ISLNK(info.st_mode)) return DT_LNK;
  // Sockets and devices get this type too; walk() treats whatever is not a file, folder or link
  // alike, as Met::Other.
  return DT_FIFO;
}

// What the walk met besides regular files.
enum class Met { Hidden, Link, Other, Unreadable, TooDeep, Sink };

// Walks the tree below `root` depth first, each folder's entries in byte order, opening every
// folder from its parent's descriptor without following a link. `on_file(dir, name, shown)`
// gets each regular file (or what claimed to be one) and answers false to stop; `on_skip(met,
// shown, error)` everything left out. `shown` is the readable path. Stops when `cancel` fires.
// Answers false when it was stopped.
// A folder whose identity is `excluded` (the Sink) is left out. `on_leave(dir)` is told
// before the walk lets go of a folder's descriptor (the root's included, which stays open),
// and answers false to stop.
template <class OnFile, class OnSkip, class OnLeave = bool (*)(int)>
bool walk(int root, const std::string& root_shown, const Cancellation* cancel, const std::optional<FileIdentity>& excluded,
          OnFile&& on_file, OnSkip&& on_skip, OnLeave&& on_leave = [](int) { return true; }) {
  struct Frame {
    UniqueFd own;  // closed when the walk leaves it (the root belongs to the caller)
    int dir;
    std::string shown;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](UniqueFd own, int dir, std::string shown) {
    auto entries = list_folder(dir);
    if (!entries) {
      on_skip(Met::Unreadable, shown, entries.error());
      return;
    }
    stack.push_back(Frame{std::move(own), dir, std::move(shown), std::move(*entries)});
  };
  enter(UniqueFd(), root, root_shown);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      if (!on_leave(frame.dir)) return false;
      stack.pop_back();
      continue;
    }
    if (cancel && cancel->cancelled()) return false;
    const Entry& entry = frame.entries[frame.next++];
    std::string shown = frame.shown + "/" + lossy_utf8(entry.name);
    if (entry.name.starts_with('.')) {
      on_skip(Met::Hidden, shown, 0);
      continue;
    }
    switch (type_of(frame.dir, entry)) {
      case DT_REG:
        if (!on_file(frame.dir, entry.name, shown)) return false;
        break;
      case DT_LNK:
        on_skip(Met::Link, shown, 0);
        break;
      case DT_DIR: {
        if (stack.size() > static_cast<std::size_t>(folder_depth_limit)) {
          on_skip(Met::TooDeep, shown, 0);
          break;
        }
        UniqueFd child(::openat(frame.dir, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
          // Swapped for a link since it was listed: left out like any link. With O_DIRECTORY
          // the system answers ENOTDIR for a link as for a file, so what is there now decides.
          const int error = errno;
          struct stat now;
          if ((error == ELOOP || error == ENOTDIR) &&
              ::fstatat(frame.dir, entry.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode))
            on_skip(Met::Link, shown, 0);
          else
            on_skip(Met::Unreadable, shown, error);
          break;
        }
        struct stat info;
        if (excluded && ::fstat(child.get(), &info) == 0 && *excluded == FileIdentity{info.st_dev, info.st_ino}) {
          on_skip(Met::Sink, shown, 0);
          break;
        }
        const int fd = child.get();
        enter(std::move(child), fd, std::move(shown));  // `frame` may dangle from here on
        break;
      }
      default:
        on_skip(Met::Other, shown, 0);
        break;
    }
  }
  return true;
}

Said could_not_read(std::string_view item, const std::string& error) {
  return say(N_("Could not read {file}: {error}"), {{"file", item}, {"error", error}});
}

Said skip_sentence(Met met, const std::string& shown, int error) {
  switch (met) {
    case Met::Hidden:
      return say(N_("{file} is hidden and was skipped."), {{"file", shown}});
    case Met::Link:
      return symlink_said(shown);
    case Met::Other:
      return not_a_file_said(shown);
    case Met::TooDeep:
      return say(N_("{file} lies too deep in the folder and was skipped."), {{"file", shown}});
    case Met::Sink:
      return say(N_("{file} is the Sink itself and was skipped."), {{"file", shown}});
    case Met::Unreadable:
      break;
  }
  return could_not_read(shown, os_error_text(error));
}

// Work handed over one item at a time (by a walk that cannot say how much is to come),
// prepared on a few threads and taken by the thread that hands it over, in the order handed
// over, so the preparing goes on from one folder into the next. At most `ahead` items wait
// between being handed over and being taken. `take` answers false to stop: nothing more is
// started, and what was prepared but not taken is destroyed with the stream. `prepare` must
// not throw; it is called from several threads at once.
template <class Item, class Result>
class OrderedStream {
 public:
  using Prepare = std::function<Result(const Item&)>;
  using Take = std::function<bool(Item&, Result&)>;
  OrderedStream(unsigned workers, std::size_t ahead, Prepare prepare, Take take)
      : ahead_(std::max<std::size_t>(ahead, 1)), prepare_(std::move(prepare)), take_(std::move(take)) {
    if (workers > 1)
      for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { work(); });
  }
  ~OrderedStream() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_to_do_.notify_all();
    threads_.clear();  // joined
  }
  OrderedStream(const OrderedStream&) = delete;
  OrderedStream& operator=(const OrderedStream&) = delete;

  // Hands `item` over, taking whatever is ready in order, and waiting while `ahead` wait.
  // False once a take said stop.
  bool push(Item item) {
    if (stopped_) return false;
    if (threads_.empty()) {
      Result result = prepare_(item);
      stopped_ = !take_(item, result);
      return !stopped_;
    }
    {
      const std::lock_guard lock(mutex_);
      slots_.push_back(Slot{std::move(item), std::nullopt});
    }
    work_to_do_.notify_one();
    return take_ready(ahead_);
  }
  // Takes everything handed over; false when a take said stop.
  bool finish() { return take_ready(1); }

 private:
  struct Slot {
    Item item;
    std::optional<Result> result;
  };
  // Takes results in order while the first is ready, and waits for it while `waiting` or more
  // are not taken yet.
  bool take_ready(std::size_t waiting) {
    while (!stopped_) {
      std::unique_lock lock(mutex_);
      if (slots_.empty()) return true;
      if (!slots_.front().result) {
        if (slots_.size() < waiting) return true;
        first_done_.wait(lock, [&] { return slots_.front().result.has_value(); });
      }
      Slot slot = std::move(slots_.front());
      slots_.pop_front();
      --started_;
      lock.unlock();
      stopped_ = !take_(slot.item, *slot.result);
    }
    return false;
  }
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_to_do_.wait(lock, [&] { return stopping_ || started_ < slots_.size(); });
      if (stopping_) return;
      // Slots are only ever added at the end and taken from the front once prepared: the one
      // started stays where it is until its result is in.
      Slot& slot = slots_[started_++];
      lock.unlock();
      Result result = prepare_(slot.item);
      lock.lock();
      slot.result.emplace(std::move(result));
      // Only the first one's result lets the taking thread on.
      if (&slot == &slots_.front()) first_done_.notify_one();
    }
  }

  const std::size_t ahead_;
  Prepare prepare_;
  Take take_;
  std::mutex mutex_;
  std::condition_variable work_to_do_;  // for the workers: a slot not started
  std::condition_variable first_done_;  // for the taking thread: the first slot's result
  std::deque<Slot> slots_;  // handed over and not taken yet, in order
  std::size_t started_ = 0;  // how many of `slots_` a worker has started
  bool stopping_ = false;
  bool stopped_ = false;  // the taking thread's own
  std::vector<std::jthread> threads_;
};

// How much of the work a file stands for beyond its bytes: opening, naming and linking it
// cost about as much as copying this many bytes.
constexpr double file_weight = 32.0 * 1024;

// Limits how often progress is reported and fills in the time left. It keeps references to the
// caller's counters and callback, so both must outlive it; the caller raises the counters and then
// calls tell().
class ProgressClock {
 public:
  ProgressClock(FolderProgress& progress, const std::function<void(const FolderProgress&)>& report,
                std::chrono::milliseconds every)
      : progress_(progress), report_(report), every_(every), start_(Clock::now()), last_(start_) {}

  void tell(bool always) {
    const auto now = Clock::now();
    if (!always && now - last_ < every_) return;
    last_ = now;
    auto& p = progress_;
    // Files can appear or grow after the count. Raising the totals keeps `done` from exceeding
    // `all`, so the time left cannot turn negative.
    p.files_total = std::max(p.files_total, p.files);
    p.bytes_total = std::max(p.bytes_total, p.bytes);
    const double done = static_cast<double>(p.bytes) + file_weight * static_cast<double>(p.files);
    const double all = static_cast<double>(p.bytes_total) + file_weight * static_cast<double>(p.files_total);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // Under a second, or with nothing done yet, a rate says nothing.
    if (done > 0 && elapsed >= 1.0) p.seconds_left = elapsed * (all - done) / done;
    else if (done >= all) p.seconds_left = 0.0;
    else p.seconds_left.reset();
    if (report_) report_(p);
  }

 private:
  FolderProgress& progress_;
  const std::function<void(const FolderProgress&)>& report_;
  std::chrono::milliseconds every_;
  // Must stay declared before `last_`, whose initializer reads it.
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace

std::expected<UniqueFd, std::string> open_handed_over_folder(const StagingItem& item) {
  const std::string& shown = item.shown;
  if (item.path.find('\0') != std::string::npos) return std::unexpected(could_not_read(shown, os_error_text(EINVAL)).shown);
  UniqueFd folder(::open(item.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ENOTDIR || errno == ELOOP) return std::unexpected(fill(_("{folder} is not a folder."), {{"folder", shown}}));
    return std::unexpected(could_not_read(shown, os_error_text(errno)).shown);
  }
  struct stat info;
  if (::fstat(folder.get(), &info) != 0) return std::unexpected(could_not_read(shown, os_error_text(errno)).shown);
  if (item.identity != FileIdentity{info.st_dev, info.st_ino}) return std::unexpected(item.changed_message);
  return folder;
}

FolderCount count_folder(int folder, const Cancellation* cancel) {
  FolderCount count;
  walk(
      folder, std::string(), cancel, std::nullopt,
      [&](int dir, const std::string& name, const std::string&) {
        ++count.files;
        struct stat info;
        // A file that cannot be examined, or is no longer regular, still counts as a file but adds
        // no bytes.
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
          count.bytes += static_cast<std::uint64_t>(info.st_size);
        return true;
      },
      [&](Met met, const std::string&, int) {
        switch (met) {
          case Met::Hidden: ++count.hidden; break;
          case Met::Link: ++count.links; break;
          case Met::Other: ++count.other; break;
          case Met::Unreadable:
          case Met::TooDeep:
          case Met::Sink: ++count.unreadable; break;
        }
      });
  return count;
}

std::expected<FolderImportResult, std::string> import_folder_files(
    int sink_dir, int folder, const std::string& shown, const FolderCount& totals, const Cancellation& cancel,
    const std::function<void(const FolderProgress&)>& progress, std::chrono::milliseconds report_every,
    staging::Temporary temporary, ImportBatch* record_batch) {
  FolderImportResult result;
  FolderProgress where{.files = 0, .files_total = totals.files, .bytes = 0, .bytes_total = totals.bytes, .seconds_left = {}};
  ProgressClock clock(where, progress, report_every);
  clock.tell(true);

  // The Sink itself may lie below the folder (an import of the home folder): its copies are
  // not imported again.
  std::optional<FileIdentity> sink;
  if (struct stat info; ::fstat(sink_dir, &info) == 0) sink = FileIdentity{info.st_dev, info.st_ino};
  if (struct stat info; sink && ::fstat(folder, &info) == 0 && *sink == FileIdentity{info.st_dev, info.st_ino}) {
    result.skipped.push_back(skip_sentence(Met::Sink, shown, 0).shown);
    clock.tell(true);
    return result;
  }
  bool no_free_name = false;
  bool stopped = false;

  // What the walk met in one folder, in its order: files to copy and what was left out. The
  // copies of a batch are made on a few threads at once and named one by one in the walk's
  // order (staging does the same), so names, the list of what was left out and the progress
  // come out as if one file were copied after another.
  struct LeftOut {
    Met met;
    int error;
  };
  struct Pending {
    std::shared_ptr<const UniqueFd> dir;  // its folder, open until the file is copied
    std::string name;
    std::string path;
    std::optional<LeftOut> skipped;  // left out by the walk: nothing to copy
  };
  struct Prepared {
    std::optional<Said> refusal;
    std::uint64_t bytes = 0;
    StagingItem item;  // what the naming tells of this file
    std::expected<staging::ReadyCopy, staging::Refused> copy;
  };
  auto refuse = [](Said said) {
    Prepared prepared;
    prepared.refusal = std::move(said);
    return prepared;
  };
  // Copies made and waiting to be named, in the walk's order. They are named a group at a
  // time: announced to the record together, published one by one, then recorded together, so
  // the record takes two transactions per group rather than two per file.
  constexpr std::size_t record_group = 128;
  staging::NameNumbers numbers;
  std::vector<std::pair<Pending, Prepared>> held;
  auto settle = [&] {
    std::vector<char> known(held.size(), 0);
    std::vector<staging::ReadyCopy*> to_publish;
    for (std::size_t h = 0; h < held.size(); ++h) {
      auto& [pending, prepared] = held[h];
      if (pending.skipped) continue;
      auto& copy = prepared.copy;
      // Already there, or the same content as an earlier file of this import.
      known[h] = (!copy && copy.error().kind == staging::Refused::Kind::Known) ||
                 (copy && copy->content && record_batch && !record_batch->first_of_its_content(*copy->content));
      if (!prepared.refusal && !known[h] && copy) to_publish.push_back(&*copy);
    }
    if (record_batch) staging::announce_copies(*record_batch, to_publish);
    std::vector<record::ImportRecord::PublishedCopy> published;
    for (std::size_t h = 0; h < held.size() && !no_free_name; ++h) {
      auto& [pending, prepared] = held[h];
      if (pending.skipped) {
        if (pending.skipped->met == Met::Hidden) result.skipped_by_rule.push_back(result.skipped.size());
        auto said = skip_sentence(pending.skipped->met, pending.path, pending.skipped->error);
        if (record_batch) record_batch->note_skipped(pending.path, said.english);
        result.skipped.push_back(std::move(said.shown));
        continue;
      }
      // A cancel is taken between files: the one named last is complete, and the copies not
      // named yet are gone as they are dropped (their announcements forgotten as the batch ends).
      if (cancel.cancelled()) {
        stopped = true;
        break;
      }
      ++where.files;
      auto& copy = prepared.copy;
      if (prepared.refusal) {
        if (record_batch) record_batch->note_skipped(pending.path, prepared.refusal->english);
        result.skipped.push_back(std::move(prepared.refusal->shown));
      } else if (known[h]) {
        if (copy) copy = std::unexpected(staging::Refused{staging::Refused::Kind::Known, {}});  // gone from the Sink
        where.bytes += prepared.bytes;
        ++result.already;
        result.already_bytes += prepared.bytes;
        if (record_batch) record_batch->note_already(pending.path);
      } else {
        const auto ticket = copy ? copy->ticket : record::CopyTicket{};
        auto stored = staging::publish_copy(sink_dir, copy, prepared.item, &numbers);
        where.bytes += prepared.bytes;
        if (stored) {
          if (record_batch && ticket.id != 0) published.push_back({ticket, *stored});
          ++result.staged;
          result.staged_bytes += prepared.bytes;
        } else if (stored.error().kind == staging::Refused::Kind::NoFreeName) {
          no_free_name = true;  // the copies announced and not named are forgotten as the batch ends
        } else {
          if (record_batch) {
            record_batch->abandoned(ticket);
            record_batch->note_skipped(pending.path, stored.error().stored());
          }
          result.skipped.push_back(std::move(stored.error().message));
        }
      }
      clock.tell(false);
    }
    if (record_batch) record_batch->published(published);
    held.clear();
  };
  // The files are copied on a few threads while the walk goes on, from one folder into the
  // next, and named in the walk's order as their copies come in.
  OrderedStream<Pending, Prepared> copies(
      staging::copy_threads(totals.files), staging::copies_ahead,
      [&](const Pending& pending) -> Prepared {
        if (pending.skipped) return {};
        try {
          if (!*pending.dir) return refuse(could_not_read(pending.path, os_error_text(EMFILE)));
          UniqueFd source(::openat(pending.dir->get(), pending.name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
          struct stat info;
          if (!source)
            return refuse(errno == ELOOP ? symlink_said(pending.path) : could_not_read(pending.path, os_error_text(errno)));
          if (::fstat(source.get(), &info) != 0) return refuse(could_not_read(pending.path, os_error_text(errno)));
          if (!S_ISREG(info.st_mode)) return refuse(not_a_file_said(pending.path));
          if (info.st_size == 0) return refuse(empty_file_said(pending.path));
          auto changed = say(N_("{file} changed while it was copied and was skipped."), {{"file", pending.path}});
          Prepared prepared{std::nullopt, static_cast<std::uint64_t>(info.st_size),
                            StagingItem{std::string(), pending.path, std::nullopt, std::move(changed.shown),
                                        std::move(changed.english)},
                            {}};
          prepared.copy = staging::prepare_copy(sink_dir, source.get(), info, pending.name, prepared.item, temporary,
                                                record_batch, &numbers);
          return prepared;
        } catch (const std::bad_alloc&) {
          return refuse(could_not_read(pending.path, os_error_text(ENOMEM)));
        }
      },
      [&](Pending& pending, Prepared& prepared) {
        if (stopped || (!pending.skipped && cancel.cancelled())) {
          stopped = true;
          return false;
        }
        held.emplace_back(std::move(pending), std::move(prepared));
        if (held.size() >= record_group) settle();
        return !no_free_name && !stopped;
      });

  // The folder the walk is in, held open for its files' copies after the walk has left it: a
  // copy of the walk's descriptor, made for the first file of each folder.
  int current_dir = -1;
  std::shared_ptr<const UniqueFd> current;
  bool finished = walk(
      folder, shown, &cancel, sink,
      [&](int dir, const std::string& name, const std::string& path) {
        if (dir != current_dir || !current) {
          current = std::make_shared<const UniqueFd>(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
          current_dir = dir;
        }
        return copies.push(Pending{current, name, path, std::nullopt});
      },
      [&](Met met, const std::string& path, int error) {
        (void)copies.push(Pending{nullptr, std::string(), path, LeftOut{met, error}});
      },
      [&](int dir) {
        // The walk closes it next, and the same number may name another folder later.
        if (dir == current_dir) {
          current.reset();
          current_dir = -1;
        }
        return !no_free_name && !stopped;
      });
  // Cancelled between entries: what the walk met before the cancel is still told.
  finished = copies.finish() && finished;
  settle();
  // The walk runs ahead of the naming: a cancel that came once it had seen everything still
  // stopped what was left to name or tell, and the user asked for it.
  finished = finished && !stopped && !cancel.cancelled();
  if (no_free_name) return std::unexpected(std::string(_("Veskari could not choose a free name in the Sink.")));
  result.cancelled = !finished;
  clock.tell(true);
  return result;
}

std::expected<OrderedJson, std::string> import_folder(std::string_view instance_path, const StagingItem& folder,
                                                      const Cancellation& cancel,
                                                      const std::function<void(const FolderProgress&)>& progress) {
  return import_folder(instance_path, folder, cancel, progress, ImportChecks{});
}

std::expected<OrderedJson, std::string> import_folder(std::string_view instance_path, const StagingItem& folder,
                                                      const Cancellation& cancel,
                                                      const std::function<void(const FolderProgress&)>& progress,
                                                      const ImportChecks& checks) {
  auto root = open_handed_over_folder(folder);
  if (!root) return std::unexpected(root.error());
  // The folder is counted while the Sink script says where the Sink is.
  FolderCount totals;
  std::jthread counting = beside([&] { totals = count_folder(root->get(), &cancel); });
  auto target = staging::begin_import(instance_path, checks);
  if (counting.joinable()) counting.join();
  if (!target) return std::unexpected(target.error());
  ImportBatch& batch = *target->batch;

  auto imported = import_folder_files(target->sink_dir.get(), root->get(), folder.shown, totals, cancel, progress,
                                      std::chrono::milliseconds(250), staging::Temporary::Unnamed, &batch);
  if (!imported) {
    batch.end(record::BatchState::CutShort);
    return std::unexpected(imported.error());
  }
  // Every copy has its name: the record finishes the batch while the Sink script reports on
  // the Sink, which does not read the record.
  std::jthread ending = beside([&] { batch.end(imported->cancelled ? record::BatchState::Cancelled : record::BatchState::Finished); });
  auto snapshot = sink_json(target->sink.installation, contract::sink_status_report);
  if (ending.joinable()) ending.join();
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!snapshot->is_object()) return std::unexpected(_("The Sink returned an invalid status update."));
  const OrderedJson done = to_json(*imported);
  for (const auto& [key, value] : done.items()) (*snapshot)[key] = Json(value);
  (*snapshot)["files_total"] = totals.files;
  return to_ordered(*snapshot);
}

OrderedJson to_json(const FolderImportResult& result) {
  return OrderedJson{{"imported_files", result.staged},
                     {"imported_bytes", result.staged_bytes},
                     {"already_in_archive", result.already},
                     {"cancelled", result.cancelled},
                     {"stage_errors", result.skipped},
                     {"skipped_by_rule", result.skipped_by_rule}};
}

OrderedJson to_json(const FolderImportCount& count) {
  return OrderedJson{{"files", count.files},
                     {"newFiles", count.fresh},
                     {"alreadyInArchive", count.already},
                     {"cancelled", count.cancelled}};
}

std::expected<FolderImportCount, std::string> count_folder_import(std::string_view instance_path,
                                                                  const StagingItem& folder,
                                                                  const Cancellation& cancel,
                                                                  ImportRecordService* service) {
  auto root = open_handed_over_folder(folder);
  if (!root) return std::unexpected(root.error());
  auto sink = ensured_sink(instance_path);
  if (!sink) return std::unexpected(sink.error());
  auto sink_dir = staging::open_sink_for_staging(sink->sink);
  if (!sink_dir) return std::unexpected(sink_dir.error());
  const auto archive = import_archive_folder(sink->installation);
  record::InstallationId installation = 0;
  if (service) {
    if (auto prepared = service->prepare(sink->installation, archive, sink->sink, sink_dir->get())) {
      installation = *prepared;
      service->wait_for_index();
    } else {
      service = nullptr;
    }
  }
  ImportBatch checks(ImportBatch::ChecksOnly{}, service, installation, archive, sink->sink);

  FolderImportCount count;
  std::optional<FileIdentity> sink_identity;
  if (struct stat info; ::fstat(sink_dir->get(), &info) == 0) sink_identity = FileIdentity{info.st_dev, info.st_ino};
  if (struct stat info; sink_identity && ::fstat(root->get(), &info) == 0 &&
                        *sink_identity == FileIdentity{info.st_dev, info.st_ino})
    return count;  // the Sink itself: the import leaves it all out

  // The new contents seen so far: whole ones, and by size and partial hash those whose whole
  // hash was not taken (the files' positions in the walk), decided in a second walk only when
  // two of them share both.
  std::set<std::pair<std::uint64_t, record::Digest>> whole;
  std::map<std::pair<std::uint64_t, record::Digest>, std::vector<std::size_t>> partial;
  std::size_t position = 0;
  auto open_file = [](int dir, const std::string& name, struct stat& info) {
    UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)) file.reset();
    return file;
  };
  const bool finished = walk(
      root->get(), folder.shown, &cancel, sink_identity,
      [&](int dir, const std::string& name, const std::string&) {
        ++count.files;
        const std::size_t at = position++;
        struct stat info;
        const UniqueFd file = open_file(dir, name, info);
        if (!file) return true;  // the import leaves it out, and says why
        const auto size = static_cast<std::uint64_t>(info.st_size);
        // A file read whole before and unchanged since is not read again.
        std::expected<record::ContentKey, std::string> key = std::unexpected(std::string());
        if (auto remembered = checks.remembered(file.get(), info)) {
          key = std::move(*remembered);
        } else {
          const std::int64_t started = record::wall_clock_ns();
          key = record::content_key(file.get(), size);
          if (key && key->full) checks.hashed(file.get(), info, *key, started);
        }
        if (!key) return true;
        auto known = checks.known(*key, file.get());
        if (known && *known) {
          ++count.already;
        } else if (key->full ? !whole.emplace(size, *key->full).second : false) {
          ++count.already;
        } else {
          ++count.fresh;
          if (!key->full) partial[{size, key->partial}].push_back(at);
        }
        return true;
      },
      [](auto, const std::string&, int) {});
  count.cancelled = !finished;
  std::set<std::size_t> undecided;
  for (const auto& [key, positions] : partial)
    if (positions.size() > 1) undecided.insert(positions.begin(), positions.end());
  if (undecided.empty() || count.cancelled) return count;

  position = 0;
  whole.clear();
  count.cancelled = !walk(
      root->get(), folder.shown, &cancel, sink_identity,
      [&](int dir, const std::string& name, const std::string&) {
        if (!undecided.contains(position++)) return true;
        struct stat info;
        const UniqueFd file = open_file(dir, name, info);
        if (!file) return true;
        const auto size = static_cast<std::uint64_t>(info.st_size);
        auto digest = record::full_hash(file.get(), size);
        if (digest && !whole.emplace(size, *digest).second) {
          --count.fresh;
          ++count.already;
        }
        return true;
      },
      [](auto, const std::string&, int) {});
  return count;
}

fs::path import_start_folder() {
  std::error_code error;
  // GLib answers null when no such folder is configured, and a configured one may not exist; the
  // error_code overload makes a failed check count as "no folder" instead of throwing.
  if (const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
      pictures && *pictures && fs::is_directory(pictures, error))
    return pictures;
  return g_get_home_dir();
}

OrderedJson to_json(const FolderProgress& progress) {
  return OrderedJson{{"type", "progress"},
                     {"files", progress.files},
                     {"filesTotal", progress.files_total},
                     {"bytes", progress.bytes},
                     {"bytesTotal", progress.bytes_total},
                     {"secondsLeft", progress.seconds_left ? OrderedJson(*progress.seconds_left) : OrderedJson()}};
}

}  // namespace veskari

#include "sink/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <utility>
#include <system_error>
#include <thread>

#include "core/fd.hpp"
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

constexpr int last_number = 9999;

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

// Number 1 stands for the file's own name.
std::string candidate(std::string_view name, int number) {
  return number == 1 ? std::string(name) : numbered_name(name, number);
}

// Free means the lookup fails, links followed: a dangling link counts as free here and is
// then met as EEXIST when the copy is put in place.
bool name_is_free(int dir, const std::string& name) {
  struct stat info;
  return ::fstatat(dir, name.c_str(), &info, 0) != 0;
}

std::optional<int> first_free(int dir, std::string_view name, int from) {
  for (int number = from; number <= last_number; ++number)
    if (name_is_free(dir, candidate(name, number))) return number;
  return std::nullopt;
}

bool tmpfile_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool copy_range_unsupported(int error) {
  return error == EXDEV || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

std::expected<void, int> write_all(int out, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(out, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// In the kernel where it can (a reflink or a page-cache copy, no trip through user space),
// by reading and writing where it cannot. Both paths use the file offsets, so the second
// carries on where the first stopped. Answers how many bytes were copied.
std::expected<off_t, int> read_write(int in, int out, off_t copied, record::CopyHasher* hasher) {
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return copied;
    if (hasher) hasher->feed({reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(n)});
    if (auto written = write_all(out, buffer.data(), static_cast<std::size_t>(n)); !written)
      return std::unexpected(written.error());
    copied += n;
  }
}

// A copy that is hashed too: every block read once, hashed and written.
std::expected<off_t, int> copy_data(int in, int out, off_t size, record::CopyHasher* hasher) {
  if (hasher) return read_write(in, out, 0, hasher);
  constexpr std::size_t range_chunk = std::size_t{1} << 30;
  off_t copied = 0;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, range_chunk, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0) {
      // Pseudo-files report a size yet give nothing here; reading them works.
      if (copied == 0 && size > 0) break;
      return copied;
    }
    if (errno == EINTR) continue;
    if (!copy_range_unsupported(errno)) return std::unexpected(errno);
    break;
  }
  return read_write(in, out, copied, nullptr);
}

}  // namespace

namespace staging {

// A copy in the making inside the Sink, invisible under any ordinary name until `publish`.
// Whatever is not published is gone when this ends: an unnamed file with its descriptor, a
// named one by unlinking it.
class StagedCopy {
 public:
  explicit StagedCopy(int dir) : dir_(dir) {}
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;
  ~StagedCopy() {
    fd_.reset();
    if (!temporary_name_.empty() && !published_) ::unlinkat(dir_, temporary_name_.c_str(), 0);
  }

  std::expected<void, int> open(staging::Temporary kind) {
    if (kind == staging::Temporary::Unnamed) {
      fd_.reset(::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (fd_) return {};
      if (!tmpfile_unsupported(errno)) return std::unexpected(errno);
    }
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[17];
      std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
      std::string name = std::string(contract::sink_incoming_prefix) + suffix;
      fd_.reset(::openat(dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (fd_) {
        temporary_name_ = std::move(name);
        return {};
      }
      if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
  }

  int fd() const { return fd_.get(); }

  // Gives the finished copy `name` unless something is there already (EEXIST).
  std::expected<void, int> publish(const std::string& name) {
    if (temporary_name_.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
      if (::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
      const int error = errno;
      // Without /proc only AT_EMPTY_PATH is left, which needs CAP_DAC_READ_SEARCH.
      if (error != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return std::unexpected(error);
      if (::linkat(fd_.get(), "", dir_, name.c_str(), AT_EMPTY_PATH) == 0) return {};
      return std::unexpected(errno);
    }
    if (::renameat2(dir_, temporary_name_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) == 0) {
      published_ = true;
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name just the same.
    if (::linkat(dir_, temporary_name_.c_str(), dir_, name.c_str(), 0) != 0) return std::unexpected(errno);
    published_ = true;
    ::unlinkat(dir_, temporary_name_.c_str(), 0);
    return {};
  }

 private:
  int dir_;
  UniqueFd fd_;
  std::string temporary_name_;  // empty for an unnamed file
  bool published_ = false;
};

ReadyCopy::ReadyCopy() = default;
ReadyCopy::~ReadyCopy() = default;
ReadyCopy::ReadyCopy(ReadyCopy&&) noexcept = default;
ReadyCopy& ReadyCopy::operator=(ReadyCopy&&) noexcept = default;

}  // namespace staging

namespace {

Said could_not_read(std::string_view item, const std::string& error) {
  return say(N_("Could not read {file}: {error}"), {{"file", item}, {"error", error}});
}
Said could_not_add(std::string_view item, const std::string& error) {
  return say(N_("Could not add {file}: {error}"), {{"file", item}, {"error", error}});
}

// The refusals decided from the item's own metadata, before anything is copied.
std::optional<Said> refusal(const StagingItem& item) {
  const std::string& shown = item.shown;
  // A path is a C string to the system; an embedded NUL would name some other file.
  if (item.path.find('\0') != std::string::npos) return could_not_read(shown, os_error_text(EINVAL));
  struct stat info;
  if (::lstat(item.path.c_str(), &info) != 0) return could_not_read(shown, os_error_text(errno));
  if (S_ISLNK(info.st_mode)) return symlink_said(shown);
  if (!S_ISREG(info.st_mode)) return not_a_file_said(shown);
  if (info.st_size == 0) return empty_file_said(shown);
  return std::nullopt;
}

// The refusal for an item that changed since it was handed over.
staging::Refused changed(const StagingItem& item) {
  return staging::Refused{staging::Refused::Kind::Item, item.changed_message, item.changed_english};
}

}  // namespace

Said say(const char* text, std::initializer_list<std::pair<std::string_view, FillValue>> values) {
  return Said{fill(g_dgettext(GETTEXT_PACKAGE, text), values), fill(text, values)};
}

Said symlink_said(std::string_view item) {
  return say(N_("{file} is a symbolic link and was skipped."), {{"file", item}});
}
Said not_a_file_said(std::string_view item) { return say(N_("{file} is not a file."), {{"file", item}}); }
Said empty_file_said(std::string_view item) { return say(N_("{file} is empty."), {{"file", item}}); }
std::string symlink_message(std::string_view item) { return symlink_said(item).shown; }
std::string not_a_file_message(std::string_view item) { return not_a_file_said(item).shown; }
std::string empty_file_message(std::string_view item) { return empty_file_said(item).shown; }

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat info;
  if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::string stored_name(std::string_view file_name) {
  const std::string_view prefix = contract::sink_incoming_prefix;
  while (file_name.starts_with(prefix)) file_name.remove_prefix(prefix.size());
  return file_name.empty() ? std::string("import") : std::string(file_name);
}

std::string numbered_name(std::string_view file_name, int number) {
  std::string_view stem = file_name;
  std::optional<std::string_view> extension;
  if (const auto dot = file_name.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = file_name.substr(0, dot);
    extension = file_name.substr(dot + 1);
  }
  std::string name = is_valid_utf8(stem) ? std::string(stem) : std::string("import");
  name += '-';
  name += std::to_string(number);
  if (extension && is_valid_utf8(*extension)) {
    name += '.';
    name += *extension;
  }
  return name;
}

std::optional<std::string> staging_refusal(const StagingItem& item) {
  if (auto message = refusal(item)) return std::move(message->shown);
  UniqueFd source(::open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!source) {
    if (errno == ELOOP) return symlink_message(item.shown);
    return could_not_add(item.shown, os_error_text(errno)).shown;
  }
  struct stat info;
  if (::fstat(source.get(), &info) != 0) return could_not_add(item.shown, os_error_text(errno)).shown;
  if (item.identity != FileIdentity{info.st_dev, info.st_ino}) return item.changed_message;
  return std::nullopt;
}

namespace staging {

namespace {
const std::chrono::system_clock::time_point started_at = std::chrono::system_clock::now();
}  // namespace

std::chrono::system_clock::time_point process_start() { return started_at; }

void remove_leftovers(int sink_dir, std::chrono::system_clock::time_point started) {
  UniqueFd listing(::openat(sink_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return;
  (void)listing.release();  // closedir closes it now
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  const std::string_view prefix = contract::sink_incoming_prefix;
  const auto started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch());
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    struct stat info;
    if (::fstatat(sink_dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto written = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    if (written < started_ns) ::unlinkat(sink_dir, entry->d_name, 0);
  }
}

std::expected<UniqueFd, std::string> open_sink_for_staging(const fs::path& sink) {
  if (auto made = create_folders(sink); !made)
    return std::unexpected(fill(_("Could not prepare the Sink: {error}"), {{"error", os_error_text(made.error())}}));
  UniqueFd sink_dir(::open(sink.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!sink_dir) return std::unexpected(fill(_("Could not prepare the Sink: {error}"), {{"error", os_error_text(errno)}}));
  remove_leftovers(sink_dir.get(), process_start());
  return sink_dir;
}

ImportTarget::ImportTarget() = default;
ImportTarget::ImportTarget(ImportTarget&&) noexcept = default;
ImportTarget& ImportTarget::operator=(ImportTarget&&) noexcept = default;
ImportTarget::~ImportTarget() = default;

std::expected<ImportTarget, std::string> begin_import(std::string_view instance_path, const ImportChecks& checks) {
  ImportTarget target;
  auto sink = ensured_sink(instance_path);
  if (!sink) return std::unexpected(sink.error());
  target.sink = std::move(*sink);
  auto sink_dir = open_sink_for_staging(target.sink.sink);
  if (!sink_dir) return std::unexpected(sink_dir.error());
  target.sink_dir = std::move(*sink_dir);
  const auto archive = import_archive_folder(target.sink.installation);
  ImportRecordService* service = checks.service;
  record::InstallationId installation = 0;
  // Counted as an import from before it prepares, so that the look through the folders that
  // preparing asks for waits for the batch as it would once the batch has begun.
  struct Preparing {
    ImportRecordService* service;
    explicit Preparing(ImportRecordService* given) : service(given) {
      if (service) service->batch_began();
    }
    ~Preparing() {
      if (service) service->batch_ended();
    }
    Preparing(const Preparing&) = delete;
    Preparing& operator=(const Preparing&) = delete;
  } preparing(checks.service);
  if (service) {
    auto prepared = service->prepare(target.sink.installation, archive, target.sink.sink, target.sink_dir.get());
    if (prepared) installation = *prepared;
    else service = nullptr;
  }
  target.batch = std::make_unique<ImportBatch>(service, installation, checks.source, checks.anyway, archive,
                                               target.sink.sink);
  return target;
}

std::expected<ReadyCopy, Refused> prepare_copy(int sink_dir, int source, const struct stat& info,
                                               std::string_view file_name, const StagingItem& item,
                                               Temporary temporary, ImportBatch* batch, const NameNumbers* numbers) {
  auto failed = [&](int error) { return std::unexpected(Refused::item(could_not_add(item.shown, os_error_text(error)))); };
  const bool recording = batch && batch->recording();
  // A file read whole before and unchanged since is not read again to be looked up.
  const std::optional<record::ContentKey> remembered = recording ? batch->remembered(source, info) : std::nullopt;
  // A small file is read once: its key, full hash included, is that of the bytes read, which
  // are then what the copy is written from. One that turns out longer than it was is copied
  // the usual way.
  // One buffer a thread, kept from file to file: a new one would be zeroed and faulted in for
  // every file.
  thread_local std::vector<unsigned char> whole;
  std::optional<record::ContentKey> key;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  auto read_whole = [&]() -> std::expected<void, Refused> {
    const std::size_t wanted = static_cast<std::size_t>(size) + 1;  // one more: a file that grew
    if (whole.size() < wanted) whole.resize(record::whole_file_span + 1);
    const std::int64_t started = record::wall_clock_ns();
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t n = ::pread(source, whole.data() + got, wanted - got, static_cast<off_t>(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(Refused::item(could_not_read(item.shown, os_error_text(errno))));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Shorter than it was: not the file that was handed over.
    if (got < size) return std::unexpected(changed(item));
    if (got == size) key = record::content_key_of(std::span(whole).first(got));
    if (key) batch->hashed(source, info, *key, started);
    return {};
  };
  if (recording && !remembered && size <= record::whole_file_span)
    if (auto read = read_whole(); !read) return std::unexpected(std::move(read.error()));
  if (recording) {
    auto known = remembered ? batch->known(*remembered, source) : key ? batch->known(*key, source) : batch->known(source, size);
    if (!known) return std::unexpected(Refused::item(could_not_read(item.shown, known.error())));
    if (*known) return std::unexpected(Refused{Refused::Kind::Known, {}});
  }
  // New after all: the copy is made, and keyed, from what is read now.
  if (recording && remembered && size <= record::whole_file_span)
    if (auto read = read_whole(); !read) return std::unexpected(std::move(read.error()));
  ReadyCopy ready;
  ready.name = stored_name(file_name);
  // No free name at all: nothing is copied.
  const int from = numbers ? numbers->first_to_try(ready.name) : 1;
  auto number = first_free(sink_dir, ready.name, from);
  if (!number && from > 1) number = first_free(sink_dir, ready.name, 1);
  if (!number) return std::unexpected(Refused{Refused::Kind::NoFreeName, {}});
  ready.number = *number;

  ready.copy = std::make_unique<StagedCopy>(sink_dir);
  if (auto opened = ready.copy->open(temporary); !opened) return failed(opened.error());
  if (key) {
    if (auto written = write_all(ready.copy->fd(), reinterpret_cast<const char*>(whole.data()), key->size); !written)
      return failed(written.error());
    ready.content = std::move(key);
  } else {
    std::optional<record::CopyHasher> hasher;
    if (recording) hasher.emplace();
    const std::int64_t started = record::wall_clock_ns();
    auto copied = copy_data(source, ready.copy->fd(), info.st_size, hasher ? &*hasher : nullptr);
    if (!copied) return failed(copied.error());
    // Truncated while it was read: what was copied is not the file that was handed over.
    if (*copied < info.st_size) return std::unexpected(changed(item));
    if (hasher) ready.content = hasher->finish();
    if (ready.content) batch->hashed(source, info, *ready.content, started);
  }
  if (::fchmod(ready.copy->fd(), info.st_mode & 0777) != 0) return failed(errno);
  return ready;
}

void announce_copies(ImportBatch& batch, std::span<ReadyCopy* const> copies) {
  std::vector<record::ImportRecord::CopyToBegin> announced;
  std::vector<ReadyCopy*> hashed;
  for (ReadyCopy* copy : copies) {
    if (!copy || !copy->content || copy->ticket.id != 0) continue;
    announced.push_back({*copy->content, candidate(copy->name, copy->number)});
    hashed.push_back(copy);
  }
  if (announced.empty()) return;
  const auto tickets = batch.announce(announced);
  for (std::size_t i = 0; i < hashed.size() && i < tickets.size(); ++i) hashed[i]->ticket = tickets[i];
}

int NameNumbers::first_to_try(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = next_.find(name);
  return found == next_.end() ? 1 : found->second;
}

void NameNumbers::given(const std::string& name, int number) {
  std::lock_guard lock(mutex_);
  int& next = next_[name];
  next = std::max(next, std::min(number + 1, last_number));
}

std::expected<std::string, Refused> publish_copy(int sink_dir, std::expected<ReadyCopy, Refused>& prepared,
                                                 const StagingItem& item, NameNumbers* numbers) {
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  ReadyCopy& ready = *prepared;
  // Something may have taken the chosen name while the copy was made: take the next free one.
  std::optional<int> number = ready.number;
  bool wrapped = false;
  for (;;) {
    std::string target = candidate(ready.name, *number);
    auto placed = ready.copy->publish(target);
    if (placed) {
      if (numbers) numbers->given(ready.name, *number);
      return target;
    }
    if (placed.error() != EEXIST)
      return std::unexpected(Refused::item(could_not_add(item.shown, os_error_text(placed.error()))));
    number = first_free(sink_dir, ready.name, *number + 1);
    // Started after the name itself: what lies before it may be free, once more from there.
    if (!number && numbers && !wrapped) {
      wrapped = true;
      number = first_free(sink_dir, ready.name, 1);
    }
    if (!number) return std::unexpected(Refused{Refused::Kind::NoFreeName, {}});
  }
}

std::expected<std::string, Refused> copy_open_file(int sink_dir, int source, const struct stat& info,
                                                   std::string_view file_name, const StagingItem& item,
                                                   Temporary temporary) {
  auto ready = prepare_copy(sink_dir, source, info, file_name, item, temporary);
  return publish_copy(sink_dir, ready, item);
}

unsigned copy_threads(std::size_t items) {
  if (items < 2) return 1;
  return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

namespace {

// The item opened and checked again, as it is now: never through a link that took its place,
// never blocking on a pipe. O_NOFOLLOW guards the last component only; a folder above it
// renamed away and replaced by a link leads elsewhere, which the identity bound at hand-over
// time tells.
std::expected<ReadyCopy, Refused> prepare_item(int sink_dir, const StagingItem& item, Temporary temporary,
                                               ImportBatch* batch = nullptr) {
  const std::string& shown = item.shown;
  auto failed = [&](int error) { return std::unexpected(Refused::item(could_not_add(shown, os_error_text(error)))); };
  auto refused = [](Said said) { return std::unexpected(Refused::item(std::move(said))); };

  if (item.path.find('\0') != std::string::npos) return failed(EINVAL);
  UniqueFd source(::open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!source) return errno == ELOOP ? refused(symlink_said(shown)) : failed(errno);
  struct stat info;
  if (::fstat(source.get(), &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return refused(not_a_file_said(shown));
  if (item.identity != FileIdentity{info.st_dev, info.st_ino}) return std::unexpected(changed(item));
  return prepare_copy(sink_dir, source.get(), info, fs::path(item.path).filename().native(), item, temporary, batch);
}

}  // namespace

std::expected<std::string, Refused> copy_to_free_name(int sink_dir, const StagingItem& item, Temporary temporary) {
  auto ready = prepare_item(sink_dir, item, temporary);
  return publish_copy(sink_dir, ready, item);
}

}  // namespace staging

std::expected<OrderedJson, std::string> stage_sink_files(
    std::string_view instance_path, const std::vector<std::expected<StagingItem, std::string>>& items) {
  return stage_sink_files(instance_path, items, ImportChecks{});
}

std::expected<OrderedJson, std::string> stage_sink_files(
    std::string_view instance_path, const std::vector<std::expected<StagingItem, std::string>>& items,
    const ImportChecks& checks) {
  if (items.empty()) return std::unexpected(_("Drop at least one file into Veskari Desktop."));
  // Nothing to stage: the installation is not even looked at.
  if (std::none_of(items.begin(), items.end(), [](const auto& item) { return item.has_value(); }))
    return std::unexpected(items.front().error());
  auto target = staging::begin_import(instance_path, checks);
  if (!target) return std::unexpected(target.error());
  ImportBatch& batch = *target->batch;
  const auto& sink = target->sink;

  // A file is staged at most once per call, however often it was handed over: the same token
  // sent again, or another token for the same file (the same device and inode, another link
  // to it included). A repeat is the same item as the first, so it makes no second copy, name
  // or sentence. An item that named nothing when it was handed over is known by its path.
  std::vector<std::size_t> distinct;
  distinct.reserve(items.size());
  {
    std::set<std::pair<dev_t, ino_t>> files_seen;
    std::set<std::string_view> paths_seen;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto& given = items[i];
      bool first = true;
      if (given && given->identity) first = files_seen.emplace(given->identity->device, given->identity->inode).second;
      else if (given) first = paths_seen.emplace(given->path).second;
      if (first) distinct.push_back(i);
    }
  }

  std::vector<std::string> staged;
  std::vector<std::string> errors;
  std::vector<std::string> already;
  std::vector<std::size_t> already_at;
  // Copies are made on a few threads at once (for small files most of the time is the file
  // system's work on the two folders, which runs side by side) and named one by one in the
  // order given, so files of the same name are numbered in that order, and a call that stops
  // leaves no copy of a later item behind.
  struct Prepared {
    std::optional<Said> refusal;  // refused before anything was copied
    std::expected<staging::ReadyCopy, staging::Refused> copy;
  };
  const int sink_fd = target->sink_dir.get();
  bool no_free_name = false;
  auto known = [&](std::size_t index) {
    already.push_back(lossy_utf8(fs::path(items[index]->path).filename().native()));
    already_at.push_back(index);
    batch.note_already(items[index]->shown);
  };
  run_ordered(
      distinct.size(), staging::copy_threads(distinct.size()), staging::copies_ahead,
      [&](std::size_t n) -> Prepared {
        const auto& given = items[distinct[n]];
        if (!given) return {Said{given.error(), given.error()}, {}};
        try {
          if (auto message = refusal(*given)) return {std::move(message), {}};
          return {std::nullopt, staging::prepare_item(sink_fd, *given, staging::Temporary::Unnamed, &batch)};
        } catch (const std::bad_alloc&) {
          return {could_not_add(given->shown, os_error_text(ENOMEM)), {}};
        }
      },
      [&](std::size_t n, Prepared& prepared) {
        if (prepared.refusal) {
          if (items[distinct[n]]) batch.note_skipped(items[distinct[n]]->shown, prepared.refusal->english);
          errors.push_back(std::move(prepared.refusal->shown));
          return true;
        }
        if (!prepared.copy && prepared.copy.error().kind == staging::Refused::Kind::Known) {
          known(distinct[n]);
          return true;
        }
        // The same content twice in one call: the first copy is the one kept.
        if (prepared.copy && prepared.copy->content && !batch.first_of_its_content(*prepared.copy->content)) {
          batch.abandoned(prepared.copy->ticket);
          prepared.copy->copy.reset();
          known(distinct[n]);
          return true;
        }
        if (prepared.copy) {
          staging::ReadyCopy* const copy = &*prepared.copy;
          staging::announce_copies(batch, std::span(&copy, 1));
        }
        const auto ticket = prepared.copy ? prepared.copy->ticket : record::CopyTicket{};
        auto stored = staging::publish_copy(sink_fd, prepared.copy, *items[distinct[n]]);
        if (stored) {
          batch.published(ticket, *stored);
          staged.push_back(lossy_utf8(*stored));
        } else if (stored.error().kind == staging::Refused::Kind::NoFreeName) {
          no_free_name = true;
          return false;
        } else {
          batch.abandoned(ticket);
          batch.note_skipped(items[distinct[n]]->shown, stored.error().stored());
          errors.push_back(std::move(stored.error().message));
        }
        return true;
      });
  if (no_free_name || (staged.empty() && already.empty())) {
    batch.end(no_free_name ? record::BatchState::CutShort : record::BatchState::Finished);
    if (no_free_name) return std::unexpected(_("Veskari could not choose a free name in the Sink."));
    return std::unexpected(errors.front());
  }
  // Every copy has its name: the record finishes the batch while the Sink script reports on
  // the Sink, which does not read the record.
  std::jthread ending = beside([&] { batch.end(record::BatchState::Finished); });
  auto snapshot = sink_json(sink.installation, contract::sink_status_report);
  if (ending.joinable()) ending.join();
  if (!snapshot) return std::unexpected(snapshot.error());
  // The lists cannot be set on anything but an object; the copies stay in the Sink.
  if (!snapshot->is_object()) return std::unexpected(_("The Sink returned an invalid status update."));
  (*snapshot)["staged_files"] = staged;
  (*snapshot)["stage_errors"] = errors;
  (*snapshot)["already_in_archive"] = already;
  (*snapshot)["already_in_archive_indexes"] = already_at;
  return to_ordered(*snapshot);
}

}  // namespace veskari

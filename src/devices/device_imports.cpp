/*
 * Turns mounted volumes into import offers or imports, one job at a time on a worker thread. A new
 * mount queues a look; a look that finds new files either makes an offer or, for a device always
 * imported, queues an import. Automatic imports are parked while the power gate holds and return
 * to the queue when it lets go. One mutex guards the queue, the plugged devices, the offers and
 * the import's state; it is released for the slow work and before the hooks run, since reporting a
 * change locks it again. Ejecting and opening the gate are sent to the main context.
 */
#include "devices/device_imports.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "core/translation.hpp"
#include "devices/camera_media.hpp"
#include "record/indexer.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> volume_size(const std::string& root) {
  struct statvfs info;
  if (::statvfs(root.c_str(), &info) != 0) return std::nullopt;
  // Blocks are counted in units of f_frsize: 1000 blocks of 4096 bytes give 4096000. The cast
  // comes before the product so that it is computed in 64 bits.
  return static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
}

// A piece of work for the main context, dropped unrun when the service has stopped first.
struct ContextWork {
  // Shared with the service, so the flag can still be read after the service is gone.
  std::shared_ptr<bool> alive;
  std::function<void()> work;
};

gboolean run_context_work(gpointer data) {
  auto* work = static_cast<ContextWork*>(data);
  if (*work->alive) work->work();
  // The work runs once; the ContextWork itself is freed by the destroy function given in
  // on_context.
  return G_SOURCE_REMOVE;
}

}  // namespace

OrderedJson to_json(const DeviceOffer& offer) {
  return OrderedJson{{"device", lossy_utf8(offer.device)},
                     {"name", offer.name},
                     {"installation", offer.installation},
                     {"newFiles", offer.new_files},
                     {"newBytes", offer.new_bytes}};
}

DeviceImports::DeviceImports(ImportRecordService& imports) : imports_(imports) {
  gate_.listen([this](bool holding) { gate_changed(holding); });
}

DeviceImports::~DeviceImports() { stop(); }

void DeviceImports::start(Hooks hooks) {
  // `context_` doubles as the sign of being started, so a second start changes nothing until stop
  // has run.
  if (context_) return;
  hooks_ = std::move(hooks);
  // The caller's thread-default context is the one on_context uses later, so start belongs on the
  // thread that runs that context.
  context_ = g_main_context_ref_thread_default();
  *alive_ = true;
  {
    // Must be cleared before the thread starts: after an earlier stop, run would otherwise leave
    // at once.
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { run(); });
  gate_.start();
  watch_.start([this](const MountedVolume& volume) { added(volume); },
               [this](const std::string& root) { removed(root); });
}

void DeviceImports::stop() {
  if (!context_) return;
  {
    // Set under the lock so that the worker cannot miss it between testing its condition and going
    // to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (cancel_) cancel_->cancel();
  }
  wake_.notify_all();
  // Joined without the lock, because the worker needs the mutex to finish its job and leave.
  if (thread_.joinable()) thread_.join();
  {
    // A start lists the mounts afresh.
    std::lock_guard lock(mutex_);
    jobs_.clear();
    waiting_.clear();
    plugged_.clear();
    offers_.clear();
  }
  *alive_ = false;
  watch_.stop();
  gate_.stop();
  // Released only after the join, since the worker may still use the context through on_context.
  g_main_context_unref(context_);
  context_ = nullptr;
}

// GLib may run the work before this returns when the calling thread can own the context, so call
// it without holding `mutex_`: work that locks it would deadlock.
void DeviceImports::on_context(std::function<void()> work) {
  if (!context_) return;
  g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_context_work,
                             new ContextWork{alive_, std::move(work)},
                             [](gpointer data) { delete static_cast<ContextWork*>(data); });
}

void DeviceImports::added(const MountedVolume& volume) {
  {
    std::lock_guard lock(mutex_);
    // A new mount at the same root replaces the old entry. Until look_at marks it, the device is
    // absent from state_json and root_of does not find it.
    plugged_[volume.root] = Plugged{volume, {}, false};
  }
  queue(Job{Job::Kind::LookAt, volume.root, {}, false, false});
}

void DeviceImports::removed(const std::string& root) {
  {
    std::lock_guard lock(mutex_);
    const auto found = plugged_.find(root);
    if (found == plugged_.end()) return;
    // Copied because the erase below destroys the entry, while the offers are matched by device
    // and the jobs by root.
    const std::string device = found->second.device;
    plugged_.erase(found);
    std::erase_if(offers_, [&](const DeviceOffer& offer) { return offer.device == device; });
    std::erase_if(waiting_, [&](const Job& job) { return job.root == root; });
    std::erase_if(jobs_, [&](const Job& job) { return job.root == root; });
    // What was copied stays, recorded; the rest is new the next time the device comes.
    if (importing_root_ == root && cancel_) cancel_->cancel();
  }
  changed();
}

// Takes the mutex itself, so callers must have released it.
void DeviceImports::queue(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

// Does not lock: the caller holds `mutex_` while this walks `plugged_`.
std::optional<std::string> DeviceImports::root_of(const std::string& device) const {
  for (const auto& [root, plugged] : plugged_)
    if (plugged.looked_at && plugged.device == device) return root;
  return std::nullopt;
}

std::expected<void, std::string> DeviceImports::import(const std::string& device, const std::string& installation,
                                                       bool eject) {
  // The target is the installation given, else the one in the device's offer, else what the hook
  // answers.
  std::string target = installation;
  std::optional<std::string> root;
  {
    std::lock_guard lock(mutex_);
    root = root_of(device);
    if (!root) return std::unexpected(std::string(_("This device is no longer connected.")));
    const auto offer = std::find_if(offers_.begin(), offers_.end(), [&](const auto& o) { return o.device == device; });
    if (target.empty() && offer != offers_.end()) target = offer->installation;
    std::erase_if(offers_, [&](const DeviceOffer& o) { return o.device == device; });
  }
  // The hook is asked outside the lock, so it may call back into this service.
  if (target.empty() && hooks_.installation) target = hooks_.installation().value_or("");
  if (target.empty()) return std::unexpected(std::string(_("Choose an installation to import into first.")));
  // Not marked automatic, so an import the user asked for runs even while the gate holds.
  queue(Job{Job::Kind::Import, *root, target, false, eject});
  changed();
  return {};
}

void DeviceImports::dismiss(const std::string& device) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(offers_, [&](const DeviceOffer& offer) { return offer.device == device; });
  }
  changed();
}

std::expected<void, std::string> DeviceImports::remember(const std::string& device, DeviceChoice choice) {
  if (auto remembered = remember_device_choice(device, choice); !remembered) return remembered;
  if (choice == DeviceChoice::Never) dismiss(device);
  return {};
}

void DeviceImports::import_now() {
  on_context([this] { gate_.import_now(); });
}

void DeviceImports::gate_changed(bool holding) {
  if (!holding) {
    std::lock_guard lock(mutex_);
    // Parked jobs go behind those already queued, and run_import asks the gate about each of them
    // again.
    for (auto& job : waiting_) jobs_.push_back(std::move(job));
    waiting_.clear();
  }
  wake_.notify_all();
  changed();
}

// Locks the mutex for the whole snapshot, so neither this nor changed may be called with it held.
OrderedJson DeviceImports::state_json() const {
  std::lock_guard lock(mutex_);
  OrderedJson offers = OrderedJson::array();
  for (const auto& offer : offers_) offers.push_back(to_json(offer));
  OrderedJson waiting = OrderedJson::array();
  for (const auto& job : waiting_) {
    const auto found = plugged_.find(job.root);
    // Without a plugged entry the mount folder's name stands in: "/media/CARD" gives "CARD".
    waiting.push_back(found == plugged_.end() ? fs::path(job.root).filename().string() : found->second.volume.name);
  }
  OrderedJson cameras = OrderedJson::array();
  for (const auto& [root, device] : plugged_)
    if (device.looked_at) cameras.push_back(device.volume.name);
  return OrderedJson{{"offers", std::move(offers)},
                     {"plugged", std::move(cameras)},
                     {"powerSaver", gate_.power_saver()},
                     {"holding", gate_.holding()},
                     {"waiting", std::move(waiting)},
                     {"importing", importing_ ? *importing_ : OrderedJson(nullptr)},
                     {"finished", finished_ ? *finished_ : OrderedJson(nullptr)}};
}

void DeviceImports::changed() {
  // The hook runs on whichever thread made the change, the worker included.
  if (hooks_.changed) hooks_.changed(state_json());
}

void DeviceImports::wait_until_idle() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, as the last job may still run. Jobs parked in `waiting_` do not
  // count as work.
  idle_.wait(lock, [this] { return stopping_ || (jobs_.empty() && !busy_); });
}

void DeviceImports::run() {
  // Devices are looked at and imported while the user works: they yield to everything else.
  (void)record::lower_thread_priority();
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set under the same lock that took the job out, so wait_until_idle cannot see an empty queue
    // and an idle worker in between.
    busy_ = true;
    lock.unlock();
    if (job.kind == Job::Kind::LookAt) look_at(job);
    else run_import(job);
    lock.lock();
    busy_ = false;
    // A look that queued an import has done so by now, so idleness is not announced between the
    // two.
    if (jobs_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

void DeviceImports::look_at(const Job& job) {
  MountedVolume volume;
  {
    std::lock_guard lock(mutex_);
    const auto found = plugged_.find(job.root);
    if (found == plugged_.end()) return;
    // A copy, because the entry may be removed while the device is read without the lock.
    volume = found->second.volume;
  }
  // A volume without camera folders stays unmarked and is never offered.
  if (camera_folders_at(volume.root).empty()) return;
  const std::string device = lossy_utf8(volume_identity(volume, volume_size(volume.root)));
  {
    std::lock_guard lock(mutex_);
    // Looked up again, since the device may have been unplugged while its identity was worked out.
    const auto found = plugged_.find(job.root);
    if (found == plugged_.end()) return;
    found->second.device = device;
    found->second.looked_at = true;
  }
  changed();
  // Nothing means that no count was made or that it failed; zero means the count found no new
  // files.
  auto counted = [&](std::optional<std::size_t> files) {
    if (hooks_.counted) hooks_.counted(device, files);
  };
  const DeviceChoice choice = device_choice(device);
  // For Never the installation is not even asked for, which ends the look before the count.
  const auto installation =
      choice == DeviceChoice::Never || !hooks_.installation ? std::nullopt : hooks_.installation();
  if (!installation) return counted(std::nullopt);
  Cancellation cancel;
  auto media = count_device_media(*installation, volume.root, volume.name, imports_, cancel);
  counted(media ? std::optional<std::size_t>(media->new_files) : std::nullopt);
  if (!media || media->new_files == 0) return;
  if (choice == DeviceChoice::Always) {
    // Marked automatic, so that run_import may park it while the power saver is on.
    queue(Job{Job::Kind::Import, volume.root, *installation, true, false});
    return;
  }
  const DeviceOffer offer{device, volume.name, *installation, media->new_files, media->new_bytes};
  {
    std::lock_guard lock(mutex_);
    // Counting can take long; an offer added after the unplugging would have no removal left to
    // clear it.
    if (!plugged_.contains(job.root)) return;
    std::erase_if(offers_, [&](const DeviceOffer& o) { return o.device == device; });
    offers_.push_back(offer);
  }
  changed();
  if (hooks_.offered) hooks_.offered(offer);
}

void DeviceImports::run_import(const Job& job) {
  MountedVolume volume;
  std::string device;
  bool held = false;  // an automatic import, waiting for the power saver to go off
  {
    std::lock_guard lock(mutex_);
    const auto found = plugged_.find(job.root);
    if (found == plugged_.end()) return;
    volume = found->second.volume;
    device = found->second.device;
    // The gate is asked and the job parked under one lock, so a gate_changed that comes after
    // finds it in `waiting_`.
    held = job.automatic && gate_.holding();
    if (held) {
      waiting_.push_back(job);
    } else {
      // Stored together with the root so that removed can tell whether the running import is the
      // one to cancel. Each import gets a fresh one.
      cancel_ = std::make_unique<Cancellation>();
      importing_root_ = job.root;
      importing_ = OrderedJson{{"device", device}, {"name", volume.name}, {"files", 0}, {"filesTotal", 0}};
    }
  }
  changed();
  if (held) return;
  // `*cancel_` is read without the lock because only this function sets and resets the pointer;
  // other threads just call cancel on it under the lock.
  auto imported = import_device_media(job.installation, volume.root, volume.name, imports_, *cancel_,
                                      [this](const FolderProgress& progress) {
                                        {
                                          std::lock_guard lock(mutex_);
                                          if (!importing_) return;
                                          (*importing_)["files"] = progress.files;
                                          (*importing_)["filesTotal"] = progress.files_total;
                                        }
                                        changed();
                                      });
  OrderedJson finished{{"device", device}, {"name", volume.name}};
  // Covers failure as well as an early end, and keeps the device from being ejected. The
  // "cutShort" below is narrower: a failed import shows false there and carries its error text.
  const bool cut_short = !imported || imported->cut_short;
  finished["imported"] = imported ? imported->imported : 0;
  finished["already"] = imported ? imported->already : 0;
  finished["skipped"] = imported ? imported->skipped : std::vector<std::string>();
  finished["cutShort"] = imported && imported->cut_short;
  finished["error"] = imported ? OrderedJson(nullptr) : OrderedJson(imported.error());
  finished["ejected"] = false;
  {
    std::lock_guard lock(mutex_);
    // The running import is cleared and its result set in one step, so no snapshot shows both or
    // neither.
    importing_.reset();
    importing_root_.clear();
    cancel_.reset();
    finished_ = finished;
  }
  changed();
  // Also called for an import that was cut short, as long as at least one file was copied.
  if (imported && imported->imported > 0 && hooks_.imported) hooks_.imported(job.installation);
  if (job.eject && !cut_short) {
    on_context([this, root = job.root] {
      // The answer may arrive after the service has stopped, so the callback holds its own copy of
      // the flag and tests it before touching any member.
      watch_.eject(root, [this, alive = alive_](std::optional<std::string> failure) {
        if (!*alive) return;
        {
          std::lock_guard lock(mutex_);
          if (!finished_) return;
          if (failure) (*finished_)["error"] = *failure;
          else (*finished_)["ejected"] = true;
        }
        changed();
      });
    });
  }
}

}  // namespace veskari

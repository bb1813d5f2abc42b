/*
 * Keeps a map from local root path to mount object and turns the volume monitor's signals into
 * calls to the two callbacks given at the start. Mounts already present go through the same path
 * as newly announced ones, so both get the same filtering. Ejecting looks the mount up in that map
 * and reports through a callback, at once when refused, otherwise when GIO finishes. The map has
 * no lock, so everything must stay on one thread.
 */
#include "devices/volume_watch.hpp"

#include "core/translation.hpp"

#include <utility>

namespace veskari {

namespace {

// Takes ownership of a GLib string; null becomes empty, so a missing name or UUID looks the same
// as a blank one.
std::string owned_text(gchar* text) {
  std::string value = text ? text : "";
  g_free(text);
  return value;
}

// Travels through GIO as user data; `eject` remembers which operation was begun, because its
// finish function must match.
struct EjectCall {
  std::string name;
  VolumeWatch::Ejected done;
  bool eject;
};

void on_eject_finished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EjectCall> call(static_cast<EjectCall*>(data));
  g_autoptr(GError) error = nullptr;
  const bool ok = call->eject ? g_mount_eject_with_operation_finish(G_MOUNT(source), result, &error)
                              : g_mount_unmount_with_operation_finish(G_MOUNT(source), result, &error);
  if (ok) call->done(std::nullopt);
  else if (error)
    call->done(fill(_("Could not eject {device}: {error}."), {{"device", call->name}, {"error", error->message}}));
  else
    call->done(fill(_("Could not eject {device}: unknown error."), {{"device", call->name}}));
}

}  // namespace

// A mount named "CARD" without a UUID gives "name:CARD:size:32000" for 32000 bytes, and
// "name:CARD:size:unknown" when the size is not given.
std::string volume_identity(const MountedVolume& volume, std::optional<std::uint64_t> size) {
  if (!volume.uuid.empty()) return "uuid:" + volume.uuid;
  return "name:" + volume.name + ":size:" + (size ? std::to_string(*size) : std::string("unknown"));
}

VolumeWatch::~VolumeWatch() { stop(); }

void VolumeWatch::start(Added added, Removed removed) {
  added_ = std::move(added);
  removed_ = std::move(removed);
  monitor_ = adopt(g_volume_monitor_get());
  // Connected before the listing, so a mount that appears in between is not missed.
  added_connection_ =
      SignalConnection(monitor_.get(), g_signal_connect(monitor_.get(), "mount-added", G_CALLBACK(on_mount_added), this));
  removed_connection_ = SignalConnection(
      monitor_.get(), g_signal_connect(monitor_.get(), "mount-removed", G_CALLBACK(on_mount_removed), this));
  GList* mounts = g_volume_monitor_get_mounts(monitor_.get());
  for (GList* item = mounts; item; item = item->next) add(G_MOUNT(item->data));
  g_list_free_full(mounts, g_object_unref);
}

// Mounts dropped here are not reported as removed. An eject under way is not cancelled: its
// callback still runs later.
void VolumeWatch::stop() {
  added_connection_.disconnect();
  removed_connection_.disconnect();
  mounts_.clear();
  monitor_.reset();
}

void VolumeWatch::add(GMount* mount) {
  if (g_mount_is_shadowed(mount)) return;
  g_autoptr(GFile) root = g_mount_get_root(mount);
  g_autofree gchar* path = g_file_get_path(root);
  if (!path) return;  // no local path: nothing this program can read
  MountedVolume volume{path, owned_text(g_mount_get_name(mount)), owned_text(g_mount_get_uuid(mount))};
  if (volume.uuid.empty()) {
    if (g_autoptr(GVolume) owner = g_mount_get_volume(mount)) volume.uuid = owned_text(g_volume_get_uuid(owner));
  }
  // A mount met while listing them may be announced again by a signal still on its way, and
  // the monitor may hand out a new object for a mount it already told of: one root, one mount.
  const bool known = mounts_.contains(volume.root);
  // The newest object replaces the old one even for a known root, since removal is matched by
  // object.
  mounts_[volume.root] = retain(mount);
  if (!known && added_) added_(volume);
}

void VolumeWatch::on_mount_added(GVolumeMonitor*, GMount* mount, gpointer data) {
  static_cast<VolumeWatch*>(data)->add(mount);
}

void VolumeWatch::on_mount_removed(GVolumeMonitor*, GMount* mount, gpointer data) {
  auto* self = static_cast<VolumeWatch*>(data);
  for (auto it = self->mounts_.begin(); it != self->mounts_.end(); ++it) {
    if (it->second.get() != mount) continue;
    // Copied first, because erasing destroys the key; the entry is gone before the callback runs,
    // so an eject from there finds nothing.
    const std::string root = it->first;
    self->mounts_.erase(it);
    if (self->removed_) self->removed_(root);
    return;
  }
}

// Both refusals call `done` before this returns, so a caller must be ready for that.
void VolumeWatch::eject(const std::string& root, Ejected done) {
  const auto found = mounts_.find(root);
  if (found == mounts_.end()) {
    done(fill(_("{device} was removed already."), {{"device", std::filesystem::path(root).filename().string()}}));
    return;
  }
  GMount* mount = found->second.get();
  // Ejecting is preferred and unmounting is the fallback; only a mount that allows neither is
  // refused.
  const bool eject = g_mount_can_eject(mount);
  auto call = std::make_unique<EjectCall>(EjectCall{owned_text(g_mount_get_name(mount)), std::move(done), eject});
  if (!eject && !g_mount_can_unmount(mount)) {
    call->done(fill(_("Could not eject {device}: the desktop cannot remove it safely."), {{"device", call->name}}));
    return;
  }
  // No mount operation: nothing here can answer its questions, and a busy device is refused.
  if (eject)
    g_mount_eject_with_operation(mount, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, on_eject_finished,
                                 to_user_data(std::move(call)));
  else
    g_mount_unmount_with_operation(mount, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, on_eject_finished,
                                   to_user_data(std::move(call)));
}

}  // namespace veskari

#pragma once
// The mounts the desktop's volume monitor reports (GIO's GVolumeMonitor: cards, USB cameras
// and phones, MTP and camera mounts of the desktop's file system daemon, through their local
// path), each as it appears and goes, and their safe removal. Lives on the main context of the
// thread that starts it; everything here runs there.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "core/gobject_ptr.hpp"

namespace veskari {

// One mount as the volume monitor reports it. `uuid` is the volume's or the mount's when the
// monitor knows one; `root` is a local path (a mount with none is never reported).
struct MountedVolume {
  std::string root;  // the key: one mount at a time has a given root
  std::string name;  // the mount's name, as the file manager shows it
  std::string uuid;
};

// The identity a device is remembered by: its UUID, else its mount's name and its size in
// bytes ("name:{name}:size:{bytes}"), so a card put in again is known whichever path it gets.
std::string volume_identity(const MountedVolume& volume, std::optional<std::uint64_t> size);

class VolumeWatch {
 public:
  using Added = std::function<void(const MountedVolume&)>;
  using Removed = std::function<void(const std::string& root)>;
  // Eject's outcome: nothing on success, else the sentence.
  using Ejected = std::function<void(std::optional<std::string> failure)>;

  VolumeWatch() = default;
  ~VolumeWatch();
  VolumeWatch(const VolumeWatch&) = delete;
  VolumeWatch& operator=(const VolumeWatch&) = delete;

  // Starts watching on the calling thread's default main context: `added` for every mount
  // there now and each that comes, `removed` for each that goes.
  void start(Added added, Removed removed);
  void stop();

  // Ejects the mount at `root` when it can be ejected (its drive's medium goes), else unmounts
  // it; `done` runs on the watch's context. Fails, through `done`, with "{name} was removed
  // already." or "Could not eject {name}: {error}". Call on the watch's context.
  void eject(const std::string& root, Ejected done);

 private:
  static void on_mount_added(GVolumeMonitor* monitor, GMount* mount, gpointer self);
  static void on_mount_removed(GVolumeMonitor* monitor, GMount* mount, gpointer self);
  void add(GMount* mount);

  GObjectPtr<GVolumeMonitor> monitor_;
  SignalConnection added_connection_;
  SignalConnection removed_connection_;
  Added added_;
  Removed removed_;
  std::map<std::string, GObjectPtr<GMount>> mounts_;
};

}  // namespace veskari

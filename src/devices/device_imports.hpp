#pragma once
// Cameras, phones and cards, offered when they are plugged in: each mount the volume monitor
// reports is looked at on a thread of this service's own (a camera layout? what is new for the
// archive?), and a device with new photos and videos is offered, imported by itself (the user
// chose "Always import" for it, and the power saver lets it), or left alone ("Never ask").
// Imports run on the same thread, one at a time, at low priority; a device pulled out during
// its import stops it, and what was copied stays recorded.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "devices/device_choices.hpp"
#include "devices/power_saver.hpp"
#include "devices/volume_watch.hpp"
#include "sink/import_record_service.hpp"

namespace veskari {

// A device with new photos and videos, waiting for the user's word.
struct DeviceOffer {
  std::string device;  // its identity (volume_identity)
  std::string name;
  std::string installation;  // where it would go
  std::size_t new_files = 0;
  std::uint64_t new_bytes = 0;
};

// {"device","name","installation","newFiles","newBytes"}.
OrderedJson to_json(const DeviceOffer& offer);

class DeviceImports {
 public:
  struct Hooks {
    // The "devices" event's payload, the whole state (state_json), after every change.
    std::function<void(const OrderedJson& state)> changed;
    // A new offer, for a desktop notification.
    std::function<void(const DeviceOffer& offer)> offered;
    // The installation a device's files go to when the user has not named one (the only
    // installation set up on this computer); nothing when there is none to choose.
    std::function<std::optional<std::string>()> installation;
    // An import that copied something ended: the installation's import worker may start.
    std::function<void(const std::string& installation)> imported;
    // A device with a camera layout was looked at: how many new files it has, or nothing when
    // it was not counted (never asked about, or no installation to count for). On the
    // service's thread.
    std::function<void(const std::string& device, std::optional<std::size_t> new_files)> counted;
  };

  explicit DeviceImports(ImportRecordService& imports);
  // Stops an import after the file it copies, and waits for the thread.
  ~DeviceImports();
  DeviceImports(const DeviceImports&) = delete;
  DeviceImports& operator=(const DeviceImports&) = delete;

  // Starts watching mounts and the power saver on the calling thread's default main context,
  // which must run for as long as this service does.
  void start(Hooks hooks);
  void stop();

  // The import of an offered (or plugged-in) device's new files into `installation` (the
  // offer's when empty), by the user's word: it does not wait for the power saver. With
  // `eject`, the device is ejected once its import is done. Fails with "This device is no
  // longer connected." and "Choose an installation to import into first.".
  std::expected<void, std::string> import(const std::string& device, const std::string& installation, bool eject);
  // "Not now": the offer goes until the device is plugged in again.
  void dismiss(const std::string& device);
  // "Always import" / "Never ask" / back to asking, for the device `device` while it is
  // plugged in; with Never its offer goes too. Fails as remember_device_choice.
  std::expected<void, std::string> remember(const std::string& device, DeviceChoice choice);

  // The automatic imports' gate: automatic work of any kind waits while it holds.
  PowerSaverGate& gate() { return gate_; }
  // "Import now": automatic imports go although the power saver is on.
  void import_now();

  // {"offers":[...], "plugged":[names of the devices with a camera layout], "powerSaver": bool, "holding": bool, "waiting":[names],
  //  "importing": {"device","name","files","filesTotal"} | null,
  //  "finished": {"device","name","imported","already","skipped","cutShort","error","ejected"} | null}
  OrderedJson state_json() const;

  // Waits until the service's thread has nothing to do (tests).
  void wait_until_idle();

 private:
  struct Plugged {
    MountedVolume volume;
    std::string device;  // identity, once looked at
    bool looked_at = false;
  };
  struct Job {
    enum class Kind { LookAt, Import } kind;
    std::string root;
    std::string installation;
    bool automatic = false;
    bool eject = false;
  };

  void added(const MountedVolume& volume);
  void removed(const std::string& root);
  void queue(Job job);
  void run();
  void look_at(const Job& job);
  void run_import(const Job& job);
  void gate_changed(bool holding);
  void changed();
  void on_context(std::function<void()> work);
  std::optional<std::string> root_of(const std::string& device) const;

  ImportRecordService& imports_;
  Hooks hooks_;
  VolumeWatch watch_;
  PowerSaverGate gate_;
  GMainContext* context_ = nullptr;  // a reference of ours while started
  // False once stopped: work posted to the context and GIO's answers find nothing to run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(false);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::map<std::string, Plugged> plugged_;  // by root
  std::vector<DeviceOffer> offers_;
  std::vector<Job> waiting_;  // automatic imports held by the gate
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stopping_ = false;
  std::optional<OrderedJson> importing_;
  std::optional<OrderedJson> finished_;
  std::string importing_root_;
  std::unique_ptr<Cancellation> cancel_;  // of the running import
  std::thread thread_;
};

}  // namespace veskari

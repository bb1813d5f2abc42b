#pragma once
// The gate automatic imports wait at while the desktop's power saver is on (GIO's
// GPowerProfileMonitor, which follows the power-profiles service on the system bus), and the
// user's "Import now" that opens it until the power saver goes off and on again. Manual imports
// never ask it. Lives on the main context of the thread that starts it; `holding` may be
// asked from any thread, and the listeners are called on that context.
#include <atomic>
#include <functional>
#include <vector>

#include <gio/gio.h>

#include "core/gobject_ptr.hpp"

namespace veskari {

class PowerSaverGate {
 public:
  // Told whenever `holding()` changes: true when automatic imports must wait from now on,
  // false when they may go (a watched folder's import pauses and resumes on it).
  using Listener = std::function<void(bool holding)>;

  PowerSaverGate() = default;
  ~PowerSaverGate();
  PowerSaverGate(const PowerSaverGate&) = delete;
  PowerSaverGate& operator=(const PowerSaverGate&) = delete;

  // Starts following the power saver on the calling thread's default main context.
  void start();
  void stop();

  void listen(Listener listener);

  // Whether the power saver is on, as last heard.
  bool power_saver() const { return power_saver_.load(); }
  // Whether automatic imports wait now: the power saver is on and the user has not said
  // "Import now" since it went on.
  bool holding() const { return power_saver_.load() && !overridden_.load(); }

  // "Import now": automatic imports go although the power saver is on, until it goes off.
  void import_now();

 private:
  static void on_changed(GObject* monitor, GParamSpec* spec, gpointer self);
  void set(bool power_saver);
  void tell();

  GObjectPtr<GPowerProfileMonitor> monitor_;
  SignalConnection changed_connection_;
  std::atomic<bool> power_saver_{false};
  std::atomic<bool> overridden_{false};
  std::vector<Listener> listeners_;
};

}  // namespace veskari

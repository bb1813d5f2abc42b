/*
 * Combines the desktop's power-saver state and the user's override into one answer, and calls the
 * listeners only when that answer flips, not whenever either input changes.
 */
#include "devices/power_saver.hpp"

#include <utility>

namespace veskari {

PowerSaverGate::~PowerSaverGate() { stop(); }

void PowerSaverGate::start() {
  monitor_ = adopt(g_power_profile_monitor_dup_default());
  if (!monitor_) return;
  // The signal reports later changes only, so the present state is read once as well.
  changed_connection_ = SignalConnection(
      monitor_.get(),
      g_signal_connect(monitor_.get(), "notify::power-saver-enabled", G_CALLBACK(on_changed), this));
  set(g_power_profile_monitor_get_power_saver_enabled(monitor_.get()));
}

void PowerSaverGate::stop() {
  changed_connection_.disconnect();
  monitor_.reset();
}

void PowerSaverGate::listen(Listener listener) { listeners_.push_back(std::move(listener)); }

void PowerSaverGate::import_now() {
  const bool was = holding();
  overridden_ = true;
  if (was != holding()) tell();
}

void PowerSaverGate::on_changed(GObject* monitor, GParamSpec*, gpointer data) {
  static_cast<PowerSaverGate*>(data)->set(
      g_power_profile_monitor_get_power_saver_enabled(G_POWER_PROFILE_MONITOR(monitor)));
}

void PowerSaverGate::set(bool power_saver) {
  // With the power saver on and overridden, going off clears both flags and nobody is told, as the
  // answer stays false; going on again makes it true and tells the listeners.
  const bool was = holding();
  if (!power_saver) overridden_ = false;  // an "Import now" lasts until the power saver goes off
  power_saver_ = power_saver;
  if (was != holding()) tell();
}

void PowerSaverGate::tell() {
  const bool now = holding();
  for (const auto& listener : listeners_) listener(now);
}

}  // namespace veskari

#include "commands/device_service.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "commands/app_context.hpp"
#include "core/translation.hpp"
#include "installations/instances.hpp"
#include "server_app/installation.hpp"

namespace veskari {

namespace {

// Translated where a pause is told.
constexpr const char* power_saver_pause = N_("Paused while the power saver is on.");

}  // namespace

std::optional<std::string> installation_for_devices() {
  std::vector<LocalInstance> complete;
  for (auto& instance : discover_local_instances())
    if (is_fully_installed(instance.path)) complete.push_back(std::move(instance));
  if (complete.size() == 1) return complete.front().path;
  for (const auto& instance : complete)
    if (instance.current) return instance.path;
  return std::nullopt;
}

void start_device_service(AppContext& context) {
  DeviceImports::Hooks hooks;
  // Told from the service's thread and, after an eject, from the main context.
  hooks.changed = [&context, was_importing = std::make_shared<std::atomic<bool>>(false)](const OrderedJson& state) {
    context.events.send("devices", state);
    report_device_state(context, state, *was_importing);
  };
  hooks.offered = [&context](const DeviceOffer& offer) {
    if (context.import_notices) context.import_notices->offer_device(offer);
  };
  hooks.installation = [] { return installation_for_devices(); };
  hooks.imported = [&context](const std::string& installation) { (void)start_import_worker(context, installation); };
  // The watched folders' imports are automatic too: they wait at the same gate.
  context.devices.gate().listen([&context](bool holding) {
    if (holding) context.watched_folders.pause_all(_(power_saver_pause));
    else context.watched_folders.resume_all();
  });
  context.devices.start(std::move(hooks));
}

}  // namespace veskari

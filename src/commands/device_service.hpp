#pragma once
// The devices service as the application runs it: its offers told to the page as "devices"
// events and to the desktop as notifications, its imports going to the one installation set
// up on this computer unless the page names another, and the import worker started after
// each import that copied something.
#include <optional>
#include <string>

namespace veskari {

struct AppContext;

// Starts context.devices on the calling thread's main context (the GUI thread's, in the
// program). Stopped by context.devices.stop() or as the context goes.
void start_device_service(AppContext& context);

// The installation files from a device go to when the page does not say: the only complete
// installation found on this computer, else the one last set up here; nothing otherwise.
std::optional<std::string> installation_for_devices();

}  // namespace veskari

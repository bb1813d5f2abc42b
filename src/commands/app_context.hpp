#pragma once
// What every command may reach besides its arguments: the two server slots and, in the
// desktop shell, the portal window.
#include <expected>
#include <filesystem>
#include <string>

#include "commands/opened_files.hpp"
#include "commands/running_work.hpp"
#include "http/server_slots.hpp"

namespace veskari {

// Implemented by the desktop shell: creates or reuses the portal window for an address that
// has already passed the portal-address check. Called from the task pool.
class PortalWindows {
 public:
  virtual ~PortalWindows() = default;
  virtual std::expected<void, std::string> open_portal(const std::string& url) = 0;
};

// Implemented by the desktop shell: a desktop notification about the import queue, shown only
// while the main window is not focused (the monitor already says it otherwise); activating it
// raises the window on the import monitor. Called from any thread; never fails.
class ImportNotices {
 public:
  virtual ~ImportNotices() = default;
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

struct AppContext {
  DemoServers demo_servers;
  LocalPortals local_portals;
  PortalWindows* portal_windows = nullptr;  // absent without a window system
  ImportNotices* import_notices = nullptr;  // absent without a window system
  // Where the demo archive ships ("demo" inside it). Empty: start_demo asks
  // default_resource_dir() (src/core/resource_dir.hpp) when it needs it.
  std::filesystem::path resource_dir;
  // The setup or staging that is running; `cancel_setup` stops a setup through it.
  RunningWork work;
  // Files from the command line of this launch and of later ones, until the page takes them.
  OpenedFiles opened_files;
  // Progress events for the page (the shell connects it to the main window's page).
  EventOutlet events;
};

}  // namespace veskari

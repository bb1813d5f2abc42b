#pragma once
// What every command may reach besides its arguments: the two server slots and, in the
// desktop shell, the portal window, the notifications and the folder chooser.
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/events.hpp"
#include "commands/import_summaries.hpp"
#include "commands/opened_files.hpp"
#include "commands/portal_pages.hpp"
#include "commands/running_work.hpp"
#include "devices/device_imports.hpp"
#include "http/server_slots.hpp"
#include "sink/import_record_service.hpp"
#include "sink/sink_snapshots.hpp"
#include "watch/folder_watcher.hpp"

namespace veskari {

// Implemented by the desktop shell: creates or reuses the portal window for an address that
// has already passed the portal-address check. Called from the task pool.
class PortalWindows {
 public:
  virtual ~PortalWindows() = default;
  virtual std::expected<void, std::string> open_portal(const std::string& url) = 0;
  // The local portal at `url` (its root, "http://127.0.0.1:PORT/") serves newly built pages: a
  // window showing it takes them in. Called from any thread; never fails.
  virtual void pages_rebuilt(const std::string& url) { (void)url; }
};

// Implemented by the desktop shell: a desktop notification about the import queue, shown only
// while the main window is not focused (the monitor already says it otherwise); activating it
// raises the window on the import monitor. Called from any thread; never fails.
class ImportNotices {
 public:
  virtual ~ImportNotices() = default;
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // A device with new photos and videos: "Import N new photos and videos from NAME", with
  // Import and Not now. Shown whether or not the window is focused.
  virtual void offer_device(const DeviceOffer& offer) { (void)offer; }
  // What an automatic import did (import_summaries.hpp), with Show; shown only while the main
  // window is not focused, a success replacing the previous success.
  virtual void import_ended(const ImportSummary& summary) { (void)summary; }
};

// Implemented by the desktop shell: the desktop's folder chooser, modal for the main window,
// opening in `start` (an existing folder). Called from the task pool; waits until the user has
// answered. The chosen folder as the file system names it (its bytes need not be UTF-8);
// nothing when the user cancelled, or at once when another chooser is already open (that one
// stays); a sentence when no chooser can be shown.
class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  virtual std::expected<std::optional<std::filesystem::path>, std::string> choose_folder(
      const std::string& title, const std::filesystem::path& start) = 0;
};

// Implemented by the desktop shell: the desktop's file chooser for files to import, with
// several files selectable, modal for the main window, opening in `start`; it shares the
// folder chooser's rule of one chooser at a time. Called from the task pool; waits until the
// user has answered. The chosen files as the file system names them; nothing when the user
// cancelled or another chooser is open; a sentence when no chooser can be shown.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  virtual std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> choose_files(
      const std::string& title, const std::filesystem::path& start) = 0;
};

// Implemented by the desktop shell: the background switch changed (the autostart entry was
// written or removed), so the program holds itself without a window, or ends with its last
// window again. Called from any thread; never fails.
class BackgroundHost {
 public:
  virtual ~BackgroundHost() = default;
  virtual void background_mode_changed(bool on) = 0;
};

struct AppContext {
  AppContext();

  DemoServers demo_servers;
  LocalPortals local_portals;
  PortalWindows* portal_windows = nullptr;  // absent without a window system
  ImportNotices* import_notices = nullptr;  // absent without a window system
  FolderChooser* folder_chooser = nullptr;  // absent without a window system
  FileChooser* file_chooser = nullptr;      // absent without a window system
  BackgroundHost* background = nullptr;     // absent without a window system
  // Where the demo archive ships ("demo" inside it). Empty: start_demo asks
  // default_resource_dir() (src/core/resource_dir.hpp) when it needs it.
  std::filesystem::path resource_dir;
  // The setup or staging that is running; `cancel_setup` stops a setup through it.
  RunningWork work;
  // Files from the command line of this launch and of later ones, until the page takes them.
  OpenedFiles opened_files;
  // Progress events for the page (the shell connects it to the main window's page).
  EventOutlet events;
  // The last Sink snapshot, so that the monitor's poll runs the Sink script only when
  // something it reads has changed.
  SinkSnapshots sink_snapshots;
  // The import record, opened by the first import, and the walks through each installation's
  // archive folder and Sink; narrates as "import" events. After `events`, so that its thread
  // has ended before the outlet goes.
  ImportRecordService imports;
  // Builds a local-only installation's pages again after its imports. Near the end, so that its
  // thread has ended before anything it reports to goes.
  PortalPages portal_pages;
  // Adds up what the watched folders' and the devices' automatic imports did, for one
  // notification per quiet stretch. Before both, which tell it from their threads.
  ImportSummaries import_summaries;
  // The watched folders, started by the page's first look at them (a second launch, which
  // hands over and quits, never starts it); narrates as "watch" events and notifies its
  // notices. Last: its thread stages into the Sink, starts the worker and tells the portal
  // pages, so it ends before all of those.
  FolderWatcher watched_folders{&imports};
  // Cameras, phones and cards offered when they are plugged in, and the power saver's gate
  // for automatic imports; started by the shell (start_device_service). After portal_pages,
  // so that its thread has ended before what it starts imports with goes.
  DeviceImports devices{imports};
};

// Starts the import worker of the installation at `instance_path`; a local-only installation's
// portal pages are built again once that worker is done. Fails with process_sink's sentence.
std::expected<void, std::string> start_import_worker(AppContext& context, const std::string& instance_path);

// The devices' state `state` (DeviceImports::state_json) after a change: an import that has
// just ended (`was_importing`, the previous state's word, says one ran) is told to
// import_summaries and the notifications, a failure when it copied nothing.
void report_device_state(AppContext& context, const OrderedJson& state, std::atomic<bool>& was_importing);

}  // namespace veskari

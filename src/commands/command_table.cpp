#include "commands/command_table.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/background_mode.hpp"
#include "commands/device_service.hpp"
#include "commands/handed_over.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "devices/device_choices.hpp"
#include "http/demo_server.hpp"
#include "http/local_portal.hpp"
#include "installations/certificate_pins.hpp"
#include "installations/desktop_settings.hpp"
#include "installations/folders.hpp"
#include "installations/instances.hpp"
#include "installations/portal_address.hpp"
#include "installations/portal_probe.hpp"
#include "record/import_history.hpp"
#include "server_app/contract.hpp"
#include "server_app/installation.hpp"
#include "setup/complete_setup.hpp"
#include "setup/host_keys.hpp"
#include "setup/recommended_apps.hpp"
#include "setup/server_login.hpp"
#include "sink/file_manager.hpp"
#include "sink/folder_import.hpp"
#include "sink/sink.hpp"
#include "sink/staging.hpp"

namespace veskari {
namespace {

// -- how: what bodies share ------------------------------------------------------------------

// A setup run for as long as it lives: marked as the running work, so that cancel_setup stops
// it, and narrating to the page as "setup" events.
class SetupRun {
 public:
  explicit SetupRun(AppContext& context)
      : work_(context.work.begin("setup")),
        progress_([&context](const OrderedJson& event) { context.events.send("setup", event); },
                  &work_.cancellation()) {}
  SetupProgress& progress() { return progress_; }

 private:
  RunningWork::Scope work_;
  SetupProgress progress_;
};

std::expected<PortalPagesState, std::string> pages_state(AppContext& context, const std::string& instance_path) {
  auto installation = installed_instance(instance_path);
  if (!installation) return std::unexpected(installation.error());
  return portal_pages_state(context.portal_pages, *installation);
}

std::expected<void, std::string> rebuild_pages(AppContext& context, const std::string& instance_path) {
  auto installation = installed_instance(instance_path);
  if (!installation) return std::unexpected(installation.error());
  context.portal_pages.rebuild(*installation);
  return {};
}

// How an import meets files the archive or the queue already holds.
enum class Known { LeftOut, CopiedAnyway };

// The handed-over files `tokens`, staged into the Sink, checked against the import record.
std::expected<OrderedJson, std::string> stage_handed_over_files(AppContext& context, const std::string& instance_path,
                                                                const std::vector<std::string>& tokens, Known known) {
  // Marked so that closing the window asks first; a copy in progress is not cut off.
  const auto work = context.work.begin("staging", false);
  const ImportChecks checks{&context.imports, known == Known::CopiedAnyway, import_source(tokens)};
  auto staged = stage_sink_files(instance_path, handed_over_items(tokens), checks);
  // Copies may have landed even when the answer is a refusal.
  context.sink_snapshots.invalidate();
  return staged;
}

// The import of the handed-over folder `token`, marked as the running work so that
// cancel_folder_import stops it, narrating its progress as "folder-import" events.
std::expected<OrderedJson, std::string> import_handed_over_folder(AppContext& context, const std::string& instance_path,
                                                                  const std::string& token, Known known) {
  auto item = handed_over_item(token);
  if (!item) return std::unexpected(item.error());
  const auto work = context.work.begin("staging");
  const record::Source source{record::SourceKind::Folder,
                              std::filesystem::path(item->path).filename().string()};
  const ImportChecks checks{&context.imports, known == Known::CopiedAnyway, source};
  auto imported = import_folder(
      instance_path, *item, work.cancellation(),
      [&context](const FolderProgress& progress) { context.events.send("folder-import", to_json(progress)); }, checks);
  context.sink_snapshots.invalidate();
  return imported;
}

// What an import of the handed-over folder `token` would copy and leave out, counted before it
// starts; marked as the running work, so that cancel_folder_import stops the count too.
std::expected<FolderImportCount, std::string> count_handed_over_folder(AppContext& context,
                                                                       const std::string& instance_path,
                                                                       const std::string& token) {
  auto item = handed_over_item(token);
  if (!item) return std::unexpected(item.error());
  const auto work = context.work.begin("staging");
  return count_folder_import(instance_path, *item, work.cancellation(), &context.imports);
}

// The installation's import history, from the record the imports wrote.
std::expected<std::vector<record::BatchHistory>, std::string> history_of(AppContext& context,
                                                                        const std::string& instance_path) {
  auto installation = installed_instance(instance_path);
  if (!installation) return std::unexpected(installation.error());
  auto& imports = context.imports.record();
  auto id = imports.installation(*installation, contract::state_dir(*installation));
  if (!id) return std::unexpected(id.error());
  return record::import_history(imports, *id);
}

// -- watched folders --

WatchedFoldersView watched_folders_view(AppContext& context) { return context.watched_folders.view(); }

// The folder behind a token of choose_import_folder, still the folder that was chosen, watched
// for the installation.
std::expected<WatchedFolderStatus, std::string> watch_handed_over_folder(AppContext& context,
                                                                         const std::string& instance_path,
                                                                         const std::string& token) {
  auto item = handed_over_item(token);
  if (!item) return std::unexpected(item.error());
  if (auto folder = open_handed_over_folder(*item); !folder) return std::unexpected(folder.error());
  return context.watched_folders.add(item->path, instance_path);
}

// The certificates the user trusted in the portal window, by host, for reference:
// [{"host","sha256"}].
OrderedJson trusted_certificates() {
  OrderedJson list = OrderedJson::array();
  const CertificatePins pins(CertificatePins::default_path());
  for (const auto& [host, certificate] : pins.certificates())
    if (const CertificatePin* pin = pins.find(host)) list.push_back(OrderedJson{{"host", host}, {"sha256", pin->sha256}});
  return list;
}

// -- end of watched folders --

std::expected<void, std::string> open_portal_window(AppContext& context, const std::string& address) {
  auto url = valid_url(address);
  if (!url) return std::unexpected(url.error());
  if (!context.portal_windows)
    return std::unexpected(std::string(_("Could not create the portal window: no window system is available.")));
  return context.portal_windows->open_portal(*url);
}

// A name that is not UTF-8 could not come back exactly from a text field, so it is refused
// rather than shown altered.
std::expected<std::optional<std::string>, std::string> choose_typed_folder(FolderChooser* chooser,
                                                                           const std::string& title,
                                                                           const std::string& start) {
  if (!chooser)
    return std::unexpected(std::string(_("Could not open the folder chooser: no window system is available.")));
  auto chosen = chooser->choose_folder(title, chooser_start_folder(start));
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::nullopt;
  const std::string& path = (*chosen)->native();
  if (!is_valid_utf8(path))
    return std::unexpected(std::string(_("This folder's name cannot be used here; choose another folder.")));
  return path;
}

std::expected<void, std::string> open_instance_folder(const std::string& instance_path, const std::string& which) {
  auto folder = existing_instance_folder(instance_path, which);
  if (!folder) return std::unexpected(folder.error());
  if (auto opened = open_in_file_manager(*folder); !opened)
    return std::unexpected(fill(_("Could not open the folder: {error}"), {{"error", os_error_text(opened.error())}}));
  return {};
}

// -- devices ---------------------------------------------------------------------------------

// A device's import into the installation the page names (its canonical folder), or, when it
// names none, into the one its offer was counted for.
std::expected<void, std::string> import_device_files(AppContext& context, const std::string& instance_path,
                                                     const std::string& device, bool eject) {
  std::string installation;
  if (!instance_path.empty()) {
    auto folder = installed_instance(instance_path);
    if (!folder) return std::unexpected(folder.error());
    installation = folder->string();
  }
  return context.devices.import(device, installation, eject);
}

std::expected<void, std::string> remember_device(AppContext& context, const std::string& device,
                                                 const std::string& choice) {
  const auto chosen = device_choice_from_name(choice);
  if (!chosen) return std::unexpected(fill(_("\"{choice}\" is not a choice for a device."), {{"choice", choice}}));
  return context.devices.remember(device, *chosen);
}

// The switch changed: the entry's state, told to the shell so it holds itself or not.
std::expected<bool, std::string> change_background_mode(AppContext& context, bool on) {
  auto now = set_background_mode(on, this_program());
  if (now && context.background) context.background->background_mode_changed(*now);
  return now;
}

// -- what: the bodies ------------------------------------------------------------------------

Answer host_os(AppContext&) { return "linux"; }

Answer target_url_command(AppContext&) { return answer_json(target_url()); }

Answer save_target_url_command(AppContext&, const std::string& url) { return answer(save_target_url(url)); }

Answer forget_instance_command(AppContext&) { return answer(forget_instance()); }

Answer discover_local_instances_command(AppContext&) { return answer_json(discover_local_instances()); }

Answer start_demo_command(AppContext& context) {
  return answer(start_demo(context.demo_servers, context.resource_dir));
}

Answer start_local_portal_command(AppContext& context, const std::string& instance_path) {
  return answer(start_local_portal(context.local_portals, instance_path));
}

Answer complete_setup_command(AppContext& context, const SetupRequest& request) {
  return answer(complete_setup(request, SetupRun(context).progress()));
}

// The new login as {"username","password"}, or null when the server already had one.
Answer retry_server_login_command(AppContext& context, const SetupRequest& request) {
  return answer(retry_server_login(request, SetupRun(context).progress()));
}

// True when a setup was running and has been asked to stop; it then answers "Setup was
// cancelled.". Runs on the task pool: the setup it stops holds the serial worker.
Answer cancel_setup_command(AppContext& context) { return context.work.cancel(); }

Answer check_server_connection_command(AppContext&, const std::string& host, const std::string& user) {
  return answer(check_server_connection(host, user));
}

// Whether ~/.ssh/known_hosts names the server and, when not, the key it offers now.
Answer server_host_key_command(AppContext&, const std::string& host) { return answer(server_host_key(host)); }

Answer trust_server_host_key_command(AppContext&, const std::string& host, const std::string& fingerprint) {
  return answer(trust_server_host_key(host, fingerprint));
}

Answer recommended_apps_command(AppContext&, const std::string& instance_path) {
  return answer(recommended_apps(instance_path));
}

Answer sink_status_command(AppContext& context, const std::string& instance_path) {
  return answer(sink_status(instance_path, context.sink_snapshots));
}

Answer process_sink_command(AppContext& context, const std::string& instance_path) {
  return answer(start_import_worker(context, instance_path));
}

Answer portal_pages_command(AppContext& context, const std::string& instance_path) {
  return answer(pages_state(context, instance_path));
}

// Starts a build of the pages (after the running one, if any) and answers at once; the
// "portal-pages" events tell how it goes.
Answer rebuild_portal_pages_command(AppContext& context, const std::string& instance_path) {
  return answer(rebuild_pages(context, instance_path));
}

Answer open_sink_command(AppContext&, const std::string& instance_path) { return answer(open_sink(instance_path)); }

// Only files the desktop handed over are staged: each path is a token from a drop, from
// take_opened_files or from a file chooser.
// Files whose content the archive or the queue already holds are left out and listed in
// `already_in_archive`.
Answer stage_sink_files_command(AppContext& context, const std::string& instance_path,
                                const std::vector<std::string>& paths) {
  return answer(stage_handed_over_files(context, instance_path, paths, Known::LeftOut));
}

// The same, copying known files too: what the user asks for after being told they are known.
Answer stage_sink_files_anyway_command(AppContext& context, const std::string& instance_path,
                                       const std::vector<std::string>& paths) {
  return answer(stage_handed_over_files(context, instance_path, paths, Known::CopiedAnyway));
}

// Files the page keeps until a setup makes an installation for them: their import's history
// will say they waited. Task pool: it touches only the tokens, and comes while a staging may
// hold the serial queue.
Answer note_waiting_files_command(AppContext&, const std::vector<std::string>& paths) {
  return answer(note_waiting_files(paths));
}

// Runs on the task pool: like choose_folder it waits for the user, possibly for minutes.
Answer choose_import_files_command(AppContext& context) { return answer(choose_import_files(context.file_chooser)); }

// Task pool, as choose_folder.
Answer choose_import_folder_command(AppContext& context) {
  return answer(choose_import_folder(context.folder_chooser));
}

// A drop where nothing could be staged is answered with its first refusal only; this lists
// them all. Runs on the task pool: counting a large folder must not wait behind a staging,
// and it reads no installation's files.
Answer inspect_handed_over_command(AppContext&, const std::vector<std::string>& paths) {
  return answer_json(inspect_handed_over(paths));
}

// Every regular file below a handed-over folder, staged into the Sink; "folder-import" events
// narrate the progress, and cancel_folder_import stops it after the file being copied.
Answer import_folder_command(AppContext& context, const std::string& instance_path, const std::string& folder) {
  return answer(import_handed_over_folder(context, instance_path, folder, Known::LeftOut));
}

Answer import_folder_anyway_command(AppContext& context, const std::string& instance_path, const std::string& folder) {
  return answer(import_handed_over_folder(context, instance_path, folder, Known::CopiedAnyway));
}

// How many of the folder's files are new and how many the archive or the queue already holds,
// before an import of it starts; cancel_folder_import stops the count as it stops the import.
Answer count_folder_import_command(AppContext& context, const std::string& instance_path, const std::string& folder) {
  return answer(count_handed_over_folder(context, instance_path, folder));
}

// The installation's last batches, newest first, each with its files; kept across runs in the
// import record.
Answer import_history_command(AppContext& context, const std::string& instance_path) {
  return answer(history_of(context, instance_path));
}

// True when a folder import was running and has been asked to stop. Task pool: the import it
// stops holds the serial worker.
Answer cancel_folder_import_command(AppContext& context) {
  return context.work.running() == "staging" && context.work.cancel();
}

// The next slice of the files the program was opened with; empty lists when nothing waits.
// Tokens are made here, as the page takes the slice, so however many files a launch names,
// none is forgotten before use.
Answer take_opened_files_command(AppContext& context) {
  return answer_json(hand_over_opened_files(context.opened_files.take()));
}

// Null whether or not a notification was shown: it only narrates what the monitor shows.
Answer notify_import_command(AppContext& context, const std::string& title, const std::string& body) {
  if (context.import_notices) context.import_notices->notify(title, body);
  return nullptr;
}

Answer open_portal_command(AppContext& context, const std::string& address) {
  return answer(open_portal_window(context, address));
}

// How the address answered, as data the page acts on: the status and reason phrase, whether
// that looks like a portal, and how the connection was protected. Without an answer, the cause
// as a sentence for the page. Runs on the task pool: it waits up to 5 s for the network.
Answer probe_portal_command(AppContext&, const std::string& url) { return answer(probe_portal(url)); }

// The chosen folder's path; null when the user cancelled, or when another chooser was open
// already.
Answer choose_folder_command(AppContext& context, const std::string& title, const std::string& start) {
  return answer(choose_typed_folder(context.folder_chooser, title, start));
}

// {"installation": path, "archive": path or null}.
Answer instance_folders_command(AppContext&, const std::string& instance_path) {
  return answer(instance_folders(instance_path));
}

Answer open_instance_folder_command(AppContext&, const std::string& instance_path, const std::string& which) {
  return answer(open_instance_folder(instance_path, which));
}

// The watched folders and what each is doing, with the notice about a list that could not be
// read; the first call starts the watching. Task pool: it answers from the watcher's last
// state and must not wait behind a copy.
Answer watched_folders_command(AppContext& context) { return answer_json(watched_folders_view(context)); }

// Task pool, as watched_folders: it saves the list and hands the folder to the watcher, whose
// own thread counts its files.
Answer add_watched_folder_command(AppContext& context, const std::string& instance_path, const std::string& folder) {
  return answer(watch_handed_over_folder(context, instance_path, folder));
}

Answer pause_watched_folder_command(AppContext& context, const std::string& id) {
  return answer(context.watched_folders.set_paused(id, true));
}

Answer resume_watched_folder_command(AppContext& context, const std::string& id) {
  return answer(context.watched_folders.set_paused(id, false));
}

Answer remove_watched_folder_command(AppContext& context, const std::string& id) {
  return answer(context.watched_folders.remove(id));
}

// The files that were in the folder when it was added, imported after all.
Answer import_watched_existing_command(AppContext& context, const std::string& id) {
  return answer(context.watched_folders.import_existing(id));
}

// Task pool: it reads one small settings file and must not wait behind a copy.
Answer trusted_certificates_command(AppContext&) { return answer_json(trusted_certificates()); }

// The devices' state as the "devices" events carry it. Task pool, as every device command:
// each only reads or changes the service's memory, or queues work on its own thread.
Answer device_state_command(AppContext& context) { return context.devices.state_json(); }

// Null once the import is queued on the devices' thread; "devices" events narrate it.
Answer import_device_command(AppContext& context, const std::string& instance_path, const std::string& device) {
  return answer(import_device_files(context, instance_path, device, false));
}

// The same, ejecting the device once its import is done ("Eject when done").
Answer import_device_then_eject_command(AppContext& context, const std::string& instance_path,
                                        const std::string& device) {
  return answer(import_device_files(context, instance_path, device, true));
}

// "Not now".
Answer dismiss_device_command(AppContext& context, const std::string& device) {
  context.devices.dismiss(device);
  return nullptr;
}

// `choice`: "always", "never" or "ask".
Answer remember_device_command(AppContext& context, const std::string& device, const std::string& choice) {
  return answer(remember_device(context, device, choice));
}

// Whether the autostart entry exists: the switch "Keep importing when the window is closed,
// and start at login". Task pool, as the two below: one small file.
Answer background_mode_command(AppContext&) { return background_mode_on(); }

// Writes the autostart entry; answers whether it exists now.
Answer enable_background_mode_command(AppContext& context) { return answer(change_background_mode(context, true)); }

// Removes it; answers whether it exists now.
Answer disable_background_mode_command(AppContext& context) { return answer(change_background_mode(context, false)); }

// Automatic imports go although the power saver is on, until it goes off.
Answer import_now_command(AppContext& context) {
  context.devices.import_now();
  return nullptr;
}

// -- the table ------------------------------------------------------------------------------

using enum RunsOn;

const std::vector<Command> table = {
    Row<>::command<host_os>("host_os", Serial),
    Row<>::command<target_url_command>("target_url", Serial),
    Row<StringArg<"url">>::command<save_target_url_command>("save_target_url", Serial),
    Row<>::command<forget_instance_command>("forget_instance", Serial),
    Row<>::command<discover_local_instances_command>("discover_local_instances", Serial),
    Row<StringArg<"url">>::command<open_portal_command>("open_portal", TaskPool),
    Row<StringArg<"url">>::command<probe_portal_command>("probe_portal", TaskPool),
    Row<>::command<start_demo_command>("start_demo", Serial),
    Row<StringArg<"instancePath">>::command<start_local_portal_command>("start_local_portal", Serial),
    Row<SetupRequestArg<"request">>::command<complete_setup_command>("complete_setup", Serial),
    Row<>::command<cancel_setup_command>("cancel_setup", TaskPool),
    Row<SetupRequestArg<"request">>::command<retry_server_login_command>("retry_server_login", Serial),
    Row<StringArg<"serverHost">, StringArg<"serverUser">>::command<check_server_connection_command>("check_server_connection",
                                                                                          Serial),
    Row<StringArg<"serverHost">>::command<server_host_key_command>("server_host_key", Serial),
    Row<StringArg<"serverHost">, StringArg<"fingerprint">>::command<trust_server_host_key_command>("trust_server_host_key",
                                                                                         Serial),
    Row<StringArg<"instancePath">>::command<recommended_apps_command>("recommended_apps", Serial),
    Row<StringArg<"instancePath">>::command<sink_status_command>("sink_status", Serial),
    Row<StringArg<"instancePath">>::command<process_sink_command>("process_sink", Serial),
    Row<StringArg<"instancePath">>::command<open_sink_command>("open_sink", Serial),
    Row<StringArg<"instancePath">>::command<portal_pages_command>("portal_pages", Serial),
    Row<StringArg<"instancePath">>::command<rebuild_portal_pages_command>("rebuild_portal_pages", TaskPool),
    Row<StringArg<"instancePath">, StringArrayArg<"paths">>::command<stage_sink_files_command>("stage_sink_files", Serial),
    Row<StringArg<"instancePath">, StringArrayArg<"paths">>::command<stage_sink_files_anyway_command>(
        "stage_sink_files_anyway", Serial),
    Row<StringArrayArg<"paths">>::command<note_waiting_files_command>("note_waiting_files", TaskPool),
    Row<>::command<choose_import_files_command>("choose_import_files", TaskPool),
    Row<>::command<choose_import_folder_command>("choose_import_folder", TaskPool),
    Row<StringArrayArg<"paths">>::command<inspect_handed_over_command>("inspect_handed_over", TaskPool),
    Row<StringArg<"instancePath">, StringArg<"folder">>::command<import_folder_command>("import_folder", Serial),
    Row<StringArg<"instancePath">, StringArg<"folder">>::command<import_folder_anyway_command>("import_folder_anyway",
                                                                                              Serial),
    Row<StringArg<"instancePath">, StringArg<"folder">>::command<count_folder_import_command>("count_folder_import",
                                                                                             Serial),
    Row<>::command<cancel_folder_import_command>("cancel_folder_import", TaskPool),
    Row<StringArg<"instancePath">>::command<import_history_command>("import_history", Serial),
    Row<StringArg<"title">, StringArg<"body">>::command<notify_import_command>("notify_import", TaskPool),
    Row<>::command<take_opened_files_command>("take_opened_files", TaskPool),
    Row<StringArg<"title">, StringArg<"start">>::command<choose_folder_command>("choose_folder", TaskPool),
    Row<StringArg<"instancePath">>::command<instance_folders_command>("instance_folders", Serial),
    Row<StringArg<"instancePath">, StringArg<"folder">>::command<open_instance_folder_command>("open_instance_folder", Serial),
    Row<>::command<watched_folders_command>("watched_folders", TaskPool),
    Row<StringArg<"instancePath">, StringArg<"folder">>::command<add_watched_folder_command>("add_watched_folder", TaskPool),
    Row<StringArg<"folderId">>::command<pause_watched_folder_command>("pause_watched_folder", TaskPool),
    Row<StringArg<"folderId">>::command<resume_watched_folder_command>("resume_watched_folder", TaskPool),
    Row<StringArg<"folderId">>::command<remove_watched_folder_command>("remove_watched_folder", TaskPool),
    Row<StringArg<"folderId">>::command<import_watched_existing_command>("import_watched_existing", TaskPool),
    Row<>::command<trusted_certificates_command>("trusted_certificates", TaskPool),
    Row<>::command<device_state_command>("device_state", TaskPool),
    Row<StringArg<"instancePath">, StringArg<"device">>::command<import_device_command>("import_device", TaskPool),
    Row<StringArg<"instancePath">, StringArg<"device">>::command<import_device_then_eject_command>(
        "import_device_then_eject", TaskPool),
    Row<StringArg<"device">>::command<dismiss_device_command>("dismiss_device", TaskPool),
    Row<StringArg<"device">, StringArg<"choice">>::command<remember_device_command>("remember_device", TaskPool),
    Row<>::command<import_now_command>("import_now", TaskPool),
    Row<>::command<background_mode_command>("background_mode", TaskPool),
    Row<>::command<enable_background_mode_command>("enable_background_mode", TaskPool),
    Row<>::command<disable_background_mode_command>("disable_background_mode", TaskPool),
};

}  // namespace

std::span<const Command> command_table() { return table; }

}  // namespace veskari

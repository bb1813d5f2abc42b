#include "commands/command_table.hpp"

#include "commands/app_context.hpp"
#include "commands/handed_over_files.hpp"
#include "commands/opened_files.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "http/demo_server.hpp"
#include "http/local_portal.hpp"
#include "installations/desktop_settings.hpp"
#include "installations/folders.hpp"
#include "installations/instances.hpp"
#include "installations/portal_address.hpp"
#include "installations/portal_probe.hpp"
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

Answer host_os(AppContext&) { return "linux"; }

Answer target_url_command(AppContext&) {
  auto url = target_url();
  if (!url) return nullptr;
  return *url;
}

Answer save_target_url_command(AppContext&, const std::string& url) { return save_target_url(url); }

Answer forget_instance_command(AppContext&) {
  auto done = forget_instance();
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

Answer discover_local_instances_command(AppContext&) {
  OrderedJson list = OrderedJson::array();
  for (const auto& instance : discover_local_instances()) list.push_back(to_json(instance));
  return list;
}

Answer start_demo_command(AppContext& context) {
  auto url = start_demo(context.demo_servers, context.resource_dir);
  if (!url) return std::unexpected(url.error());
  return *url;
}

Answer start_local_portal_command(AppContext& context, const std::string& instance_path) {
  auto url = start_local_portal(context.local_portals, instance_path);
  if (!url) return std::unexpected(url.error());
  return *url;
}

// A setup run's steps go to the page as "setup" events; `cancel_setup` stops it through `cancel`.
SetupProgress setup_progress(AppContext& context, const Cancellation& cancel) {
  return SetupProgress([&context](const OrderedJson& event) { context.events.send("setup", event); }, &cancel);
}

Answer complete_setup_command(AppContext& context, const SetupRequest& request) {
  const auto work = context.work.begin("setup");
  auto progress = setup_progress(context, work.cancellation());
  auto result = complete_setup(request, progress);
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

// The new login as {"username","password"}, or null when the server already had one.
Answer retry_server_login_command(AppContext& context, const SetupRequest& request) {
  const auto work = context.work.begin("setup");
  auto progress = setup_progress(context, work.cancellation());
  auto login = retry_server_login(request, progress);
  if (!login) return std::unexpected(login.error());
  if (!*login) return nullptr;
  return to_json(**login);
}

// True when a setup was running and has been asked to stop; it then answers "Setup was
// cancelled.". Runs on the task pool: the setup it stops holds the serial worker.
Answer cancel_setup_command(AppContext& context) { return context.work.cancel(); }

Answer check_server_connection_command(AppContext&, const std::string& host, const std::string& user) {
  auto checked = check_server_connection(host, user);
  if (!checked) return std::unexpected(checked.error());
  return nullptr;
}

// Whether ~/.ssh/known_hosts names the server and, when not, the key it offers now.
Answer server_host_key_command(AppContext&, const std::string& host) {
  auto key = server_host_key(host);
  if (!key) return std::unexpected(key.error());
  return to_json(*key);
}

Answer trust_server_host_key_command(AppContext&, const std::string& host, const std::string& fingerprint) {
  auto trusted = trust_server_host_key(host, fingerprint);
  if (!trusted) return std::unexpected(trusted.error());
  return nullptr;
}

Answer recommended_apps_command(AppContext&, const std::string& instance_path) {
  auto apps = recommended_apps(instance_path);
  if (!apps) return std::unexpected(apps.error());
  OrderedJson list = OrderedJson::array();
  for (const auto& app : *apps) list.push_back(to_json(app));
  return list;
}

Answer sink_status_command(AppContext& context, const std::string& instance_path) {
  return sink_status(instance_path, context.sink_snapshots);
}

Answer process_sink_command(AppContext& context, const std::string& instance_path) {
  auto started = process_sink(instance_path);
  // A worker changes the queue through a lock no watch sees: the next poll reads it again.
  context.sink_snapshots.invalidate();
  if (!started) return std::unexpected(started.error());
  // A local-only installation's portal shows what was imported once the worker is done.
  if (auto installation = installed_instance(instance_path); installation && is_local_only_installation(*installation))
    context.portal_pages.follow_import(*installation, std::move(*started));
  return nullptr;
}

// {"builtAt": seconds since the epoch or null, "building": bool, "error": why the last build
// failed, or null}.
OrderedJson portal_pages_state(AppContext& context, const std::filesystem::path& installation) {
  const auto state = context.portal_pages.state(installation);
  const auto built = pages_built_at(installation);
  return OrderedJson{{"builtAt", built ? OrderedJson(*built) : OrderedJson()},
                     {"building", state.building},
                     {"error", state.error.empty() ? OrderedJson() : OrderedJson(state.error)}};
}

Answer portal_pages_command(AppContext& context, const std::string& instance_path) {
  auto installation = installed_instance(instance_path);
  if (!installation) return std::unexpected(installation.error());
  return portal_pages_state(context, *installation);
}

// Starts a build of the pages (after the running one, if any) and answers at once; the
// "portal-pages" events tell how it goes.
Answer rebuild_portal_pages_command(AppContext& context, const std::string& instance_path) {
  auto installation = installed_instance(instance_path);
  if (!installation) return std::unexpected(installation.error());
  context.portal_pages.rebuild(*installation);
  return nullptr;
}

Answer open_sink_command(AppContext&, const std::string& instance_path) {
  auto started = open_sink(instance_path);
  if (!started) return std::unexpected(started.error());
  return nullptr;
}

std::string changed_message(const std::string& shown, HandOver how) {
  switch (how) {
    case HandOver::OpenWith:
      return shown + " changed after it was opened with Veskari; open it with Veskari again.";
    case HandOver::Chooser:
      return shown + " changed after it was chosen; choose it again.";
    case HandOver::Drop:
      break;
  }
  return shown + " changed after it was dropped; drop it again.";
}

// What a token the desktop handed out stands for, as staging takes it; a plain path, whatever
// it names, is refused.
std::expected<StagingItem, std::string> handed_over_item(const std::string& given) {
  auto handed = handed_over_files().redeem(given);
  if (!handed) return std::unexpected(given + " was not handed over by the desktop; drop it or open it with Veskari.");
  std::string shown = lossy_utf8(handed->file.path);
  std::string changed = changed_message(shown, handed->how);
  return StagingItem{handed->file.path, std::move(shown), handed->file.identity, std::move(changed)};
}

// Only files the desktop handed over are staged: each path is a token from a drop, from
// take_opened_files or from a file chooser.
Answer stage_sink_files_command(AppContext& context, const std::string& instance_path,
                                const std::vector<std::string>& paths) {
  // Marked so that closing the window asks first; a copy in progress is not cut off.
  const auto work = context.work.begin("staging", false);
  std::vector<std::expected<StagingItem, std::string>> items;
  items.reserve(paths.size());
  for (const auto& given : paths) items.push_back(handed_over_item(given));
  auto staged = stage_sink_files(instance_path, items);
  // Copies may have landed even when the answer is a refusal.
  context.sink_snapshots.invalidate();
  return staged;
}

// Files picked in the desktop's file chooser, handed over as a drop's are: {"paths": readable,
// "tokens": one per path}, or null when the user cancelled or another chooser was open. Runs
// on the task pool: like choose_folder it waits for the user, possibly for minutes.
Answer choose_import_files_command(AppContext& context) {
  if (!context.file_chooser)
    return std::unexpected(std::string("Could not open the file chooser: no window system is available."));
  auto chosen = context.file_chooser->choose_files("Add files", import_start_folder());
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return nullptr;
  std::vector<std::string> paths;
  std::vector<std::string> shown;
  for (const auto& path : **chosen) {
    paths.push_back(path.native());
    shown.push_back(lossy_utf8(path.native()));
  }
  return OrderedJson{{"paths", std::move(shown)}, {"tokens", handed_over_files().remember(paths, HandOver::Chooser)}};
}

// A folder picked in the desktop's folder chooser, handed over for import_folder:
// {"path": readable, "token"}, or null when the user cancelled or another chooser was open.
// The token keeps the exact bytes, so a name that is not UTF-8 is no obstacle here. Task
// pool, as choose_folder.
Answer choose_import_folder_command(AppContext& context) {
  if (!context.folder_chooser)
    return std::unexpected(std::string("Could not open the folder chooser: no window system is available."));
  auto chosen = context.folder_chooser->choose_folder("Add a folder", import_start_folder());
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return nullptr;
  const std::string& path = (*chosen)->native();
  return OrderedJson{{"path", lossy_utf8(path)}, {"token", handed_over_files().remember({path}, HandOver::Chooser).front()}};
}

// What staging would say of each handed-over item now, without copying anything, and what an
// import of each folder among them would take: {"refusals": one sentence per item staging
// would refuse, in order, "folders": [{"token","path","files","bytes","hidden","links","other",
// "unreadable"}]}. A drop where nothing could be staged is answered with its first refusal
// only; this lists them all. Runs on the task pool: counting a large folder must not wait
// behind a staging, and it reads no installation's files.
Answer inspect_handed_over_command(AppContext&, const std::vector<std::string>& paths) {
  OrderedJson refusals = OrderedJson::array();
  OrderedJson folders = OrderedJson::array();
  for (const auto& given : paths) {
    auto item = handed_over_item(given);
    if (!item) {
      refusals.push_back(item.error());
      continue;
    }
    if (auto refused = staging_refusal(*item)) refusals.push_back(*refused);
    auto folder = open_handed_over_folder(*item);
    if (!folder) continue;
    const FolderCount count = count_folder(folder->get());
    folders.push_back(OrderedJson{{"token", given},
                                  {"path", item->shown},
                                  {"files", count.files},
                                  {"bytes", count.bytes},
                                  {"hidden", count.hidden},
                                  {"links", count.links},
                                  {"other", count.other},
                                  {"unreadable", count.unreadable}});
  }
  return OrderedJson{{"refusals", std::move(refusals)}, {"folders", std::move(folders)}};
}

// Every regular file below a handed-over folder, staged into the Sink; "folder-import" events
// narrate the progress, and cancel_folder_import stops it after the file being copied.
Answer import_folder_command(AppContext& context, const std::string& instance_path, const std::string& folder) {
  auto item = handed_over_item(folder);
  if (!item) return std::unexpected(item.error());
  const auto work = context.work.begin("staging");
  return import_folder(instance_path, *item, work.cancellation(), [&context](const FolderProgress& p) {
    context.events.send("folder-import", OrderedJson{{"type", "progress"},
                                                     {"files", p.files},
                                                     {"filesTotal", p.files_total},
                                                     {"bytes", p.bytes},
                                                     {"bytesTotal", p.bytes_total},
                                                     {"secondsLeft", p.seconds_left ? OrderedJson(*p.seconds_left) : OrderedJson()}});
  });
}

// True when a folder import was running and has been asked to stop. Task pool: the import it
// stops holds the serial worker.
Answer cancel_folder_import_command(AppContext& context) {
  if (context.work.running() != "staging") return false;
  return context.work.cancel();
}

// The next slice of the files the program was opened with: {"paths": readable, "tokens": one
// per path for stage_sink_files}; empty lists when nothing waits. Tokens are made here, as the
// page takes the slice, so however many files a launch names, none is forgotten before use;
// each is bound to the file its path named when the launch arrived.
Answer take_opened_files_command(AppContext& context) {
  const auto files = context.opened_files.take();
  std::vector<std::string> shown;
  shown.reserve(files.size());
  for (const auto& file : files) shown.push_back(lossy_utf8(file.path));
  return OrderedJson{{"paths", std::move(shown)}, {"tokens", handed_over_files().hand_out(files, HandOver::OpenWith)}};
}

// Null whether or not a notification was shown: it only narrates what the monitor shows.
Answer notify_import_command(AppContext& context, const std::string& title, const std::string& body) {
  if (context.import_notices) context.import_notices->notify(title, body);
  return nullptr;
}

Answer open_portal_command(AppContext& context, const std::string& address) {
  auto url = valid_url(address);
  if (!url) return std::unexpected(url.error());
  if (!context.portal_windows)
    return std::unexpected(std::string("Could not create the portal window: no window system is available."));
  auto opened = context.portal_windows->open_portal(*url);
  if (!opened) return std::unexpected(opened.error());
  return nullptr;
}

// How the address answered, as data the page acts on: the status and reason phrase, whether
// that looks like a portal, and how the connection was protected. Without an answer, the cause
// as a sentence for the page. Runs on the task pool: it waits up to 5 s for the network.
Answer probe_portal_command(AppContext&, const std::string& url) {
  auto probed = probe_portal(url);
  if (!probed) return std::unexpected(probed.error());
  if (!probed->answered()) return probed->unanswered;
  return OrderedJson{{"status", probed->status},
                     {"reason", probed->reason},
                     {"portal", probed->looks_like_portal()},
                     {"certificate", portal_certificate_name(probed->certificate)}};
}

// The chosen folder's path; null when the user cancelled, or when another chooser was open
// already. A name that is not UTF-8 could not come back exactly from a text field, so it is
// refused rather than shown altered.
Answer choose_folder_command(AppContext& context, const std::string& title, const std::string& start) {
  if (!context.folder_chooser)
    return std::unexpected(std::string("Could not open the folder chooser: no window system is available."));
  auto chosen = context.folder_chooser->choose_folder(title, chooser_start_folder(start));
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return nullptr;
  const std::string& path = (*chosen)->native();
  if (!is_valid_utf8(path))
    return std::unexpected(std::string("This folder's name cannot be used here; choose another folder."));
  return path;
}

// {"installation": path, "archive": path or null}.
Answer instance_folders_command(AppContext&, const std::string& instance_path) {
  auto folders = instance_folders(instance_path);
  if (!folders) return std::unexpected(folders.error());
  return to_json(*folders);
}

Answer open_instance_folder_command(AppContext&, const std::string& instance_path, const std::string& which) {
  auto folder = existing_instance_folder(instance_path, which);
  if (!folder) return std::unexpected(folder.error());
  if (auto opened = open_in_file_manager(*folder); !opened)
    return std::unexpected("Could not open the folder: " + os_error_text(opened.error()));
  return nullptr;
}

// The portal pages' builds, told to the page as "portal-pages" events ({"type": "started" or
// "finished", "instancePath", and the state}) and, when one fails, as a notification too; an
// open portal window of the installation takes the new pages in.
void report_portal_pages(AppContext& context) {
  context.portal_pages.on_started([&context](const std::filesystem::path& installation) {
    OrderedJson event{{"type", "started"}, {"instancePath", installation.string()}};
    event.update(portal_pages_state(context, installation));
    context.events.send("portal-pages", event);
  });
  context.portal_pages.on_finished([&context](const std::filesystem::path& installation,
                                              const std::expected<void, std::string>& outcome) {
    if (outcome) {
      if (auto url = refresh_local_portal(context.local_portals, installation); url && context.portal_windows)
        context.portal_windows->pages_rebuilt(*url);
    } else if (context.import_notices) {
      context.import_notices->notify("Your portal pages could not be updated", outcome.error());
    }
    OrderedJson event{{"type", "finished"}, {"instancePath", installation.string()}};
    event.update(portal_pages_state(context, installation));
    context.events.send("portal-pages", event);
  });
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
    Row<>::command<choose_import_files_command>("choose_import_files", TaskPool),
    Row<>::command<choose_import_folder_command>("choose_import_folder", TaskPool),
    Row<StringArrayArg<"paths">>::command<inspect_handed_over_command>("inspect_handed_over", TaskPool),
    Row<StringArg<"instancePath">, StringArg<"folder">>::command<import_folder_command>("import_folder", Serial),
    Row<>::command<cancel_folder_import_command>("cancel_folder_import", TaskPool),
    Row<StringArg<"title">, StringArg<"body">>::command<notify_import_command>("notify_import", TaskPool),
    Row<>::command<take_opened_files_command>("take_opened_files", TaskPool),
    Row<StringArg<"title">, StringArg<"start">>::command<choose_folder_command>("choose_folder", TaskPool),
    Row<StringArg<"instancePath">>::command<instance_folders_command>("instance_folders", Serial),
    Row<StringArg<"instancePath">, StringArg<"folder">>::command<open_instance_folder_command>("open_instance_folder", Serial),
};

}  // namespace

std::span<const Command> command_table() { return table; }

AppContext::AppContext() { report_portal_pages(*this); }

}  // namespace veskari

#include "commands/command_table.hpp"

#include "commands/app_context.hpp"
#include "commands/dropped_paths.hpp"
#include "commands/opened_files.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "http/demo_server.hpp"
#include "http/local_portal.hpp"
#include "installations/desktop_settings.hpp"
#include "installations/folders.hpp"
#include "installations/instances.hpp"
#include "installations/portal_probe.hpp"
#include "installations/url.hpp"
#include "setup/complete_setup.hpp"
#include "setup/host_keys.hpp"
#include "setup/recommended_apps.hpp"
#include "setup/server_login.hpp"
#include "sink/file_manager.hpp"
#include "sink/sink.hpp"
#include "sink/staging.hpp"

namespace veskari {
namespace {

Answer host_os(const CommandArgs&, AppContext&) { return "linux"; }

Answer target_url_command(const CommandArgs&, AppContext&) {
  auto url = target_url();
  if (!url) return nullptr;
  return *url;
}

Answer save_target_url_command(const CommandArgs& args, AppContext&) { return save_target_url(args.string("url")); }

Answer forget_instance_command(const CommandArgs&, AppContext&) {
  auto done = forget_instance();
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

Answer discover_local_instances_command(const CommandArgs&, AppContext&) {
  OrderedJson list = OrderedJson::array();
  for (const auto& instance : discover_local_instances()) list.push_back(to_json(instance));
  return list;
}

Answer start_demo_command(const CommandArgs&, AppContext& context) {
  auto url = start_demo(context.demo_servers, context.resource_dir);
  if (!url) return std::unexpected(url.error());
  return *url;
}

Answer start_local_portal_command(const CommandArgs& args, AppContext& context) {
  auto url = start_local_portal(context.local_portals, args.string("instancePath"));
  if (!url) return std::unexpected(url.error());
  return *url;
}

// A setup run's steps go to the page as "setup" events; `cancel_setup` stops it through `cancel`.
SetupProgress setup_progress(AppContext& context, const Cancellation& cancel) {
  return SetupProgress([&context](const OrderedJson& event) { context.events.send("setup", event); }, &cancel);
}

Answer complete_setup_command(const CommandArgs& args, AppContext& context) {
  const auto work = context.work.begin("setup");
  auto progress = setup_progress(context, work.cancellation());
  auto result = complete_setup(args.request(), progress);
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

// The new login as {"username","password"}, or null when the server already had one.
Answer retry_server_login_command(const CommandArgs& args, AppContext& context) {
  const auto work = context.work.begin("setup");
  auto progress = setup_progress(context, work.cancellation());
  auto login = retry_server_login(args.request(), progress);
  if (!login) return std::unexpected(login.error());
  if (!*login) return nullptr;
  return to_json(**login);
}

// True when a setup was running and has been asked to stop; it then answers "Setup was
// cancelled.". Runs on the task pool: the setup it stops holds the serial worker.
Answer cancel_setup_command(const CommandArgs&, AppContext& context) { return context.work.cancel(); }

Answer check_server_connection_command(const CommandArgs& args, AppContext&) {
  auto checked = check_server_connection(args.string("serverHost"), args.string("serverUser"));
  if (!checked) return std::unexpected(checked.error());
  return nullptr;
}

// Whether ~/.ssh/known_hosts names the server and, when not, the key it offers now.
Answer server_host_key_command(const CommandArgs& args, AppContext&) {
  auto key = server_host_key(args.string("serverHost"));
  if (!key) return std::unexpected(key.error());
  return to_json(*key);
}

Answer trust_server_host_key_command(const CommandArgs& args, AppContext&) {
  auto trusted = trust_server_host_key(args.string("serverHost"), args.string("fingerprint"));
  if (!trusted) return std::unexpected(trusted.error());
  return nullptr;
}

Answer recommended_apps_command(const CommandArgs& args, AppContext&) {
  auto apps = recommended_apps(args.string("instancePath"));
  if (!apps) return std::unexpected(apps.error());
  OrderedJson list = OrderedJson::array();
  for (const auto& app : *apps) list.push_back(to_json(app));
  return list;
}

Answer sink_status_command(const CommandArgs& args, AppContext&) { return sink_status(args.string("instancePath")); }

Answer process_sink_command(const CommandArgs& args, AppContext&) {
  auto started = process_sink(args.string("instancePath"));
  if (!started) return std::unexpected(started.error());
  return nullptr;
}

Answer open_sink_command(const CommandArgs& args, AppContext&) {
  auto started = open_sink(args.string("instancePath"));
  if (!started) return std::unexpected(started.error());
  return nullptr;
}

Answer stage_sink_files_command(const CommandArgs& args, AppContext& context) {
  // Marked so that closing the window asks first; a copy in progress is not cut off.
  const auto work = context.work.begin("staging", false);
  // A dropped path arrives as its token (the exact bytes stay here) or as plain text.
  std::vector<StagingItem> items;
  for (const auto& given : args.strings("paths")) {
    if (auto exact = dropped_paths().exact_path(given)) items.push_back({*exact, lossy_utf8(*exact)});
    else items.push_back({given, given});
  }
  return stage_sink_files(args.string("instancePath"), items);
}

// The next slice of the files the program was opened with: {"paths": readable, "tokens": one
// per path for stage_sink_files}; empty lists when nothing waits. Tokens are made here, as the
// page takes the slice, so however many files a launch names, none is forgotten before use.
Answer take_opened_files_command(const CommandArgs&, AppContext& context) {
  const auto paths = context.opened_files.take();
  std::vector<std::string> shown;
  shown.reserve(paths.size());
  for (const auto& path : paths) shown.push_back(lossy_utf8(path));
  return OrderedJson{{"paths", std::move(shown)}, {"tokens", dropped_paths().remember(paths)}};
}

// Null whether or not a notification was shown: it only narrates what the monitor shows.
Answer notify_import_command(const CommandArgs& args, AppContext& context) {
  if (context.import_notices) context.import_notices->notify(args.string("title"), args.string("body"));
  return nullptr;
}

Answer open_portal_command(const CommandArgs& args, AppContext& context) {
  auto url = valid_url(args.string("url"));
  if (!url) return std::unexpected(url.error());
  if (!context.portal_windows)
    return std::unexpected(std::string("Could not create the portal window: no window system is available."));
  auto opened = context.portal_windows->open_portal(*url);
  if (!opened) return std::unexpected(opened.error());
  return nullptr;
}

// Null when the address answers; the cause, as a sentence for the page, when it does not.
Answer probe_portal_command(const CommandArgs& args, AppContext&) {
  auto probed = probe_portal(args.string("url"));
  if (!probed) return std::unexpected(probed.error());
  if (!*probed) return nullptr;
  return **probed;
}

// The chosen folder's path; null when the user cancelled, or when another chooser was open
// already. A name that is not UTF-8 could not come back exactly from a text field, so it is
// refused rather than shown altered.
Answer choose_folder_command(const CommandArgs& args, AppContext& context) {
  if (!context.folder_chooser)
    return std::unexpected(std::string("Could not open the folder chooser: no window system is available."));
  auto chosen = context.folder_chooser->choose_folder(args.string("title"), chooser_start_folder(args.string("start")));
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return nullptr;
  const std::string& path = (*chosen)->native();
  if (!is_valid_utf8(path))
    return std::unexpected(std::string("This folder's name cannot be used here; choose another folder."));
  return path;
}

// {"installation": path, "archive": path or null}.
Answer instance_folders_command(const CommandArgs& args, AppContext&) {
  auto folders = instance_folders(args.string("instancePath"));
  if (!folders) return std::unexpected(folders.error());
  return to_json(*folders);
}

Answer open_instance_folder_command(const CommandArgs& args, AppContext&) {
  auto folder = existing_instance_folder(args.string("instancePath"), args.string("folder"));
  if (!folder) return std::unexpected(folder.error());
  if (auto opened = open_in_file_manager(*folder); !opened)
    return std::unexpected("Could not open the folder: " + os_error_text(opened.error()));
  return nullptr;
}

using enum ArgType;
using enum RunsOn;

const std::vector<Command> table = {
    {"host_os", {}, Serial, host_os},
    {"target_url", {}, Serial, target_url_command},
    {"save_target_url", {{"url", String}}, Serial, save_target_url_command},
    {"forget_instance", {}, Serial, forget_instance_command},
    {"discover_local_instances", {}, Serial, discover_local_instances_command},
    {"open_portal", {{"url", String}}, TaskPool, open_portal_command},
    {"probe_portal", {{"url", String}}, TaskPool, probe_portal_command},
    {"start_demo", {}, Serial, start_demo_command},
    {"start_local_portal", {{"instancePath", String}}, Serial, start_local_portal_command},
    {"complete_setup", {{"request", SetupRequest}}, Serial, complete_setup_command},
    {"cancel_setup", {}, TaskPool, cancel_setup_command},
    {"retry_server_login", {{"request", SetupRequest}}, Serial, retry_server_login_command},
    {"check_server_connection", {{"serverHost", String}, {"serverUser", String}}, Serial,
     check_server_connection_command},
    {"server_host_key", {{"serverHost", String}}, Serial, server_host_key_command},
    {"trust_server_host_key", {{"serverHost", String}, {"fingerprint", String}}, Serial,
     trust_server_host_key_command},
    {"recommended_apps", {{"instancePath", String}}, Serial, recommended_apps_command},
    {"sink_status", {{"instancePath", String}}, Serial, sink_status_command},
    {"process_sink", {{"instancePath", String}}, Serial, process_sink_command},
    {"open_sink", {{"instancePath", String}}, Serial, open_sink_command},
    {"stage_sink_files", {{"instancePath", String}, {"paths", StringArray}}, Serial, stage_sink_files_command},
    {"notify_import", {{"title", String}, {"body", String}}, TaskPool, notify_import_command},
    {"take_opened_files", {}, TaskPool, take_opened_files_command},
    {"choose_folder", {{"title", String}, {"start", String}}, TaskPool, choose_folder_command},
    {"instance_folders", {{"instancePath", String}}, Serial, instance_folders_command},
    {"open_instance_folder", {{"instancePath", String}, {"folder", String}}, Serial, open_instance_folder_command},
};

}  // namespace

std::span<const Command> command_table() { return table; }

}  // namespace veskari

#include "commands/app_context.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/translation.hpp"
#include "http/local_portal.hpp"
#include "server_app/installation.hpp"
#include "sink/sink.hpp"

namespace veskari {
namespace {

// The portal pages' builds, told to the page as "portal-pages" events and, when one fails, as
// a notification too; an open portal window of the installation takes the new pages in.
void report_portal_pages(AppContext& context) {
  context.portal_pages.on_started([&context](const std::filesystem::path& installation) {
    const PortalPagesEvent started{"started", installation, portal_pages_state(context.portal_pages, installation)};
    context.events.send("portal-pages", to_json(started));
  });
  context.portal_pages.on_finished([&context](const std::filesystem::path& installation,
                                              const std::expected<void, std::string>& outcome) {
    if (outcome) {
      if (auto url = refresh_local_portal(context.local_portals, installation); url && context.portal_windows)
        context.portal_windows->pages_rebuilt(*url);
    } else if (context.import_notices) {
      context.import_notices->notify(_("Your portal pages could not be updated"), outcome.error());
    }
    const PortalPagesEvent finished{"finished", installation, portal_pages_state(context.portal_pages, installation)};
    context.events.send("portal-pages", to_json(finished));
  });
}

void tell_import_ended(AppContext& context, const ImportEnded& import) {
  if (auto summary = context.import_summaries.ended(import); summary && context.import_notices)
    context.import_notices->import_ended(*summary);
}

// What a watched folder's news says the user should hear of: a round that brought new files,
// or an import that failed (the folder goes from importing back to watching with an error).
class FolderRounds {
 public:
  std::optional<ImportEnded> ended(const OrderedJson& event) {
    const auto& type = event["type"];
    if (type == "folder") {
      const auto& folder = event["folder"];
      const auto id = folder["id"].get<std::string>();
      names_[id] = folder["name"].get<std::string>();
      const bool importing = folder["state"] == "importing";
      const bool was_importing = std::exchange(importing_[id], importing);
      if (was_importing && !importing && folder["error"].is_string())
        return ImportEnded{ImportEnded::From::folder, id, names_[id], 0, {}, folder["error"].get<std::string>()};
    } else if (type == "imported") {
      const auto id = event["id"].get<std::string>();
      const auto files = event["files"].get<std::vector<std::string>>();
      return ImportEnded{ImportEnded::From::folder, id, names_[id], files.size(), kinds_of(files), std::nullopt};
    } else if (type == "removed") {
      const auto id = event["id"].get<std::string>();
      names_.erase(id);
      importing_.erase(id);
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string> names_;  // by id
  std::map<std::string, bool> importing_;
};

// The watched folders' news for the page, their notices and the ends of their imports also as
// notifications, and the import worker started once files went in.
void report_watched_folders(AppContext& context) {
  // Told on the watcher's thread only.
  auto rounds = std::make_shared<FolderRounds>();
  context.watched_folders.set_report([&context, rounds](const OrderedJson& event) {
    context.events.send("watch", event);
    if (event["type"] == "notice" && context.import_notices)
      context.import_notices->notify(_("Watched folders"), event["message"].get<std::string>());
    if (auto ended = rounds->ended(event)) tell_import_ended(context, *ended);
  });
  context.watched_folders.set_imported(
      [&context](const std::filesystem::path& installation) { (void)start_import_worker(context, installation.string()); });
}

}  // namespace

AppContext::AppContext() {
  report_portal_pages(*this);
  imports.set_report([this](const OrderedJson& event) { events.send("import", event); });
  report_watched_folders(*this);
}

void report_device_state(AppContext& context, const OrderedJson& state, std::atomic<bool>& was_importing) {
  const bool importing = state["importing"].is_object();
  const bool ended = was_importing.exchange(importing) && !importing;
  const auto& finished = state["finished"];
  if (!ended || !finished.is_object()) return;
  ImportEnded import{ImportEnded::From::device, finished["device"].get<std::string>(),
                     finished["name"].get<std::string>(), finished["imported"].get<std::size_t>(),
                     FileKinds{true, true, false}, std::nullopt};
  if (finished["error"].is_string() && import.files == 0) import.error = finished["error"].get<std::string>();
  tell_import_ended(context, import);
}

std::expected<void, std::string> start_import_worker(AppContext& context, const std::string& instance_path) {
  auto started = process_sink(instance_path);
  // A worker changes the queue through a lock no watch sees: the next poll reads it again.
  context.sink_snapshots.invalidate();
  if (!started) return std::unexpected(started.error());
  if (auto installation = installed_instance(instance_path); installation && is_local_only_installation(*installation))
    context.portal_pages.follow_import(*installation, std::move(*started));
  return {};
}

}  // namespace veskari

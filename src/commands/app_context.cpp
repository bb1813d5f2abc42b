#include "commands/app_context.hpp"

#include <expected>
#include <filesystem>
#include <string>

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
      context.import_notices->notify("Your portal pages could not be updated", outcome.error());
    }
    const PortalPagesEvent finished{"finished", installation, portal_pages_state(context.portal_pages, installation)};
    context.events.send("portal-pages", to_json(finished));
  });
}

// The watched folders' news for the page, their notices also as a notification, and the
// import worker started once files went in.
void report_watched_folders(AppContext& context) {
  context.watched_folders.set_report([&context](const OrderedJson& event) {
    context.events.send("watch", event);
    if (event["type"] == "notice" && context.import_notices)
      context.import_notices->notify("Watched folders", event["message"].get<std::string>());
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

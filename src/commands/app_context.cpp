#include "commands/app_context.hpp"

#include <expected>
#include <filesystem>
#include <string>

#include "http/local_portal.hpp"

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

}  // namespace

AppContext::AppContext() {
  report_portal_pages(*this);
  imports.set_report([this](const OrderedJson& event) { events.send("import", event); });
}

}  // namespace veskari

// The portal window taking in a local portal's newly built pages.
#include "portal/portal_window.hpp"

#include <string_view>

#include "core/translation.hpp"

namespace veskari::shell {

void PortalWindowHost::pages_rebuilt(const std::string& url) {
  gui_.post([this, url](bool closing) {
    if (closing || !view_ || !window_ || gtk_widget_in_destruction(window_)) return;
    const char* shown = webkit_web_view_get_uri(view_);
    // `url` is the portal's root: every page of that portal starts with it.
    if (!shown || !std::string_view(shown).starts_with(url)) return;
    // The address is that of a page on its way when it is not the shown page's (the window was
    // just sent to the portal, say): that page comes from the new pages already, and a reload
    // now would reload the page before it instead, calling off the one asked for.
    WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(
        webkit_web_view_get_back_forward_list(view_));
    const char* showing = current ? webkit_back_forward_list_item_get_uri(current) : nullptr;
    if (!showing || std::string_view(showing) != shown) return;
    // Still where the window opened (the start page): the new pages simply replace it. Further
    // on, the user may be reading or filling in something a reload would lose.
    if (!webkit_web_view_can_go_back(view_)) {
      webkit_web_view_reload(view_);
      return;
    }
    show_bar(GTK_MESSAGE_INFO, _("New pages are ready"),
             {{_("_Reload"), [this] { webkit_web_view_reload(view_); }}});
  });
}

}  // namespace veskari::shell

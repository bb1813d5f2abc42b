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

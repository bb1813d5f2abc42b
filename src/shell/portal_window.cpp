/*
 * Keeps a single web window for outside addresses and reuses it while it exists. A request from a
 * worker thread enters through open_portal, crosses to the GUI thread and runs show, which calls
 * create when there is no window. `window_` and `view_` are set together and cleared together by
 * on_destroy, so a null `window_` means that the next request builds a new one.
 */
#include "portal_window.hpp"

#include "core/build_config.hpp"

namespace veskari::shell {
namespace {

constexpr int initial_width = 1280;
constexpr int initial_height = 860;
constexpr int minimum_width = 640;
constexpr int minimum_height = 480;

}  // namespace

PortalWindowHost::PortalWindowHost(GuiThread& gui, GtkApplication* application, WebKitWebContext* web_context,
                                   bool automation)
    : gui_(gui), application_(retain(application)), web_context_(retain(web_context)), automation_(automation) {}

PortalWindowHost::~PortalWindowHost() {
  // Disconnected first, because destroying the window emits "destroy" and would call on_destroy on
  // an object that is itself being destroyed.
  destroy_connection_.disconnect();
  if (window_) gtk_widget_destroy(window_);
}

std::expected<void, std::string> PortalWindowHost::open_portal(const std::string& url) {
  // The caller blocks until show has answered, so calling this on the GUI thread would wait for
  // itself.
  return gui_.call<void>([this, url] { return show(url); },
                         "Could not create the portal window: Veskari is closing.");
}

std::expected<void, std::string> PortalWindowHost::show(const std::string& url) {
  if (!window_) return create(url);
  // A window being torn down cannot take the address any more.
  if (gtk_widget_in_destruction(window_))
    return std::unexpected(std::string("Could not open the portal: the portal window is closing."));
  webkit_web_view_load_uri(view_, url.c_str());
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_deiconify(window);
  gtk_widget_show(window_);
  gtk_window_present(window);
  return {};
}

std::expected<void, std::string> PortalWindowHost::create(const std::string& url) {
  if (!gdk_display_get_default())
    return std::unexpected(std::string("Could not create the portal window: no window system is available."));
  GtkWidget* widget = gtk_application_window_new(application_.get());
  if (!widget) return std::unexpected(std::string("Could not create the portal window: GTK refused to make a window."));
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, build::product_name);
  gtk_window_set_role(window, "portal");
  gtk_window_set_default_size(window, initial_width, initial_height);

  // Its own, empty manager: no bridge script and no message handler reach portal pages.
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  // These three properties can only be given at construction, hence g_object_new with all of them
  // at once.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "user-content-manager", manager, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  if (!view) {
    // `window_` is not set yet, so nothing else would destroy this window.
    gtk_widget_destroy(widget);
    return std::unexpected(std::string("Could not create the portal window: the web view could not be created."));
  }
  // The minimum is set on the view, so it holds for the page area without the title bar.
  gtk_widget_set_size_request(GTK_WIDGET(view), minimum_width, minimum_height);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

  // Stored only once nothing more can fail: after a failed attempt `window_` stays null and the
  // next request tries again.
  window_ = widget;
  view_ = view;
  destroy_connection_ = SignalConnection(widget, g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(widget);
  gtk_window_present(window);
  return {};
}

// Runs also when the user closes the window, and leaves no dangling pointer for show or the
// destructor.
void PortalWindowHost::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<PortalWindowHost*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
}

}  // namespace veskari::shell

#include "main_window/main_window.hpp"

#include "bridge/app_address.hpp"
#include "bridge/bridge_protocol.hpp"
#include "core/build_config.hpp"
#include "core/translation.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {
namespace {

constexpr int initial_width = 1180;
constexpr int initial_height = 820;
constexpr int minimum_width = 480;
constexpr int minimum_height = 400;

// Under the title in the header bar: what this window is for, beside the portal window.
constexpr const char* window_subtitle = N_("Setup, portal and imports");

// The application menu: the application's own actions (app_actions.hpp), which also show
// their keys beside them.
GtkWidget* application_menu_button() {
  g_autoptr(GMenu) help = g_menu_new();
  g_menu_append(help, _("_Preferences"), "app.preferences");
  g_menu_append(help, _("_Keyboard Shortcuts"), "app.shortcuts");
  g_menu_append(help, _("_About Veskari Desktop"), "app.about");
  g_autoptr(GMenu) end = g_menu_new();
  g_menu_append(end, _("_Quit"), "app.quit");
  g_autoptr(GMenu) menu = g_menu_new();
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(help));
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(end));

  GtkWidget* button = gtk_menu_button_new();
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu));
  // A menu rather than a popover: its entries take their underlined letters as keys.
  gtk_menu_button_set_use_popover(GTK_MENU_BUTTON(button), FALSE);
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(button, _("Main menu (F10)"));
  atk_object_set_name(gtk_widget_get_accessible(button), _("Main menu"));
  return button;
}

void open_menu(GSimpleAction*, GVariant*, gpointer button) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
}

// Frames our own page creates itself (about:blank, srcdoc) carry no outside content.
bool may_load_in_main_view(std::string_view address) {
  return is_app_address(address) || address == "about:blank" || address == "about:srcdoc";
}

}  // namespace

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(MainWindowParts parts) {
  auto window = std::make_unique<MainWindow>(Key{}, std::move(parts));
  if (auto built = window->build(); !built) return std::unexpected(built.error());
  return window;
}

MainWindow::~MainWindow() {
  parts_.bridge.on_settled(nullptr);
  drops_.reset();
  if (window_) gtk_widget_destroy(window_);
}

std::expected<void, std::string> MainWindow::build() {
  window_ = gtk_application_window_new(parts_.application);
  if (!window_) return std::unexpected(std::string(_("the main window could not be created")));
  connections_.emplace_back(window_, g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this));
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, build::product_name);
  gtk_window_set_role(window, "main");
  gtk_window_set_resizable(window, TRUE);
  // The size the user left it at, or the initial one; the view's minimum is the window's.
  size_ = std::make_unique<RememberedSize>(window, parts_.window_state, RememberedWindow::main,
                                           WindowSize{initial_width, initial_height},
                                           WindowSize{minimum_width, minimum_height});

  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), build::product_name);
  gtk_header_bar_set_subtitle(GTK_HEADER_BAR(header), _(window_subtitle));
  GtkWidget* menu_button = application_menu_button();
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), menu_button);
  gtk_window_set_titlebar(window, header);
  // F10 opens the menu, as in other applications with one.
  g_autoptr(GSimpleAction) show_menu = g_simple_action_new("show-menu", nullptr);
  g_signal_connect_object(show_menu, "activate", G_CALLBACK(open_menu), menu_button, static_cast<GConnectFlags>(0));
  g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(show_menu));
  const char* const menu_keys[] = {"F10", nullptr};
  gtk_application_set_accels_for_action(parts_.application, "win.show-menu", menu_keys);

  // A manager of its own: the portal window's pages must never share the bridge.
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  if (auto installed = parts_.bridge.install(manager); !installed) return std::unexpected(installed.error());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts_.web_context, "user-content-manager",
                                       manager, "is-controlled-by-automation", parts_.automation ? TRUE : FALSE,
                                       nullptr));
  if (!view_) return std::unexpected(std::string(_("the web view could not be created")));
  GtkWidget* view = GTK_WIDGET(view_);
  // The minimum belongs to the page area, so it is the window's inner minimum.
  gtk_widget_set_size_request(view, minimum_width, minimum_height);
  gtk_container_add(GTK_CONTAINER(window_), view);

  parts_.bridge.trust_view(view_);
  close_guard_ = std::make_unique<CloseGuard>(window_, parts_.work);
  parts_.bridge.on_settled([this] { close_guard_->work_settled(); });
  parts_.assets.serve_only(view_);
  connections_.emplace_back(view, g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this));
  connections_.emplace_back(view, g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this));
  connections_.emplace_back(view, g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this));
  connections_.emplace_back(
      view, g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this));
  drops_ = std::make_unique<FileDropTarget>(view, [this](const DragEvent& event) { deliver(event); });

  // The load starts the web process, which then comes up while the window is shown.
  const std::string start(app_start_address);
  webkit_web_view_load_uri(view_, start.c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(window);
  return {};
}

void MainWindow::raise() {
  if (!window_) return;
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_deiconify(window);
  gtk_widget_show(window_);
  gtk_window_present(window);
}

void MainWindow::deliver(const DragEvent& event) {
  expect_gui_thread();
  if (!view_) return;
  const char* address = webkit_web_view_get_uri(view_);
  if (!address || !is_app_address(address)) return;
  const std::string script = bridge_deliver_drag_script(drag_event_json(event));
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void MainWindow::start_failed(const std::string& reason) {
  if (shown_ || failed_) return;
  failed_ = true;
  if (parts_.on_start_failure) parts_.on_start_failure(reason);
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (address && may_load_in_main_view(address))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The page opens portals through `open_portal`; nothing else gets a window.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // An answer the view cannot show would become a download; the page has none.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->shown_ = true;
  self->recovering_ = false;
}

gboolean MainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError* error, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Only the start document matters here; a load cut short by another one is no failure.
  if (!address || std::string_view(address) != app_start_address ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  self->start_failed(fill(_("the page could not be loaded: {reason}"), {{"reason", error ? error->message : _("unknown error")}}));
  return FALSE;
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (self->shown_ && !self->recovering_ && self->view_) {
    // The page had worked: load it afresh, and its start-up decision runs again. A second
    // stop before it has loaded means the web view cannot run here after all.
    self->shown_ = false;
    self->recovering_ = true;
    const std::string start(app_start_address);
    webkit_web_view_load_uri(self->view_, start.c_str());
    return;
  }
  self->start_failed(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                         ? _("the web view could not start: it ran out of memory")
                         : _("the web view could not start: it stopped unexpectedly"));
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->drops_.reset();
  self->view_ = nullptr;
  self->window_ = nullptr;
}

}  // namespace veskari::shell

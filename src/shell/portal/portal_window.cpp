#include "portal/portal_window.hpp"

#include <string>

#include "app/web_sandbox.hpp"
#include "core/build_config.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "http/server_slots.hpp"
#include "portal/browser_addresses.hpp"

namespace veskari::shell {
namespace {

constexpr int initial_width = 1280;
constexpr int initial_height = 860;
constexpr int minimum_width = 640;
constexpr int minimum_height = 480;

// One launch of the web browser, for the message when it fails.
struct BrowserLaunch {
  std::weak_ptr<PortalWindowHost*> host;
  std::string address;
};

// True for an address on this computer's loopback whose port one of the program's own
// servers held earlier in this run and holds no more: whatever answers there now is not ours.
bool stopped_server_address(const std::string& address) {
  if (!web_address(address)) return false;
  const auto parts = address_parts(address);
  g_autofree gchar* lower = g_ascii_strdown(parts.host.c_str(), -1);
  const std::string_view host = lower;
  const bool loopback = host == "localhost" || host == "[::1]" || host.starts_with("127.");
  return loopback && parts.port != 0 && loopback_port_state(parts.port) == LoopbackPort::was_ours;
}

}  // namespace

PortalWindowHost::PortalWindowHost(GuiThread& gui, GtkApplication* application, WebKitWebContext* web_context,
                                   WindowState& window_state, bool automation)
    : gui_(gui),
      application_(retain(application)),
      web_context_(retain(web_context)),
      window_state_(window_state),
      automation_(automation),
      questions_(web_context, *this),
      downloads_(application) {}

PortalWindowHost::~PortalWindowHost() {
  alive_.reset();
  header_.reset();
  drop_header_controls();
  find_bar_.reset();
  bar_.reset();
  drops_.reset();
  connections_.clear();
  if (window_) gtk_widget_destroy(window_);
}

std::expected<void, std::string> PortalWindowHost::open_portal(const std::string& url) {
  return gui_.call<void>([this, url] { return show(url); },
                         _("Could not create the portal window: Veskari is closing."));
}

bool PortalWindowHost::take_download(WebKitDownload* download) {
  expect_gui_thread();
  if (!view_ || webkit_download_get_web_view(download) != view_) return false;
  downloads_.take(download, GTK_WINDOW(window_), GTK_BOX(download_rows_));
  return true;
}

std::expected<void, std::string> PortalWindowHost::show(const std::string& url) {
  expect_gui_thread();
  // A page may need a new web process, which the engine cannot start without room for its
  // sandbox's files: it would end the program. Refused here instead, with the reason.
  if (webkit_web_context_get_sandbox_enabled(web_context_.get())) {
    if (auto writable = sandbox_folder_writable(); !writable) {
      std::string reason = writable.error();
      reason[0] = static_cast<char>(g_ascii_toupper(reason[0]));
      return std::unexpected(fill(_("Could not open the portal. {reason}. Free some space and try again."), {{"reason", reason}}));
    }
  }
  if (!window_) return create(url);
  // A window being torn down cannot take the address any more.
  if (gtk_widget_in_destruction(window_))
    return std::unexpected(std::string(_("Could not open the portal: the portal window is closing.")));
  load(url);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_deiconify(window);
  gtk_widget_show(window_);
  gtk_window_present(window);
  return {};
}

std::expected<void, std::string> PortalWindowHost::create(const std::string& url) {
  if (!gdk_display_get_default())
    return std::unexpected(std::string(_("Could not create the portal window: no window system is available.")));
  GtkWidget* widget = gtk_application_window_new(application_.get());
  if (!widget) return std::unexpected(std::string(_("Could not create the portal window: GTK refused to make a window.")));
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, build::product_name);
  gtk_window_set_role(window, "portal");

  // Its own, empty manager: no bridge script and no message handler reach portal pages.
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "user-content-manager", manager, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  if (!view) {
    gtk_widget_destroy(widget);
    return std::unexpected(std::string(_("Could not create the portal window: the web view could not be created.")));
  }
  // The header bar: history, reload and the page's title and host; the find bar under it.
  auto find_bar = std::make_unique<FindBar>(view);
  auto header = std::make_unique<PortalHeader>(window, view, *find_bar, window_state_, automation_);
  // The minimum counts the header bar, which is part of the window.
  gtk_widget_set_size_request(GTK_WIDGET(view), minimum_width, minimum_height - header->height());
  // The size the user left the last one at, or the initial one. Its destroy handler, which
  // writes the file, comes before the one below that lets it go.
  auto size = std::make_unique<RememberedSize>(window, window_state_, RememberedWindow::portal,
                                               WindowSize{initial_width, initial_height},
                                               WindowSize{minimum_width, minimum_height - header->height()});

  // The bar and the download rows are widgets of ours above the page, out of any page's reach.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  auto bar = std::make_unique<DecisionBar>(widget, automation_);
  GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The view under an overlay, for the note of full screen.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  gtk_box_pack_start(GTK_BOX(column), find_bar->widget(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), bar->widget(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), rows, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(widget), column);

  window_ = widget;
  view_ = view;
  bar_ = std::move(bar);
  download_rows_ = rows;
  find_bar_ = std::move(find_bar);
  header_ = std::move(header);
  size_ = std::move(size);
  add_header_controls(window, view, GTK_OVERLAY(overlay));
  // The note of a finished download is a bar of ours too, published with the bar.
  bar_->publish_also([this](OrderedJson& state) { state["note"] = downloads_.note_state(); });
  downloads_.on_note_changed([this] {
    if (bar_) bar_->republish();
  });
  connections_.emplace_back(widget, g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this));
  connections_.emplace_back(view, g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this));
  connections_.emplace_back(view, g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this));
  connections_.emplace_back(view, g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this));
  connections_.emplace_back(
      view, g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), this));
  connections_.emplace_back(view, g_signal_connect(view, "create", G_CALLBACK(on_create), this));
  connections_.emplace_back(
      view, g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this));
  drops_ = std::make_unique<OutsideDropRefusal>(GTK_WIDGET(view));
  load(url);
  gtk_widget_show_all(widget);
  gtk_window_present(window);
  return {};
}

void PortalWindowHost::add_header_controls(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay) {
  auto republish = [this] {
    if (header_) header_->republish();
  };
  security_ = std::make_unique<SecurityIndicator>(
      window, view,
      SecurityIndicator::Window{
          [this](const std::string& host, GTlsCertificate* certificate) { return questions_.pinned(host, certificate); },
          [this](const std::string& host) { return questions_.forget(host); },
          [this](const std::string& address) { load(address); },
          [this](const std::string& message) {
            show_bar(GTK_MESSAGE_ERROR, message, {{_("_Close"), [this] { hide_bar(); }}});
          },
          republish});
  address_ = std::make_unique<AddressPopover>(window, view, republish);
  full_screen_ = std::make_unique<FullScreen>(window, view, overlay, republish);
  menu_ = std::make_unique<WindowMenu>(
      window, view, *address_, *full_screen_, [this](const std::string& address) { hand_to_browser(address); },
      republish);
  header_->publish_also([this](OrderedJson& state) {
    if (security_) state["security"] = security_->state();
    if (address_) state["address"] = address_->state();
    if (menu_) state["menu"] = menu_->state();
    if (full_screen_) state["full_screen"] = full_screen_->state();
  });
}

void PortalWindowHost::drop_header_controls() {
  menu_.reset();
  security_.reset();
  address_.reset();
  full_screen_.reset();
}

void PortalWindowHost::load(const std::string& address) {
  if (!view_) return;
  hide_bar();
  webkit_web_view_load_uri(view_, address.c_str());
}

// -- the bar -------------------------------------------------------------------------------

void PortalWindowHost::show_bar(GtkMessageType type, const std::string& message, std::vector<BarAction> actions) {
  if (bar_) bar_->show(type, message, std::move(actions));
}

void PortalWindowHost::hide_bar() {
  if (bar_) bar_->hide();
}

void PortalWindowHost::show_problem(const ProblemPage& page, const std::string& address, GtkMessageType type,
                                    const std::string& message, std::vector<BarAction> actions) {
  if (!view_) return;
  show_bar(type, message, std::move(actions));
  keep_bar_next_load_ = true;
  const std::string html = render_problem_page(page);
  showing_own_page_ = true;
  // Shown in place of the address, so the window's history and a reload stay with it.
  webkit_web_view_load_alternate_html(view_, html.c_str(), address.c_str(), nullptr);
}

void PortalWindowHost::show_page(const ProblemPage& page, const std::string& address) {
  if (!view_) return;
  hide_bar();
  keep_bar_next_load_ = false;
  const std::string html = render_problem_page(page);
  showing_own_page_ = true;
  webkit_web_view_load_alternate_html(view_, html.c_str(), address.c_str(), nullptr);
}

// -- new windows ---------------------------------------------------------------------------

void PortalWindowHost::new_window_requested(const std::string& address) {
  if (!view_) return;
  const char* shown = webkit_web_view_get_uri(view_);
  // The portal's own pages stay in its window, which has the history to come back.
  if (shown && same_site(address, shown)) {
    load(address);
    return;
  }
  if (!web_address(address)) {
    show_bar(GTK_MESSAGE_WARNING,
             fill(_("The page asked to open “{address}” in a new window. Veskari opens only web addresses (http:// "
                    "or https://) in your web browser."),
                  {{"address", address}}),
             {{_("_Close"), [this] { hide_bar(); }}});
    return;
  }
  hand_to_browser(address);
}

void PortalWindowHost::hand_to_browser(const std::string& address) {
  // Through the desktop's default browser (inside a sandbox GIO asks the OpenURI portal).
  g_autoptr(GdkAppLaunchContext) context = gdk_display_get_app_launch_context(gtk_widget_get_display(window_));
  auto launch = std::make_unique<BrowserLaunch>(BrowserLaunch{alive_, address});
  g_app_info_launch_default_for_uri_async(address.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr,
                                          on_browser_launched, to_user_data(std::move(launch)));
}

void PortalWindowHost::on_browser_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BrowserLaunch> launch(static_cast<BrowserLaunch*>(data));
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
  const auto host = launch->host.lock();
  if (!host || !(*host)->window_) return;
  PortalWindowHost* self = *host;
  self->show_bar(GTK_MESSAGE_ERROR,
                 fill(_("Could not open {address} in your web browser: {reason}"),
                      {{"address", launch->address}, {"reason", error->message}}),
                 {{_("_Close"), [self] { self->hide_bar(); }}});
}

GtkWidget* PortalWindowHost::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
  static_cast<PortalWindowHost*>(data)->new_window_requested(address ? address : "");
  // No second view: the page gets no window object to script.
  return nullptr;
}

// -- what went wrong -----------------------------------------------------------------------

void PortalWindowHost::show_notice(const ProblemNotice& notice, const std::string& address, GtkMessageType type,
                                   std::vector<BarAction> actions) {
  show_problem(notice.page, address, type, notice.bar, std::move(actions));
}

void PortalWindowHost::load_failed(const std::string& address, const GError* error) {
  // The network's own failures have their sentences; the engine's refusals name their cause.
  const bool network = error->domain == G_IO_ERROR || error->domain == G_RESOLVER_ERROR ||
                       error->domain == G_TLS_ERROR || error->domain == WEBKIT_NETWORK_ERROR;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
    show_notice(blocked_port_notice(address), address, GTK_MESSAGE_ERROR, {});
    return;
  }
  show_notice(network ? load_failure_notice(address, error) : engine_failure_notice(address, error->message), address,
              GTK_MESSAGE_ERROR,
              {{_("_Try again"), [this, address] { load(address); }}});
}

void PortalWindowHost::server_error(const std::string& address, unsigned status) {
  show_notice(server_error_notice(address, status), address, GTK_MESSAGE_ERROR,
              {{_("_Try again"), [this, address] { load(address); }}});
}

void PortalWindowHost::page_crashed(WebKitWebProcessTerminationReason reason) {
  const char* shown = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  const std::string address = shown ? shown : "";
  show_notice(page_crash_notice(address, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT), address,
              GTK_MESSAGE_ERROR, {{_("_Reload"), [this, address] { load(address); }}});
}

// -- the view's signals --------------------------------------------------------------------

gboolean PortalWindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<PortalWindowHost*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    // Decided here, so no "create" follows.
    webkit_policy_decision_ignore(decision);
    self->new_window_requested(address ? address : "");
    return TRUE;
  }
  // A local portal or demo that has stopped: its old address is not asked again, from a link,
  // the history or a reload, since another account's server may hold the port now.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* address = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (self->showing_own_page_ || !address || !stopped_server_address(address)) return FALSE;
    webkit_policy_decision_ignore(decision);
    self->refuse_stopped_server();
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  // Also at the answer, for a load the engine did not ask about first.
  if (const char* answered = webkit_uri_response_get_uri(response);
      !self->showing_own_page_ && answered && stopped_server_address(answered)) {
    webkit_policy_decision_ignore(decision);
    self->refuse_stopped_server();
    return TRUE;
  }
  const unsigned status = webkit_uri_response_get_status_code(response);
  // A failing server says so on a page of ours, with the status and a way to try again; a
  // missing page (4xx) is the portal's own business and keeps the portal's own page.
  if (status < 500 || status > 599) return FALSE;
  const char* address = webkit_uri_response_get_uri(response);
  self->refused_server_error_.emplace(address ? address : "", status);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void PortalWindowHost::refuse_stopped_server() {
  // Said after the engine's signal has returned. No page of ours goes in: each would be a new
  // entry of the history, and going back from it would only be refused again.
  gui_.post([alive = std::weak_ptr<PortalWindowHost*>(alive_)](bool closing) {
    const auto host = alive.lock();
    if (closing || !host || !(*host)->view_) return;
    PortalWindowHost* self = *host;
    self->show_bar(GTK_MESSAGE_WARNING, _(stopped_server_text), {{_("_Close"), [self] { self->hide_bar(); }}});
  });
}

void PortalWindowHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PortalWindowHost*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    if (self->security_) self->security_->page_committed(self->showing_own_page_);
    self->showing_own_page_ = false;
    const char* shown = webkit_web_view_get_uri(view);
    const std::string started = std::exchange(self->started_address_, std::string());
    if (shown && std::string_view(shown) == "about:blank" && web_address(started)) {
      // The engine would not load the address and shows an empty page instead: say why.
      if (blocked_port_address(started))
        self->show_notice(blocked_port_notice(started), started, GTK_MESSAGE_ERROR, {});
      else
        self->show_notice(engine_failure_notice(started, ""), started, GTK_MESSAGE_ERROR,
                          {{_("_Try again"), [self, started] { self->load(started); }}});
      return;
    }
    self->questions_.refuse_forgotten(view);
    return;
  }
  if (event != WEBKIT_LOAD_STARTED) return;
  ++self->loads_started_;
  const char* starting = webkit_web_view_get_uri(view);
  self->started_address_ = starting ? starting : "";
  // Any other page leaves the problem behind, and its bar with it; our own explanation page
  // comes with its bar.
  if (std::exchange(self->keep_bar_next_load_, false)) return;
  self->hide_bar();
}

gboolean PortalWindowHost::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* address, GError* error,
                                          gpointer data) {
  auto* self = static_cast<PortalWindowHost*>(data);
  const std::string failed = address ? address : "";
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    // Either a server error refused above, or an answer that became a download.
    if (auto refused = std::exchange(self->refused_server_error_, std::nullopt)) {
      self->server_error(refused->first.empty() ? failed : refused->first, refused->second);
      return TRUE;
    }
    return FALSE;
  }
  // The network layer's cancellation of an https load may be the engine's own: a connection
  // whose certificate it refused for another request, with no certificate for this one. The
  // server is asked directly, so the certificate question comes all the same.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && failed.starts_with("https://")) {
    self->questions_.check_cancelled(failed);
    return TRUE;
  }
  // A load cut short by the next one, or handed to a plugin, is no failure.
  // (WebKit reports the cut as its own error or, from the network layer, as GIO's.)
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return FALSE;
  self->load_failed(failed, error);
  return TRUE;
}

gboolean PortalWindowHost::on_load_failed_with_tls_errors(WebKitWebView*, gchar* address,
                                                          GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                                          gpointer data) {
  static_cast<PortalWindowHost*>(data)->questions_.refused(address ? address : "", certificate, errors);
  return TRUE;
}

void PortalWindowHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                 gpointer data) {
  static_cast<PortalWindowHost*>(data)->page_crashed(reason);
}

void PortalWindowHost::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<PortalWindowHost*>(data);
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->bar_.reset();
  self->download_rows_ = nullptr;
  self->keep_bar_next_load_ = false;
  self->refused_server_error_.reset();
  self->drops_.reset();
  self->header_.reset();
  self->drop_header_controls();
  self->find_bar_.reset();
  self->size_.reset();
  // Disconnecting inside the emission is allowed, and lets the widgets be freed.
  self->connections_.clear();
}

}  // namespace veskari::shell

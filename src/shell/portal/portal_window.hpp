#pragma once
// The portal window (label `portal`): at most one, created on demand by `open_portal`, showing
// outside addresses in a web view with no bridge at all.
//
// Above the page sit widgets of our own that no page can reach: a bar with the decisions
// (decision_bar.hpp) and the rows of running downloads.
// When a page cannot be shown, the view shows an explanation page of ours (text only) and
// the bar offers what can be done.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/remembered_size.hpp"
#include "commands/app_context.hpp"
#include "core/gobject_ptr.hpp"
#include "portal/address_popover.hpp"
#include "portal/certificate_questions.hpp"
#include "portal/decision_bar.hpp"
#include "portal/find_bar.hpp"
#include "portal/full_screen.hpp"
#include "portal/outside_drop_refusal.hpp"
#include "portal/portal_downloads.hpp"
#include "portal/portal_header.hpp"
#include "portal/problem_pages.hpp"
#include "portal/problem_texts.hpp"
#include "portal/security_indicator.hpp"
#include "portal/window_menu.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {

class PortalWindowHost final : public PortalWindows, private CertificateQuestions::Window {
 public:
  // `window_state` (sizes and zoom levels across runs) outlives this.
  PortalWindowHost(GuiThread& gui, GtkApplication* application, WebKitWebContext* web_context,
                   WindowState& window_state, bool automation);
  ~PortalWindowHost() override;

  PortalWindowHost(const PortalWindowHost&) = delete;
  PortalWindowHost& operator=(const PortalWindowHost&) = delete;

  // From a task-pool thread: hands the whole request to the GUI thread and waits for it.
  std::expected<void, std::string> open_portal(const std::string& url) override;
  // From any thread: a window showing the local portal at `url` reloads with its new pages,
  // or, when the user has moved on from the page the window opened with, offers to.
  void pages_rebuilt(const std::string& url) override;

  // On the GUI thread, for each download WebKit starts: takes over one started by the portal
  // window's page and answers true; answers false for any other, which the caller refuses.
  bool take_download(WebKitDownload* download);

 private:
  // On the GUI thread: create the window showing `url`, or load `url` in the existing one
  // and bring it back (un-minimise, show, focus), stopping at the first failure.
  std::expected<void, std::string> show(const std::string& url);
  std::expected<void, std::string> create(const std::string& url);

  // Shows `page` in the view in place of `address` and the bar with `message` and `actions`.
  void show_problem(const ProblemPage& page, const std::string& address, GtkMessageType type,
                    const std::string& message, std::vector<BarAction> actions);
  void show_notice(const ProblemNotice& notice, const std::string& address, GtkMessageType type,
                   std::vector<BarAction> actions) override;
  void show_bar(GtkMessageType type, const std::string& message, std::vector<BarAction> actions) override;
  void hide_bar() override;
  void keep_bar_next_load() override { keep_bar_next_load_ = true; }
  void load(const std::string& address) override;
  // Our page in place of `address` with no bar: nothing is left to decide.
  void show_page(const ProblemPage& page, const std::string& address) override;
  WebKitWebView* shown_view() const override { return window_ ? view_ : nullptr; }
  unsigned long loads_started() const override { return loads_started_; }

  // A page asked for a new window (a link with a target, window.open): the same site opens
  // here, another web address in the user's web browser, anything else nowhere.
  void new_window_requested(const std::string& address);
  void hand_to_browser(const std::string& address);

  // The header's other controls (security, address, menu, full screen), on the window just made.
  void add_header_controls(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay);
  void drop_header_controls();

  void load_failed(const std::string& address, const GError* error) override;
  void server_error(const std::string& address, unsigned status);
  void page_crashed(WebKitWebProcessTerminationReason reason);
  // Says in the bar, once the engine's signal has returned, that a stopped server's old
  // address was not loaded.
  void refuse_stopped_server();

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* address, GError* error,
                                 gpointer self);
  static gboolean on_load_failed_with_tls_errors(WebKitWebView* view, gchar* address, GTlsCertificate* certificate,
                                                 GTlsCertificateFlags errors, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_browser_launched(GObject* source, GAsyncResult* result, gpointer request);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_destroy(GtkWidget* window, gpointer self);

  GuiThread& gui_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> web_context_;
  WindowState& window_state_;
  bool automation_;
  CertificateQuestions questions_;  // for the whole run, across windows
  PortalDownloads downloads_;
  GtkWidget* window_ = nullptr;    // owned by GTK's toplevel list; cleared when destroyed
  WebKitWebView* view_ = nullptr;  // inside window_
  std::unique_ptr<DecisionBar> bar_;    // inside window_
  GtkWidget* download_rows_ = nullptr;  // inside window_
  // The next load to start keeps the bar: our own explanation page, or the page just
  // trusted while the bar says the trust could not be saved.
  bool keep_bar_next_load_ = false;
  // The address the last main-document load started with: the engine refuses some (a blocked
  // port) by showing about:blank, with no failure to hear.
  std::string started_address_;
  unsigned long loads_started_ = 0;  // main-document loads started in this window
  // A main document the server answered with a 5xx status, refused so its page is ours.
  std::optional<std::pair<std::string, unsigned>> refused_server_error_;
  // Our own explanation page is loading in place of an address: that load is not checked.
  bool showing_own_page_ = false;
  std::unique_ptr<OutsideDropRefusal> drops_;  // on view_
  std::unique_ptr<FindBar> find_bar_;          // inside window_, on view_
  std::unique_ptr<PortalHeader> header_;       // on window_, view_ and find_bar_
  std::unique_ptr<RememberedSize> size_;       // on window_
  // In the header bar beside the header's own controls, and the full-screen note over the view.
  std::unique_ptr<SecurityIndicator> security_;
  std::unique_ptr<AddressPopover> address_;
  std::unique_ptr<FullScreen> full_screen_;
  std::unique_ptr<WindowMenu> menu_;  // on address_ and full_screen_
  // Handed weakly to the browser launches still running, which may end after this host.
  std::shared_ptr<PortalWindowHost*> alive_ = std::make_shared<PortalWindowHost*>(this);
  std::vector<SignalConnection> connections_;
};

}  // namespace veskari::shell

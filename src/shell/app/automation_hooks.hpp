#pragma once
// What a WebDriver session needs from the program, when automation was asked for: the
// browser name and version it checks, and the main window's view as the one it drives.
// Window tests also read the native windows' texts: each window of the program, as it maps,
// writes every text it shows (its title, its labels, tooltips and accessible names, and the
// menu of a menu button in it) to its X window's _VESKARI_WINDOW_TEXTS property, as a JSON
// list in the order met, each text once.
#include <functional>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"

namespace veskari::shell {

class AutomationHooks {
 public:
  // Allows automation on `web_context`; `main_view` answers the view a session drives
  // (none before the main window exists).
  AutomationHooks(WebKitWebContext* web_context, std::function<WebKitWebView*()> main_view);
  ~AutomationHooks();

  AutomationHooks(const AutomationHooks&) = delete;
  AutomationHooks& operator=(const AutomationHooks&) = delete;

 private:
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);
  static gboolean on_map(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer self);

  std::function<WebKitWebView*()> main_view_;
  SignalConnection started_connection_;
  // WebKit owns each session and ends it by itself (a web process of a driven page that
  // dies ends it): a reference of ours would keep the retired session taking the driver's
  // next message, which crashed the program. So the sessions are held weakly.
  std::vector<WeakSignalConnection> session_connections_;
  guint map_signal_ = 0;
  gulong map_hook_ = 0;
};

}  // namespace veskari::shell

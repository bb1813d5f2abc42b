#pragma once
// What a WebDriver session needs from the program, when automation was asked for: the
// browser name and version it checks, and the main window's view as the one it drives.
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

 private:
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);

  std::function<WebKitWebView*()> main_view_;
  SignalConnection started_connection_;
  // WebKit owns each session and ends it by itself (a web process of a driven page that
  // dies ends it): a reference of ours would keep the retired session taking the driver's
  // next message, which crashed the program. So the sessions are held weakly.
  std::vector<WeakSignalConnection> session_connections_;
};

}  // namespace veskari::shell

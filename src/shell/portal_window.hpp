#pragma once
// The portal window (label `portal`): at most one, created on demand by `open_portal`, showing
// outside addresses in a web view with no bridge at all.
#include <expected>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/app_context.hpp"
#include "gobject_ptr.hpp"
#include "gui_thread.hpp"

namespace veskari::shell {

class PortalWindowHost final : public PortalWindows {
 public:
  PortalWindowHost(GuiThread& gui, GtkApplication* application, WebKitWebContext* web_context, bool automation);
  ~PortalWindowHost() override;

  PortalWindowHost(const PortalWindowHost&) = delete;
  PortalWindowHost& operator=(const PortalWindowHost&) = delete;

  // From a task-pool thread: hands the whole request to the GUI thread and waits for it.
  std::expected<void, std::string> open_portal(const std::string& url) override;

 private:
  // On the GUI thread: create the window showing `url`, or load `url` in the existing one
  // and bring it back (un-minimise, show, focus), stopping at the first failure.
  std::expected<void, std::string> show(const std::string& url);
  std::expected<void, std::string> create(const std::string& url);
  static void on_destroy(GtkWidget* window, gpointer self);

  GuiThread& gui_;
  GObjectPtr<GtkApplication> application_;
  GObjectPtr<WebKitWebContext> web_context_;
  bool automation_;
  GtkWidget* window_ = nullptr;    // owned by GTK's toplevel list; cleared when destroyed
  WebKitWebView* view_ = nullptr;  // inside window_
  SignalConnection destroy_connection_;
};

}  // namespace veskari::shell

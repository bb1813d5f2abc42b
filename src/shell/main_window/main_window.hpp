#pragma once
// The main window (label `main`): the application's page in a web view that has the command
// bridge, never leaves the application's own address space, turns file drops into bridge
// events, and asks before it closes while a setup or a staging runs (close_guard.hpp).
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/remembered_size.hpp"
#include "bridge/bridge_host.hpp"
#include "commands/running_work.hpp"
#include "core/gobject_ptr.hpp"
#include "main_window/asset_scheme.hpp"
#include "main_window/close_guard.hpp"
#include "main_window/file_drop.hpp"

namespace veskari::shell {

struct MainWindowParts {
  GtkApplication* application;
  WebKitWebContext* web_context;
  BridgeHost& bridge;
  AssetScheme& assets;
  RunningWork& work;  // what the window asks about before it closes
  WindowState& window_state;  // its size and maximised state across runs
  bool automation;  // views are created for WebDriver (tests only)
  // Called once when the page's web process dies or the page fails before it was first
  // shown, or dies again before the page it was reloaded with has loaded: the web view
  // cannot start. A web process that stops after the page has loaded reloads the page.
  std::function<void(const std::string& reason)> on_start_failure;
};

class MainWindow {
  struct Key {
    explicit Key() = default;
  };

 public:
  // Creates, shows and starts loading the window; fails with the reason.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(MainWindowParts parts);
  MainWindow(Key, MainWindowParts parts) : parts_(std::move(parts)) {}
  ~MainWindow();

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The web view while the window exists, else nullptr.
  WebKitWebView* view() const { return view_; }

  // Un-minimise, show, focus; nothing once the window has been closed.
  void raise();

 private:
  std::expected<void, std::string> build();
  void deliver(const DragEvent& event);
  void start_failed(const std::string& reason);

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* address, GError* error,
                                 gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_destroy(GtkWidget* window, gpointer self);

  MainWindowParts parts_;
  GtkWidget* window_ = nullptr;   // owned by GTK's toplevel list; cleared when destroyed
  WebKitWebView* view_ = nullptr;  // inside window_
  bool shown_ = false;             // the page has finished loading once
  bool failed_ = false;
  bool recovering_ = false;        // reloading after the web process stopped
  std::unique_ptr<FileDropTarget> drops_;
  std::unique_ptr<RememberedSize> size_;
  std::vector<SignalConnection> connections_;
  // Watches window_'s close requests from the moment the bridge trusts its view; it hears
  // from the bridge when a command has answered.
  std::unique_ptr<CloseGuard> close_guard_;
};

}  // namespace veskari::shell

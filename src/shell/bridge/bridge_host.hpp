#pragma once
// The native end of `desktopBridge`: receives the main page's calls through a script message
// handler with reply, runs them on the command threads and answers on the GUI thread.
//
// Threads: synchronous commands run one at a time, in arrival order, on one worker thread
// (the window stays responsive while a setup or a copy runs); the commands the table puts on
// the task pool (opening the portal window, a folder chooser, cancelling a setup, …) run on
// a small pool and may overlap them. Replies are only touched on the
// GUI thread: the workers carry a call number, never the reply itself.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <webkit2/webkit2.h>

#include "commands/app_context.hpp"
#include "core/gobject_ptr.hpp"
#include "threads/gui_thread.hpp"
#include "threads/work_queue.hpp"

namespace veskari::shell {

class BridgeHost {
 public:
  BridgeHost(AppContext& context, GuiThread& gui);
  ~BridgeHost();

  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;

  // Puts the bridge script and the message handler into `manager`, which must belong to the
  // main window's view alone. Call before the view loads anything.
  std::expected<void, std::string> install(WebKitUserContentManager* manager);

  // The view whose page may call commands; calls while it shows anything but the
  // application's own page are refused.
  void trust_view(WebKitWebView* view);

  // On the GUI thread, each time a queued command's answer has gone back to the page (the
  // main window's close question waits for it); nullptr stops it.
  void on_settled(std::function<void()> settled) { settled_ = std::move(settled); }

 private:
  struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const noexcept { webkit_script_message_reply_unref(reply); }
  };
  using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;
  // A reply and the JavaScript context of the message it answers, where the reply value is
  // made. (A context of our own would register with WebKit's remote inspector before the
  // web context has configured it, which breaks WebDriver automation.)
  struct PendingReply {
    ReplyPtr reply;
    GObjectPtr<JSCContext> values;
  };

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  bool from_trusted_page() const;
  // On the GUI thread: hands one event to the trusted page's handlers of `kind`.
  void deliver_event(const std::string& kind, const std::string& event_json);
  void settle(std::uint64_t id, const std::expected<std::string, std::string>& answer);
  static void reply_now(WebKitScriptMessageReply* reply, JSCContext* values,
                        const std::expected<std::string, std::string>& answer);

  AppContext& context_;
  GuiThread& gui_;
  mutable GWeakRef trusted_view_;  // g_weak_ref_get takes a non-const ref
  SignalConnection message_connection_;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::uint64_t, PendingReply> pending_;
  // The engine's one script context for messages, held for the whole run. Left to itself the
  // engine drops it after ten idle seconds and makes a new one on the next message; under
  // WebDriver automation that teardown was seen to crash the program (a context unregisters
  // from the engine's remote inspector as it goes), and a kept context costs nothing.
  GObjectPtr<JSCContext> message_context_;
  std::function<void()> settled_;
  // Last, so they stop (and their jobs, which point back here, end) before the rest goes.
  WorkQueue serial_{"veskari-serial", 1};
  WorkQueue pool_{"veskari-tasks", 2};
};

}  // namespace veskari::shell

/*
 * Takes the page's command calls on the GUI thread, runs them on worker queues and sends each
 * answer back on the GUI thread. A call that names a known command gets a number in pending_; the
 * worker posts its result under that number, and settle finds the reply by it. Events go the other
 * way: they are turned into text where they are sent, posted to the GUI thread and run in the page
 * as a script. Both directions look at trusted_view_ first, so until trust_view is called commands
 * are refused and events dropped.
 */
#include "bridge/bridge_host.hpp"

#include "bridge/app_address.hpp"
#include "bridge/bridge_protocol.hpp"
#include "commands/command_table.hpp"
#include "core/translation.hpp"

namespace veskari::shell {
namespace {

// Calls from anything but the application's own page in the main window end here.
constexpr const char* refused_text = N_("Only the Veskari page in the main window can run commands.");
constexpr const char* closing_text = N_("Veskari is closing.");

}  // namespace

BridgeHost::BridgeHost(AppContext& context, GuiThread& gui)
    : context_(context), gui_(gui) {
  // Empty until trust_view fills it. A weak reference does not keep the view alive, and it reads
  // as null once the view is gone, so each use has to get it anew and check.
  g_weak_ref_init(&trusted_view_, nullptr);
  // Commands narrate from their own threads; the page hears it on the GUI thread.
  context_.events.connect([this](std::string_view kind, const OrderedJson& payload) {
    // The posted closure runs later on another thread, so it owns a copy of the kind and the
    // finished event text instead of referring to the sender's arguments.
    gui_.post([this, kind = std::string(kind), event = bridge_event_json(payload)](bool closing) {
      if (!closing) deliver_event(kind, event);
    });
  });
}

BridgeHost::~BridgeHost() {
  // A command still running may narrate until the queues below have stopped; from here on
  // its events go nowhere.
  context_.events.disconnect();
  message_connection_.disconnect();
  g_weak_ref_clear(&trusted_view_);
}

// The address is read at delivery, not when the event was posted, since the view may have moved on
// in between. An event that finds no view or another page is dropped; it is not kept for later.
void BridgeHost::deliver_event(const std::string& kind, const std::string& event_json) {
  expect_gui_thread();
  g_autoptr(WebKitWebView) view = static_cast<WebKitWebView*>(g_weak_ref_get(&trusted_view_));
  if (!view) return;
  const char* address = webkit_web_view_get_uri(view);
  if (!address || !is_app_address(address)) return;
  const std::string script = bridge_deliver_event_script(kind, event_json);
  // The first null selects the page's main script world, where the injected script defined the
  // entry point. There is no callback, so the script's result goes unread.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::expected<void, std::string> BridgeHost::install(WebKitUserContentManager* manager) {
  const std::string name(bridge_handler_name);
  // The signal detail after "::" limits the connection to messages posted to this one handler
  // name.
  const std::string signal = "script-message-with-reply-received::" + name;
  // Connected before the name is registered, so no message can arrive unheard.
  message_connection_ = SignalConnection(manager, g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this));
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(), nullptr))
    return std::unexpected(std::string(_("The command bridge could not be set up.")));

  // Only the application's own documents get the object, and only the top frame.
  const std::string allowed = std::string(app_origin_prefix) + "*";
  const char* const allow_list[] = {allowed.c_str(), nullptr};
  const std::string source(bridge_script);
  g_autoptr(WebKitUserScript) script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  return {};
}

void BridgeHost::trust_view(WebKitWebView* view) { g_weak_ref_set(&trusted_view_, view); }

bool BridgeHost::from_trusted_page() const {
  g_autoptr(WebKitWebView) view = static_cast<WebKitWebView*>(g_weak_ref_get(&trusted_view_));
  if (!view) return false;
  const char* address = webkit_web_view_get_uri(view);
  return address && is_app_address(address);
}

gboolean BridgeHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
  static_cast<BridgeHost*>(self)->receive(value, reply);
  return TRUE;  // answered now or later, always exactly once
}

// Refused, unreadable and unknown calls are answered before this returns. The others leave an
// entry in pending_ and are answered by settle.
void BridgeHost::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  expect_gui_thread();
  JSCContext* values = jsc_value_get_context(value);
  if (!message_context_) message_context_ = retain(values);
  if (!from_trusted_page()) return reply_now(reply, values, std::unexpected(std::string(_(refused_text))));
  g_autofree char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  auto call = text ? parse_bridge_call(text) : std::unexpected(std::string(_("The command could not be read.")));
  if (!call) return reply_now(reply, values, std::unexpected(call.error()));

  const Command* row = find_command(call->command);
  // An unknown name is answered by the dispatch itself, so its text lives in one place.
  if (!row) return reply_now(reply, values, dispatch(call->command, call->args, context_));

  const std::uint64_t id = next_id_++;
  // WebKit's reply is needed after the signal handler returns, hence the extra reference. The
  // entry is stored before the push because the failure branch below also answers through it.
  pending_.emplace(id, PendingReply{ReplyPtr(webkit_script_message_reply_ref(reply)), retain(values)});
  auto job = [this, id, row, args = std::move(call->args)] {
    expect_worker_thread();
    auto answer = run_command_row(*row, args, context_);
    // When the GUI thread is closing, the answer is dropped and the entry stays in pending_ until
    // the host is destroyed.
    gui_.post([this, id, answer = std::move(answer)](bool closing) {
      if (!closing) settle(id, answer);
    });
  };
  // Serial commands share a queue with one thread and so keep their arrival order; the rest go to
  // the pool, where two can run at once.
  WorkQueue& queue = row->runs_on == RunsOn::Serial ? serial_ : pool_;
  // A queue that does not take the job will never post an answer, so the call is settled here,
  // already on the GUI thread.
  if (!queue.push(std::move(job))) settle(id, std::unexpected(std::string(_(closing_text))));
}

void BridgeHost::settle(std::uint64_t id, const std::expected<std::string, std::string>& answer) {
  expect_gui_thread();
  auto found = pending_.find(id);
  if (found == pending_.end()) return;
  // The entry leaves the map before the reply goes out, so a second settle with the same number
  // finds nothing, and settled_ runs when this call no longer counts as pending.
  PendingReply pending = std::move(found->second);
  pending_.erase(found);
  reply_now(pending.reply.get(), pending.values.get(), answer);
  if (settled_) settled_();
}

void BridgeHost::reply_now(WebKitScriptMessageReply* reply, JSCContext* values,
                           const std::expected<std::string, std::string>& answer) {
  // Errors also travel as an ordinary return value, {"error": …}; the page's script turns them
  // into a rejected promise.
  const std::string text = encode_bridge_reply(answer);
  g_autoptr(JSCValue) value = jsc_value_new_string(values, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
}

}  // namespace veskari::shell

/*
 * Defines the page's desktopBridge script and the native functions that match it, with file drags
 * as the one kind of event. The script posts each call as JSON, which parse_bridge_call reads;
 * encode_bridge_reply writes the answer that the script resolves or rejects with. Drag handlers
 * live in a set inside the script, reached from the native side through the window function that
 * bridge_deliver_drag_script calls by name.
 */
#include "bridge_protocol.hpp"

namespace veskari::shell {

// Runs before any script of the page. The handler object is taken once, here, so the page
// cannot be handed a different channel later; the drag entry point is a non-writable
// property, so a page script cannot replace it either.
const std::string_view bridge_script = R"js((() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veskariBridge;
  if (!channel || window.desktopBridge) return;
  const post = channel.postMessage.bind(channel);
  const dragHandlers = new Set();

  const errorText = (error) =>
    typeof error === "string" ? error : String(error && error.message !== undefined ? error.message : error);

  function call(command, args) {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(`The arguments for ${String(command)} could not be sent: ${errorText(error)}`);
    }
    return post(message).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
        return answer.ok;
      },
      (error) => {
        throw errorText(error);
      });
  }

  function onFileDrag(handler) {
    if (typeof handler !== "function") return Promise.reject("onFileDrag needs a function.");
    const entry = { handler };
    dragHandlers.add(entry);
    return Promise.resolve(() => {
      dragHandlers.delete(entry);
    });
  }

  function deliverFileDrag(event) {
    for (const entry of Array.from(dragHandlers)) {
      try {
        entry.handler(event);
      } catch (error) {
        // One failing handler must not keep the event from the others; report it as the
        // page's own uncaught error.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  Object.defineProperty(window, "desktopBridge", { value: Object.freeze({ call, onFileDrag }), enumerable: true });
  Object.defineProperty(window, "__veskariDeliverFileDrag", { value: deliverFileDrag });
})();
)js";

std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view message) {
  auto document = parse_json_document(message);
  // Each test relies on the one before it: an unparsed document cannot be asked for its type, nor
  // a non-object for a key.
  if (!document || !document->is_object() || !document->contains("command") || !(*document)["command"].is_string())
    return std::unexpected(std::string("The command could not be read."));
  BridgeCall call;
  call.command = (*document)["command"].get<std::string>();
  // The document is local and not read again, so its arguments are moved out, not copied.
  if (auto args = document->find("args"); args != document->end()) call.args = std::move(*args);
  // Missing arguments and an explicit null end up alike as {}, so commands need not tell them
  // apart.
  if (call.args.is_null()) call.args = Json::object();
  return call;
}

// The two cases differ in quoting. A result is spliced in as finished JSON, so true becomes
// {"ok":true}; an error is raw text that still needs escaping, so no "x" becomes {"error":"no
// \"x\""}.
std::string encode_bridge_reply(const std::expected<std::string, std::string>& answer) {
  if (answer) return "{\"ok\":" + *answer + "}";
  return to_compact_text(OrderedJson{{"error", answer.error()}});
}

// The event text becomes an argument in JavaScript source, so it has to be complete JSON.
std::string bridge_deliver_drag_script(std::string_view event_json) {
  return "window.__veskariDeliverFileDrag(" + std::string(event_json) + ");";
}

}  // namespace veskari::shell

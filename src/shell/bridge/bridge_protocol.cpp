/*
 * Holds both ends of the text exchange with the page. The injected script gives the page
 * desktopBridge, whose call posts a JSON text and unwraps the JSON reply, and it keeps the page's
 * event handlers in a map by kind. The native functions read such a post, write the reply the
 * script expects, and build the short scripts that call its two delivery functions. The handler
 * name and the window function names are spelled out inside the script as well, so a change on one
 * side must be made on the other.
 */
#include "bridge/bridge_protocol.hpp"

#include "core/translation.hpp"

namespace veskari::shell {

// Runs before any script of the page. The handler object is taken once, here, so the page
// cannot be handed a different channel later; the event entry point is a non-writable
// property, so a page script cannot replace it either. Every push from the native side is
// an event with a kind ("drag", "setup", …); onFileDrag is onEvent("drag").
const std::string_view bridge_script = R"js((() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veskariBridge;
  if (!channel || window.desktopBridge) return;
  const post = channel.postMessage.bind(channel);
  const handlers = new Map();  // kind -> Set of entries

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

  function onEvent(kind, handler) {
    if (typeof kind !== "string" || kind === "") return Promise.reject("onEvent needs an event kind.");
    if (typeof handler !== "function") return Promise.reject("onEvent needs a function.");
    const entry = { handler };
    if (!handlers.has(kind)) handlers.set(kind, new Set());
    handlers.get(kind).add(entry);
    return Promise.resolve(() => {
      const set = handlers.get(kind);
      if (set) set.delete(entry);
    });
  }

  function onFileDrag(handler) {
    if (typeof handler !== "function") return Promise.reject("onFileDrag needs a function.");
    return onEvent("drag", handler);
  }

  function deliverEvent(kind, event) {
    const set = handlers.get(kind);
    if (!set) return;
    for (const entry of Array.from(set)) {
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

  Object.defineProperty(window, "desktopBridge", {
    value: Object.freeze({ call, onEvent, onFileDrag }),
    enumerable: true,
  });
  Object.defineProperty(window, "__veskariDeliverEvent", { value: deliverEvent });
  Object.defineProperty(window, "__veskariDeliverFileDrag", { value: (event) => deliverEvent("drag", event) });
})();
)js";

// Only "command" is required. {"command":"x"} and {"command":"x","args":null} both give an empty
// object as args, while a value of another type, such as an array, is passed on as it is.
std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view message) {
  auto document = parse_json_document(message);
  // The order matters: the key may be looked up only once the document is known to be an object,
  // and its type only once it is known to exist.
  if (!document || !document->is_object() || !document->contains("command") || !(*document)["command"].is_string())
    return std::unexpected(std::string(_("The command could not be read.")));
  BridgeCall call;
  call.command = (*document)["command"].get<std::string>();
  if (auto args = document->find("args"); args != document->end()) call.args = std::move(*args);
  if (call.args.is_null()) call.args = Json::object();
  return call;
}

// A successful answer has to be JSON text already, because it is pasted in without quoting: [1,2]
// becomes {"ok":[1,2]}. An error is plain text and goes through the JSON writer, which quotes and
// escapes it.
std::string encode_bridge_reply(const std::expected<std::string, std::string>& answer) {
  if (answer) return "{\"ok\":" + *answer + "}";
  return to_compact_text(OrderedJson{{"error", answer.error()}});
}

// The kind is written as a JSON string, so quotes in it stay inside the literal. The event is
// inserted as an object literal and must be JSON: "drag" with {"payload":1} gives
// window.__veskariDeliverEvent("drag", {"payload":1});
std::string bridge_deliver_event_script(std::string_view kind, std::string_view event_json) {
  return "window.__veskariDeliverEvent(" + to_compact_text(OrderedJson(std::string(kind))) + ", " +
         std::string(event_json) + ");";
}

std::string bridge_deliver_drag_script(std::string_view event_json) {
  return "window.__veskariDeliverFileDrag(" + std::string(event_json) + ");";
}

// The payload may be any JSON value and is nested unchanged: {"type":"open-files"} becomes
// {"payload":{"type":"open-files"}}.
std::string bridge_event_json(const OrderedJson& payload) {
  return to_compact_text(OrderedJson{{"payload", payload}});
}

}  // namespace veskari::shell

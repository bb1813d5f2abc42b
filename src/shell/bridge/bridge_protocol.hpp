#pragma once
// What travels between the page's `desktopBridge` and the native side. The page posts one
// JSON text per call, {"command": NAME, "args": OBJECT}; the native side replies with one
// JSON text, {"ok": RESULT} or {"error": TEXT}, which the script turns into a resolved or a
// rejected promise. Events go the other way: each has a kind and one JSON object,
// {"payload": …}, handed to the handlers the page registered with
// `desktopBridge.onEvent(kind, handler)` (drags: kind "drag", also `onFileDrag(handler)`).
#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace veskari::shell {

// Name of the script message handler, window.webkit.messageHandlers.<name>.
inline constexpr std::string_view bridge_handler_name = "veskariBridge";

// The script that defines `desktopBridge`; injected at document start in the main page.
extern const std::string_view bridge_script;

struct BridgeCall {
  std::string command;
  Json args;  // an object when the page passed one; `null` when it passed none
};

// Reads one posted message. Fails with a sentence for the page when the text is not a call.
std::expected<BridgeCall, std::string> parse_bridge_call(std::string_view message);

// The reply text for a command's answer (compact JSON of the result, or the error text).
std::string encode_bridge_reply(const std::expected<std::string, std::string>& answer);

inline constexpr std::string_view drag_event_kind = "drag";

// Script that hands one event object (`event_json`, {"payload": …}) to the page's handlers
// of `kind`.
std::string bridge_deliver_event_script(std::string_view kind, std::string_view event_json);

// Script that hands one drag event (drag_event_json) to the page's registered handlers.
std::string bridge_deliver_drag_script(std::string_view event_json);

// The event object for `payload`: {"payload": payload}.
std::string bridge_event_json(const OrderedJson& payload);

}  // namespace veskari::shell

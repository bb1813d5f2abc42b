#pragma once
// What travels between the page's `desktopBridge` and the native side. The page posts one
// JSON text per call, {"command": NAME, "args": OBJECT}; the native side replies with one
// JSON text, {"ok": RESULT} or {"error": TEXT}, which the script turns into a resolved or a
// rejected promise. Drag events go the other way through `bridge_deliver_drag_script`.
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

// Script that hands one drag event (drag_event_json) to the page's registered handlers.
std::string bridge_deliver_drag_script(std::string_view event_json);

}  // namespace veskari::shell

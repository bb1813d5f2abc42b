// The wire format between the page's `desktopBridge` and the native side.
#include <string>

#include <gtest/gtest.h>

#include "bridge/bridge_protocol.hpp"

namespace veskari::shell {
namespace {

struct CallCase {
  std::string message;
  bool ok;
  std::string command;
  std::string args;  // compact JSON of the args when ok
};

class ParseBridgeCallTest : public testing::TestWithParam<CallCase> {};

TEST_P(ParseBridgeCallTest, ReadsCommandAndArgs) {
  const CallCase& c = GetParam();
  auto call = parse_bridge_call(c.message);
  ASSERT_EQ(call.has_value(), c.ok) << c.message;
  if (!c.ok) {
    EXPECT_EQ(call.error(), "The command could not be read.");
    return;
  }
  EXPECT_EQ(call->command, c.command);
  EXPECT_EQ(call->args.dump(), c.args);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ParseBridgeCallTest,
    testing::Values(CallCase{R"({"command":"host_os","args":null})", true, "host_os", "{}"},
                    CallCase{R"({"command":"host_os"})", true, "host_os", "{}"},
                    CallCase{R"({"command":"save_target_url","args":{"url":"x","extra":[1]}})", true,
                             "save_target_url", R"({"extra":[1],"url":"x"})"},
                    // Not an object: passed on, so the command's own key check reports it.
                    CallCase{R"({"command":"save_target_url","args":"x"})", true, "save_target_url", R"("x")"},
                    CallCase{R"({"command":"Host_OS","args":{}})", true, "Host_OS", "{}"},
                    CallCase{R"({"command":"","args":{}})", true, "", "{}"},
                    CallCase{R"({"args":{}})", false, "", ""}, CallCase{R"({"command":5})", false, "", ""},
                    CallCase{R"(["host_os"])", false, "", ""}, CallCase{"", false, "", ""},
                    CallCase{R"({"command":"host_os"} trailing)", false, "", ""}));

TEST(BridgeReply, SuccessCarriesTheResultTextAndErrorsAreJsonStrings) {
  EXPECT_EQ(encode_bridge_reply(std::string(R"("linux")")), R"({"ok":"linux"})");
  EXPECT_EQ(encode_bridge_reply(std::string("null")), R"({"ok":null})");
  EXPECT_EQ(encode_bridge_reply(std::string(R"({"b":1,"a":[true]})")), R"({"ok":{"b":1,"a":[true]}})");
  EXPECT_EQ(encode_bridge_reply(std::unexpected(std::string("Command nope not found"))),
            R"({"error":"Command nope not found"})");
  // Quotes, backslashes and line breaks in a message survive the trip.
  EXPECT_EQ(encode_bridge_reply(std::unexpected(std::string("a \"b\" \\ c\nd"))), R"({"error":"a \"b\" \\ c\nd"})");
}

TEST(BridgeScript, EventsOfEveryKindGoThroughOneEntryPoint) {
  // The kind travels as a JSON string, so no kind can break out of the call.
  EXPECT_EQ(bridge_deliver_event_script("setup", bridge_event_json(OrderedJson{{"type", "start"}})),
            R"(window.__veskariDeliverEvent("setup", {"payload":{"type":"start"}});)");
  EXPECT_EQ(bridge_deliver_event_script("a\"); alert(1); (\"", "{}"),
            R"(window.__veskariDeliverEvent("a\"); alert(1); (\"", {});)");
}

TEST(BridgeScript, UsesTheRegisteredHandlerName) {
  EXPECT_NE(bridge_script.find("messageHandlers." + std::string(bridge_handler_name)), std::string_view::npos);
  EXPECT_EQ(bridge_deliver_drag_script(R"({"payload":{"type":"leave"}})"),
            R"(window.__veskariDeliverFileDrag({"payload":{"type":"leave"}});)");
}

}  // namespace
}  // namespace veskari::shell

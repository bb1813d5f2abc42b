#include "app/automation_hooks.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "core/build_config.hpp"

namespace veskari::shell {
namespace {

// "0.1.9" → {0, 1, 9}; missing or odd parts count as 0.
std::array<guint16, 3> version_parts(std::string_view version) {
  std::array<guint16, 3> parts{};
  for (auto& part : parts) {
    const auto end = version.find('.');
    const std::string_view piece = version.substr(0, end);
    std::from_chars(piece.data(), piece.data() + piece.size(), part);
    version = end == std::string_view::npos ? std::string_view{} : version.substr(end + 1);
  }
  return parts;
}

}  // namespace

AutomationHooks::AutomationHooks(WebKitWebContext* web_context, std::function<WebKitWebView*()> main_view)
    : main_view_(std::move(main_view)) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  started_connection_ = SignalConnection(
      web_context, g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this));
}

void AutomationHooks::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<AutomationHooks*>(data);
  // WebDriver compares the browserName it was asked for with this name.
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, build::product_name);
  const auto [major, minor, micro] = version_parts(build::version);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  self->session_connections_.emplace_back(
      session, g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self));
}

WebKitWebView* AutomationHooks::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AutomationHooks*>(data)->main_view_();
}

}  // namespace veskari::shell

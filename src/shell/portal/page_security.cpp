#include "portal/page_security.hpp"

#include <glib.h>

#include "core/text.hpp"
#include "installations/certificate_pins.hpp"

namespace veskari::shell {
namespace {

std::string certificate_date(GDateTime* owned) {
  g_autoptr(GDateTime) date = owned;
  if (!date) return {};
  g_autoptr(GDateTime) utc = g_date_time_to_utc(date);
  g_autofree gchar* text = g_date_time_format(utc, "%Y-%m-%d %H:%M UTC");
  return text ? text : "";
}

std::string certificate_name(gchar* owned) {
  g_autofree gchar* name = owned;
  return name && *name ? name : "(not given)";
}

}  // namespace

bool loopback_address(const std::string& address) {
  g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return false;
  g_autofree gchar* lower = g_ascii_strdown(g_uri_get_host(uri), -1);
  const std::string_view host = lower;
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 written as an address, not a name that merely starts so ("127.example.org").
  g_autoptr(GInetAddress) parsed = g_inet_address_new_from_string(lower);
  return parsed && g_inet_address_get_is_loopback(parsed);
}

PageProtection page_protection(const std::string& address, const PageConnection& connection, bool own_page) {
  if (own_page) return PageProtection::none;
  g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri) || !*g_uri_get_host(uri)) return PageProtection::none;
  const std::string_view scheme = g_uri_get_scheme(uri);
  if (scheme == "http") return loopback_address(address) ? PageProtection::this_computer : PageProtection::plain;
  if (scheme != "https") return PageProtection::none;
  // An https address the engine has nothing to say about was not loaded from its server.
  if (!connection.encrypted) return PageProtection::none;
  if (connection.system_trusts) return PageProtection::system_trusted;
  return connection.matches_pin ? PageProtection::user_trusted : PageProtection::not_trusted;
}

ProtectionTexts protection_texts(PageProtection protection, std::string_view host) {
  const std::string server(host);
  switch (protection) {
    case PageProtection::this_computer:
      return {"On this computer",
              "This page comes from Veskari on this computer, and what you see and do here stays on this computer.",
              "computer-symbolic"};
    case PageProtection::plain:
      return {"Not secure",
              join_text("The connection to ", server,
                        " is not encrypted: others on your network could see the pages you open and what you send."),
              "channel-insecure-symbolic"};
    case PageProtection::system_trusted:
      return {"Secure connection",
              join_text("The connection to ", server, " is encrypted, and this computer trusts its certificate."),
              "channel-secure-symbolic"};
    case PageProtection::user_trusted:
      return {"Trusted by you",
              join_text("The connection to ", server,
                        " is encrypted with a certificate you chose to trust in Veskari. This computer does not know "
                        "that certificate by itself."),
              "security-medium-symbolic"};
    case PageProtection::not_trusted:
      return {"Not trusted",
              join_text("The certificate of ", server, " is not trusted, so this page may not come from your server."),
              "channel-insecure-symbolic"};
    case PageProtection::none:
      break;
  }
  return {"", "", ""};
}

const char* protection_key(PageProtection protection) {
  switch (protection) {
    case PageProtection::this_computer:
      return "this-computer";
    case PageProtection::plain:
      return "plain";
    case PageProtection::system_trusted:
      return "system-trusted";
    case PageProtection::user_trusted:
      return "user-trusted";
    case PageProtection::not_trusted:
      return "not-trusted";
    case PageProtection::none:
      break;
  }
  return "none";
}

CertificateDetails certificate_details(GTlsCertificate* certificate) {
  if (!certificate) return {};
  return {certificate_name(g_tls_certificate_get_subject_name(certificate)),
          certificate_name(g_tls_certificate_get_issuer_name(certificate)),
          certificate_date(g_tls_certificate_get_not_valid_before(certificate)),
          certificate_date(g_tls_certificate_get_not_valid_after(certificate)), sha256_fingerprint(certificate)};
}

ForgetQuestion forget_question(std::string_view host) {
  const std::string server(host);
  return {join_text("Forget the certificate of ", server, "?"),
          join_text("Veskari will no longer accept it. The page reloads, and you are asked again whether to trust the "
                    "certificate of ",
                    server, ".")};
}

}  // namespace veskari::shell

/*
 * Sorts a page's address and connection into one PageProtection value and turns that value, or a
 * certificate, into words for the user. page_protection() decides, with loopback_address()
 * settling the http case; protection_texts() and protection_key() then each map the result.
 * Nothing here keeps state or touches a window.
 */
#include "portal/page_security.hpp"

#include <glib.h>

#include "core/text.hpp"
#include "core/translation.hpp"
#include "installations/certificate_pins.hpp"

namespace veskari::shell {
namespace {

// Takes over the date and frees it, so a getter's result can be passed straight in. The time is
// converted before formatting because the pattern writes "UTC" as fixed text: 14:30 at +02:00
// comes out as 12:30 UTC.
std::string certificate_date(GDateTime* owned) {
  g_autoptr(GDateTime) date = owned;
  if (!date) return {};
  g_autoptr(GDateTime) utc = g_date_time_to_utc(date);
  g_autofree gchar* text = g_date_time_format(utc, "%Y-%m-%d %H:%M UTC");
  return text ? text : "";
}

// Takes over the string and frees it. A null and an empty name both read as "(not given)", so the
// row is never blank.
std::string certificate_name(gchar* owned) {
  g_autofree gchar* name = owned;
  return name && *name ? name : _("(not given)");
}

}  // namespace

bool loopback_address(const std::string& address) {
  g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return false;
  // Host names ignore case, so "LocalHost" has to match as well.
  g_autofree gchar* lower = g_ascii_strdown(g_uri_get_host(uri), -1);
  const std::string_view host = lower;
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  // 127.0.0.0/8 written as an address, not a name that merely starts so ("127.example.org").
  g_autoptr(GInetAddress) parsed = g_inet_address_new_from_string(lower);
  return parsed && g_inet_address_get_is_loopback(parsed);
}

PageProtection page_protection(const std::string& address, const PageConnection& connection, bool own_page) {
  // Comes first because the address then still names the page that was replaced, and judging it
  // would describe a page that is not on show.
  if (own_page) return PageProtection::none;
  g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  // An address that does not parse or names no host, such as about:blank, has no server to speak
  // of.
  if (!uri || !g_uri_get_host(uri) || !*g_uri_get_host(uri)) return PageProtection::none;
  const std::string_view scheme = g_uri_get_scheme(uri);
  if (scheme == "http") return loopback_address(address) ? PageProtection::this_computer : PageProtection::plain;
  if (scheme != "https") return PageProtection::none;
  // An https address the engine has nothing to say about was not loaded from its server.
  if (!connection.encrypted) return PageProtection::none;
  // The system's trust is asked before the pin: a pinned certificate that the system also trusts
  // shows as system_trusted, and the pin matters only when the system objects.
  if (connection.system_trusts) return PageProtection::system_trusted;
  return connection.matches_pin ? PageProtection::user_trusted : PageProtection::not_trusted;
}

ProtectionTexts protection_texts(PageProtection protection, std::string_view host) {
  const std::string server(host);
  switch (protection) {
    case PageProtection::this_computer:
      return {_("On this computer"),
              _("This page comes from Veskari on this computer, and what you see and do here stays on this "
                "computer."),
              "computer-symbolic"};
    case PageProtection::plain:
      return {_("Not secure"),
              fill(_("The connection to {host} is not encrypted: others on your network could see the pages you "
                     "open and what you send."),
                   {{"host", server}}),
              "channel-insecure-symbolic"};
    case PageProtection::system_trusted:
      return {_("Secure connection"),
              fill(_("The connection to {host} is encrypted, and this computer trusts its certificate."),
                   {{"host", server}}),
              "channel-secure-symbolic"};
    case PageProtection::user_trusted:
      return {_("Trusted by you"),
              fill(_("The connection to {host} is encrypted with a certificate you chose to trust in Veskari. This "
                     "computer does not know that certificate by itself."),
                   {{"host", server}}),
              "security-medium-symbolic"};
    case PageProtection::not_trusted:
      return {_("Not trusted"),
              fill(_("The certificate of {host} is not trusted, so this page may not come from your server."),
                   {{"host", server}}),
              "channel-insecure-symbolic"};
    case PageProtection::none:
      break;
  }
  // The icon is an empty string here, not null, like the default in ProtectionTexts.
  return {"", "", ""};
}

// These keys stay untranslated, unlike the texts above, so they can be compared whatever the
// user's language.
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
  // Without a certificate every field is empty; with one, a missing name reads "(not given)" but a
  // missing date stays empty.
  if (!certificate) return {};
  return {certificate_name(g_tls_certificate_get_subject_name(certificate)),
          certificate_name(g_tls_certificate_get_issuer_name(certificate)),
          certificate_date(g_tls_certificate_get_not_valid_before(certificate)),
          certificate_date(g_tls_certificate_get_not_valid_after(certificate)), sha256_fingerprint(certificate)};
}

ForgetQuestion forget_question(std::string_view host) {
  const std::string server(host);
  return {fill(_("Forget the certificate of {host}?"), {{"host", server}}),
          fill(_("Veskari will no longer accept it. The page reloads, and you are asked again whether to trust the "
                 "certificate of {host}."),
               {{"host", server}})};
}

}  // namespace veskari::shell

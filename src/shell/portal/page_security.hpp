#pragma once
// How the page in the portal window reached the user, as the header's indicator tells it: sent
// in the clear, kept on this computer, encrypted with a certificate the system trusts, or with
// one the user chose to trust in the window. Window-free: decided from the address and what the
// engine says of the page's connection; the texts and the certificate's details for the
// indicator's popover are here too.
#include <optional>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace veskari::shell {

enum class PageProtection {
  none,            // no page of a server: nothing loaded, or our own explanation page
  this_computer,   // http:// to this computer's loopback (the local portal, the demo)
  plain,           // http:// over the network: anyone on the way can read it
  system_trusted,  // https:// with a certificate the system trusts
  user_trusted,    // https:// with the certificate the user trusted for this host
  not_trusted,     // https:// with a certificate neither trusts (the window stops such a page)
};

// What the engine says of the shown page's connection.
struct PageConnection {
  bool encrypted = false;       // the engine has TLS information for the page
  bool system_trusts = false;   // and the system found nothing wrong with its certificate
  bool matches_pin = false;     // and it is the very certificate pinned for the page's host
};

// The protection of the page at `address`. `own_page` is true while the view shows one of our
// explanation pages in place of `address`.
PageProtection page_protection(const std::string& address, const PageConnection& connection, bool own_page);

// True for an address whose host is this computer's loopback (localhost, 127.0.0.0/8, [::1]).
bool loopback_address(const std::string& address);

// The indicator's words: a short name (its tooltip and the popover's heading), one sentence
// for the popover, and the symbolic icon of the button.
struct ProtectionTexts {
  std::string name;
  std::string sentence;
  const char* icon = "";
};
ProtectionTexts protection_texts(PageProtection protection, std::string_view host);

// Short labels for the tests' published state and the like: "none", "this-computer", "plain",
// "system-trusted", "user-trusted", "not-trusted".
const char* protection_key(PageProtection protection);

// What a certificate says about itself, as the popover lists it.
struct CertificateDetails {
  std::string subject;      // "Issued to"
  std::string issuer;       // "Issued by"
  std::string valid_from;   // "YYYY-MM-DD HH:MM UTC", empty when not given
  std::string valid_until;  // likewise
  std::string sha256;       // "AB:CD:…"
};
CertificateDetails certificate_details(GTlsCertificate* certificate);

// The confirmation before a trusted certificate is forgotten: its question and what follows.
struct ForgetQuestion {
  std::string question;
  std::string consequence;
};
ForgetQuestion forget_question(std::string_view host);

}  // namespace veskari::shell

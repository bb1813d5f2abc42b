/*
 * Puts together the title, cause, detail rows, advice and bar sentence for the ways a page can
 * fail to show. The notice functions take the address, and where a text needs the host or port
 * they get it from address_parts; nothing is shown or remembered here. Sentences are translated
 * first and get their values from fill afterwards, so a translation has to keep the placeholder
 * names. The values stay plain text, because render_problem_page does the escaping.
 * cancelled_certificate_page differs: it reworks a finished page and gives no bar sentence.
 */
#include "portal/problem_texts.hpp"

#include <glib.h>

#include "core/text.hpp"
#include "core/translation.hpp"
#include "installations/certificate_pins.hpp"
#include "installations/portal_probe.hpp"

namespace veskari::shell {
namespace {

// Empty when the certificate gives no end date or the date cannot be formatted; certificate_notice
// then leaves the row out.
std::string certificate_date(GTlsCertificate* certificate) {
  g_autoptr(GDateTime) until = g_tls_certificate_get_not_valid_after(certificate);
  if (!until) return {};
  g_autofree gchar* text = g_date_time_format(until, "%Y-%m-%d %H:%M UTC");
  return text ? text : "";
}

// Takes over `owned`, which the GLib name getters hand out as a new string, and frees it after
// copying. A null name becomes a visible placeholder, so its row stays, unlike that of a missing
// date.
std::string certificate_name(gchar* owned) {
  g_autofree gchar* name = owned;
  return name ? name : _("(not given)");
}

}  // namespace

// An https address without a port gives 443, one ending in ":8080" gives 8080, and about:blank,
// which parses but has no host, comes back whole with port 0.
AddressParts address_parts(const std::string& address) {
  g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return {address, 0};
  AddressParts parts{g_uri_get_host(uri), 0};
  const int port = g_uri_get_port(uri);
  const char* scheme = g_uri_get_scheme(uri);
  // GLib reports an absent port as -1, which must not reach the unsigned field. Any scheme other
  // than https counts as 80.
  if (port > 0)
    parts.port = static_cast<unsigned>(port);
  else if (scheme)
    parts.port = std::string_view(scheme) == "https" ? 443U : 80U;
  return parts;
}

// `errors` matters just for a certificate seen without an earlier trusted one: there it becomes
// the reasons in the cause. With `trusted_fingerprint` the text is about the change of
// certificate, and the flags are not mentioned.
ProblemNotice certificate_notice(const std::string& address, GTlsCertificate* certificate,
                                 GTlsCertificateFlags errors, const std::string* trusted_fingerprint) {
  const auto [host, port] = address_parts(address);
  std::vector<ProblemDetail> details = {
      {"address", _("Address"), address},
      {"host", _("Server"), host},
      {"fingerprint", _("SHA-256 fingerprint"), sha256_fingerprint(certificate)},
      {"subject", _("Issued to"), certificate_name(g_tls_certificate_get_subject_name(certificate))},
      {"issuer", _("Issued by"), certificate_name(g_tls_certificate_get_issuer_name(certificate))},
  };
  if (auto until = certificate_date(certificate); !until.empty()) details.push_back({"expires", _("Valid until"), until});

  if (trusted_fingerprint) {
    // Position 3 is right after the fingerprint row (address 0, host 1, fingerprint 2), so the two
    // fingerprints stand together for comparing. Adding or moving a row before it changes this
    // number.
    details.insert(details.begin() + 3, ProblemDetail{"trusted-fingerprint", _("Trusted fingerprint"), *trusted_fingerprint});
    return {
        ProblemPage{
            _("The server's identity changed"),
            fill(_("{host} showed a different certificate from the one you trusted, so the page was not opened. "
                   "Someone may be pretending to be your server, or its certificate was replaced."),
                 {{"host", host}}),
            std::move(details),
            _("If you replaced your server's certificate yourself, choose “Forget this certificate” above and check "
              "the new one. Otherwise choose “Cancel”."),
        },
        fill(_("Warning: the identity of {host} changed since you trusted its certificate."), {{"host", host}}),
    };
  }
  return {
      ProblemPage{
          _("This server's certificate is not trusted"),
          fill(_("The secure connection to {host} was refused because {reasons}."),
               {{"host", host}, {"reasons", certificate_problem_words(errors)}}),
          std::move(details),
          fill(_("If this is your own server and your server shows this same fingerprint, choose “Trust this "
                 "certificate” above: from then on Veskari accepts this certificate, and only this one, for {host}. "
                 "Otherwise choose “Cancel”."),
               {{"host", host}}),
      },
      fill(_("The certificate of {host} is not trusted. Trust it only if this is your own server."), {{"host", host}}),
  };
}

// The cause is worded by connection_failure_sentence, which gets the port from address_parts: 443
// for an https address that names none.
ProblemNotice load_failure_notice(const std::string& address, const GError* error) {
  const auto [host, port] = address_parts(address);
  return {
      ProblemPage{
          _("This page could not be opened"),
          connection_failure_sentence(error, host, port),
          {{"address", _("Address"), address}},
          _("Choose “Try again” above once the server is reachable."),
      },
      _("The page could not be opened."),
  };
}

// The sentence, the row and the bar take the port from one address_parts result, so they agree
// even when the address itself names no port.
ProblemNotice blocked_port_notice(const std::string& address) {
  const auto [host, port] = address_parts(address);
  return {
      ProblemPage{
          _("This port is blocked"),
          fill(_("The web engine never connects to port {port}, so the page at {host} was not opened. The engine "
                 "blocks this port for safety: it belongs to another kind of service (mail, file transfer, remote "
                 "login, …), and a web page must not be able to talk to it."),
               {{"port", port}, {"host", host}}),
          {{"address", _("Address"), address}, {"port", _("Port"), std::to_string(port)}},
          _("If your portal really listens on this port, let it listen on another one (8080, say) and open that "
            "address instead."),
      },
      fill(_("The web engine blocks port {port} for safety."), {{"port", port}}),
  };
}

ProblemNotice engine_failure_notice(const std::string& address, const std::string& engine_message) {
  const auto [host, port] = address_parts(address);
  // Trailing stops and spaces go because the sentence adds its own full stop: "Load failed. "
  // becomes "Load failed". A message of nothing but dots and spaces ends up empty and takes the
  // wording for no reason. The detail row below keeps the message unstripped.
  std::string reason = engine_message;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  return {
      ProblemPage{
          _("This page could not be opened"),
          reason.empty() ? fill(_("The web engine could not open the page at {host}: it gave no reason."),
                                {{"host", host}})
                         : fill(_("The web engine could not open the page at {host}: {reason}."),
                                {{"host", host}, {"reason", reason}}),
          {{"address", _("Address"), address}, {"engine-error", _("The web engine's message"), engine_message}},
          _("Choose “Try again” above; if it fails the same way, check the address."),
      },
      _("The page could not be opened."),
  };
}

// Works on its own copy and replaces the advice alone, so the title, cause and rows, the
// fingerprint among them, stay readable after the refusal.
ProblemPage cancelled_certificate_page(ProblemPage page) {
  page.next_step =
      _("You chose “Cancel”, so nothing was trusted and the page stays closed. To decide about this certificate "
        "again, reload the page (Ctrl+R or the reload button above) to see the question again.");
  return page;
}

// `status` is not checked here; deciding which answers count as errors is up to the caller. A 503
// appears both in the sentence and in its own row.
ProblemNotice server_error_notice(const std::string& address, unsigned status) {
  const auto [host, port] = address_parts(address);
  return {
      ProblemPage{
          _("The server answered with an error"),
          fill(_("The server at {host} answered with an error (HTTP status {status}) instead of the page."),
               {{"host", host}, {"status", status}}),
          {{"address", _("Address"), address}, {"status", _("HTTP status"), std::to_string(status)}},
          _("Choose “Try again” above; if the error stays, the server needs a look."),
      },
      _("The server answered with an error."),
  };
}

// The address is not split, since neither sentence names the host; it appears just as a row.
ProblemNotice page_crash_notice(const std::string& address, bool out_of_memory) {
  return {
      ProblemPage{
          _("This page stopped unexpectedly"),
          out_of_memory ? _("The part of Veskari that shows web pages ran out of memory while showing this page.")
                        : _("The part of Veskari that shows web pages stopped while showing this page."),
          {{"address", _("Address"), address}},
          _("Choose “Reload” above to open it again."),
      },
      _("The page stopped unexpectedly."),
  };
}

}  // namespace veskari::shell

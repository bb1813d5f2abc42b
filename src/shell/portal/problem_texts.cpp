#include "portal/problem_texts.hpp"

#include <glib.h>

#include "core/text.hpp"
#include "installations/certificate_pins.hpp"
#include "installations/portal_probe.hpp"

namespace veskari::shell {
namespace {

std::string certificate_date(GTlsCertificate* certificate) {
  g_autoptr(GDateTime) until = g_tls_certificate_get_not_valid_after(certificate);
  if (!until) return {};
  g_autofree gchar* text = g_date_time_format(until, "%Y-%m-%d %H:%M UTC");
  return text ? text : "";
}

std::string certificate_name(gchar* owned) {
  g_autofree gchar* name = owned;
  return name ? name : "(not given)";
}

}  // namespace

AddressParts address_parts(const std::string& address) {
  g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri || !g_uri_get_host(uri)) return {address, 0};
  AddressParts parts{g_uri_get_host(uri), 0};
  const int port = g_uri_get_port(uri);
  const char* scheme = g_uri_get_scheme(uri);
  if (port > 0)
    parts.port = static_cast<unsigned>(port);
  else if (scheme)
    parts.port = std::string_view(scheme) == "https" ? 443U : 80U;
  return parts;
}

ProblemNotice certificate_notice(const std::string& address, GTlsCertificate* certificate,
                                 GTlsCertificateFlags errors, const std::string* trusted_fingerprint) {
  const auto [host, port] = address_parts(address);
  std::vector<ProblemDetail> details = {
      {"address", "Address", address},
      {"host", "Server", host},
      {"fingerprint", "SHA-256 fingerprint", sha256_fingerprint(certificate)},
      {"subject", "Issued to", certificate_name(g_tls_certificate_get_subject_name(certificate))},
      {"issuer", "Issued by", certificate_name(g_tls_certificate_get_issuer_name(certificate))},
  };
  if (auto until = certificate_date(certificate); !until.empty()) details.push_back({"expires", "Valid until", until});

  if (trusted_fingerprint) {
    details.insert(details.begin() + 3, ProblemDetail{"trusted-fingerprint", "Trusted fingerprint", *trusted_fingerprint});
    return {
        ProblemPage{
            "The server's identity changed",
            join_text(host, " showed a different certificate from the one you trusted, so the page was not opened. Someone may be pretending to be your server, or its certificate was replaced."),
            std::move(details),
            "If you replaced your server's certificate yourself, choose “Forget this certificate” above and check the "
            "new one. Otherwise choose “Cancel”.",
        },
        join_text("Warning: the identity of ", host, " changed since you trusted its certificate."),
    };
  }
  return {
      ProblemPage{
          "This server's certificate is not trusted",
          join_text("The secure connection to ", host, " was refused because ", certificate_problem_words(errors), "."),
          std::move(details),
          join_text("If this is your own server and your server shows this same fingerprint, choose “Trust this certificate” above: from then on Veskari accepts this certificate, and only this one, for ", host, ". Otherwise choose “Cancel”."),
      },
      join_text("The certificate of ", host, " is not trusted. Trust it only if this is your own server."),
  };
}

ProblemNotice load_failure_notice(const std::string& address, const GError* error) {
  const auto [host, port] = address_parts(address);
  return {
      ProblemPage{
          "This page could not be opened",
          connection_failure_sentence(error, host, port),
          {{"address", "Address", address}},
          "Choose “Try again” above once the server is reachable.",
      },
      "The page could not be opened.",
  };
}

ProblemNotice blocked_port_notice(const std::string& address) {
  const auto [host, port] = address_parts(address);
  return {
      ProblemPage{
          "This port is blocked",
          join_text("The web engine never connects to port ", port, ", so the page at ", host,
                    " was not opened. The engine blocks this port for safety: it belongs to another kind of service "
                    "(mail, file transfer, remote login, …), and a web page must not be able to talk to it."),
          {{"address", "Address", address}, {"port", "Port", std::to_string(port)}},
          "If your portal really listens on this port, let it listen on another one (8080, say) and open that "
          "address instead.",
      },
      join_text("The web engine blocks port ", port, " for safety."),
  };
}

ProblemNotice engine_failure_notice(const std::string& address, const std::string& engine_message) {
  const auto [host, port] = address_parts(address);
  std::string reason = engine_message;
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
  return {
      ProblemPage{
          "This page could not be opened",
          join_text("The web engine could not open the page at ", host, ": ",
                    reason.empty() ? std::string("it gave no reason") : reason, "."),
          {{"address", "Address", address}, {"engine-error", "The web engine's message", engine_message}},
          "Choose “Try again” above; if it fails the same way, check the address.",
      },
      "The page could not be opened.",
  };
}

ProblemPage cancelled_certificate_page(ProblemPage page) {
  page.next_step =
      "You chose “Cancel”, so nothing was trusted and the page stays closed. To decide about this certificate "
      "again, reload the page (Ctrl+R or the reload button above) to see the question again.";
  return page;
}

ProblemNotice server_error_notice(const std::string& address, unsigned status) {
  const auto [host, port] = address_parts(address);
  return {
      ProblemPage{
          "The server answered with an error",
          join_text("The server at ", host, " answered with an error (HTTP status ", status, ") instead of the page."),
          {{"address", "Address", address}, {"status", "HTTP status", std::to_string(status)}},
          "Choose “Try again” above; if the error stays, the server needs a look.",
      },
      "The server answered with an error.",
  };
}

ProblemNotice page_crash_notice(const std::string& address, bool out_of_memory) {
  return {
      ProblemPage{
          "This page stopped unexpectedly",
          out_of_memory ? "The part of Veskari that shows web pages ran out of memory while showing this page."
                        : "The part of Veskari that shows web pages stopped while showing this page.",
          {{"address", "Address", address}},
          "Choose “Reload” above to open it again.",
      },
      "The page stopped unexpectedly.",
  };
}

}  // namespace veskari::shell

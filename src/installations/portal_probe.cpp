#include "installations/portal_probe.hpp"

#include <cmath>
#include <condition_variable>
#include <string>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "core/text.hpp"
#include "core/translation.hpp"
#include "installations/certificate_pins.hpp"
#include "installations/portal_address.hpp"
#include "url/url.hpp"

namespace veskari {
namespace {

std::string timed_out_sentence(std::string_view host, std::chrono::milliseconds limit) {
  const double seconds = static_cast<double>(limit.count()) / 1000.0;
  g_autofree gchar* number = g_strdup_printf("%g", seconds);
  // A whole number of seconds picks its own plural form; a fraction takes the form of 2.
  const gulong form = seconds == std::floor(seconds) ? static_cast<gulong>(seconds) : 2;
  return fill(g_dngettext(GETTEXT_PACKAGE, "The server at {host} did not answer within {seconds} second.",
                          "The server at {host} did not answer within {seconds} seconds.", form),
              {{"host", host}, {"seconds", number}});
}

// Only whether and how the server answers is asked here, and no secret is sent: a certificate
// the system does not trust is noted and let through, and the portal window, where the user
// sees it, decides about it.
gboolean note_untrusted_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags, gpointer untrusted) {
  *static_cast<bool*>(untrusted) = true;
  return TRUE;
}

// Whether the system's certificate store vouches for `certificate` as the server `host`:port.
// Asked of the store itself, since a resumed TLS session skips the handshake's own check (and
// with it "accept-certificate"), which would make a second probe call anything trusted.
bool system_trusts(GTlsCertificate* certificate, const std::string& host, unsigned port) {
  if (!certificate) return false;
  g_autoptr(GTlsDatabase) database = g_tls_backend_get_default_database(g_tls_backend_get_default());
  if (!database) return false;
  g_autoptr(GSocketConnectable) identity = g_network_address_new(host.c_str(), static_cast<guint16>(port));
  g_autoptr(GError) error = nullptr;
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(database, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                                  G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  return !error && flags == 0;
}

// Whether the user pinned exactly `certificate` for `host` in the portal window's pins.
bool pinned_for_host(std::string_view host, GTlsCertificate* certificate) {
  if (!certificate) return false;
  const CertificatePins pins(CertificatePins::default_path());
  const CertificatePin* pin = pins.find(host);
  return pin && pin->sha256 == sha256_fingerprint(certificate);
}

// Cancels `cancellable` once `limit` has passed, unless stopped first.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
      : thread_([this, cancellable, limit](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_for(lock, stop, limit, [] { return false; })) {
            if (!stop.stop_requested()) {
              expired_ = true;
              g_cancellable_cancel(cancellable);
            }
          }
        }) {}
  ~Deadline() {
    thread_.request_stop();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // After the request has ended: whether the deadline cut it short.
  bool expired() {
    thread_.request_stop();
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool expired_ = false;
  std::jthread thread_;  // last: it uses the members above
};

// Makes a new main context the calling thread's default for as long as it lives, so the
// request involves no other thread's loop.
class OwnThreadContext {
 public:
  OwnThreadContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~OwnThreadContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  OwnThreadContext(const OwnThreadContext&) = delete;
  OwnThreadContext& operator=(const OwnThreadContext&) = delete;

 private:
  GMainContext* context_;
};

}  // namespace

std::string connection_failure_sentence(const GError* error, std::string_view host, unsigned port) {
  // A sentence that names the port when there is one has a version for each.
  const auto said = [&](const char* with_port, const char* without_port) {
    return fill(port ? with_port : without_port,
                {{"host", host}, {"port", port}, {"error", error ? error->message : ""}});
  };
  if (!error) return said(_("Could not connect to {host} (port {port})."), _("Could not connect to {host}."));
  if (error->domain == G_RESOLVER_ERROR)
    return fill(_("The name {host} was not found: check the address for typing errors."), {{"host", host}});
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return said(_("The server at {host} (port {port}) refused the connection: it may be off, or listen on another "
                      "port."),
                    _("The server at {host} refused the connection: it may be off, or listen on another port."));
      case G_IO_ERROR_TIMED_OUT:
        return fill(_("The server at {host} did not answer in time."), {{"host", host}});
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return fill(_("This computer has no network route to {host}."), {{"host", host}});
      case G_IO_ERROR_CONNECTION_CLOSED:
        return said(_("The server at {host} (port {port}) closed the connection without answering."),
                    _("The server at {host} closed the connection without answering."));
      default:
        break;
    }
  }
  if (error->domain == G_TLS_ERROR)
    return said(_("The secure connection to {host} (port {port}) failed: {error}."),
                _("The secure connection to {host} failed: {error}."));
  return said(_("Could not connect to {host} (port {port}): {error}."), _("Could not connect to {host}: {error}."));
}

std::string_view portal_certificate_name(PortalCertificate certificate) {
  switch (certificate) {
    case PortalCertificate::None:
      return "none";
    case PortalCertificate::Trusted:
      return "trusted";
    case PortalCertificate::Pinned:
      return "pinned";
    case PortalCertificate::Untrusted:
      return "untrusted";
  }
  return "none";
}

OrderedJson to_json(const PortalProbe& probe) {
  if (!probe.answered()) return probe.unanswered;
  return OrderedJson{{"status", probe.status},
                     {"reason", probe.reason},
                     {"portal", probe.looks_like_portal()},
                     {"certificate", portal_certificate_name(probe.certificate)}};
}

std::expected<PortalProbe, std::string> probe_portal(std::string_view url, std::chrono::milliseconds limit) {
  auto address = valid_url(url);
  if (!address) return std::unexpected(address.error());
  const auto parsed = parse_url(*address);
  const std::string host = parsed && parsed->host ? *parsed->host : std::string();
  const bool secure = parsed && parsed->scheme == "https";
  const unsigned port = parsed && parsed->port ? *parsed->port : (secure ? 443U : 80U);

  PortalProbe probe;
  {
    const OwnThreadContext own_context;
    const auto io_seconds = static_cast<guint>(std::chrono::ceil<std::chrono::seconds>(limit).count() + 1);
    g_autoptr(SoupSession) session =
        soup_session_new_with_options("timeout", io_seconds, "user-agent", "Veskari Desktop", nullptr);
    g_autoptr(SoupMessage) message = soup_message_new(SOUP_METHOD_HEAD, address->c_str());
    if (!message) return std::unexpected(std::string(_(kIncompleteAddressError)));
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    bool untrusted = false;
    g_signal_connect(message, "accept-certificate", G_CALLBACK(note_untrusted_certificate), &untrusted);
    g_autoptr(GCancellable) cancellable = g_cancellable_new();
    g_autoptr(GError) error = nullptr;
    bool expired = false;
    {
      Deadline deadline(cancellable, limit);
      g_autoptr(GInputStream) body = soup_session_send(session, message, cancellable, &error);
      expired = deadline.expired();
      if (body) g_input_stream_close(body, nullptr, nullptr);
    }
    if (error) {
      if (expired || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        probe.unanswered = timed_out_sentence(host, limit);
      else
        probe.unanswered = connection_failure_sentence(error, host, port);
      return probe;
    }
    probe.status = soup_message_get_status(message);
    const char* reason = soup_message_get_reason_phrase(message);
    probe.reason = reason ? reason : "";
    if (secure) {
      GTlsCertificate* peer = soup_message_get_tls_peer_certificate(message);
      if (!untrusted && system_trusts(peer, host, port))
        probe.certificate = PortalCertificate::Trusted;
      else if (pinned_for_host(host, peer))
        probe.certificate = PortalCertificate::Pinned;
      else
        probe.certificate = PortalCertificate::Untrusted;
    }
  }
  return probe;
}

}  // namespace veskari

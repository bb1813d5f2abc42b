#include "portal/certificate_questions.hpp"

#include <utility>

#include "core/translation.hpp"

namespace veskari::shell {
namespace {

// A handshake of our own with the server of a load the engine gave up: the certificate it
// showed, and what the system found wrong with it.
struct CertificateCheck {
  std::weak_ptr<CertificateQuestions*> questions;
  std::string address;
  unsigned long load = 0;  // which load it was about: a later one makes the answer moot
  GObjectPtr<GTlsCertificate> certificate;
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
};

// Keeps the certificate the system refused and ends the handshake: we only wanted to see it.
gboolean keep_refused_certificate(GTlsConnection*, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                  gpointer data) {
  auto* check = static_cast<CertificateCheck*>(data);
  check->certificate = retain(certificate);
  check->errors = errors;
  return FALSE;
}

void on_socket_client_event(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                            gpointer data) {
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKING || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
  g_signal_connect(connection, "accept-certificate", G_CALLBACK(keep_refused_certificate), data);
}

}  // namespace

CertificateQuestions::CertificateQuestions(WebKitWebContext* web_context, Window& window)
    : window_(window), trust_(web_context) {}

void CertificateQuestions::refused(const std::string& address, GTlsCertificate* certificate,
                                   GTlsCertificateFlags errors) {
  const std::string host = address_parts(address).host;
  const auto refusal = trust_.refused(host, certificate);
  if (refusal == CertificateTrust::Refusal::pinned) {
    window_.load(address);
    return;
  }
  // Kept for the bar's button: the certificate trusted is the one the page above describes.
  offered_ = retain(certificate);

  if (refusal == CertificateTrust::Refusal::identity_changed) {
    // Never trusted silently: a changed identity is what an attacker in the middle looks like.
    auto notice = certificate_notice(address, certificate, errors, trust_.pinned_fingerprint(host));
    auto cancelled = cancelled_certificate_page(notice.page);
    window_.show_notice(notice, address, GTK_MESSAGE_ERROR,
                        {{_("_Forget this certificate"),
                          [this, host, address] {
                            if (auto forgotten = trust_.forget(host); !forgotten) {
                              window_.show_bar(GTK_MESSAGE_ERROR, forgotten.error(),
                                               {{_("_Cancel"), [this] { window_.hide_bar(); }}});
                              return;
                            }
                            window_.load(address);
                          }},
                         {_("_Cancel"), [this, cancelled, address] { window_.show_page(cancelled, address); }}});
    return;
  }

  auto notice = certificate_notice(address, certificate, errors, nullptr);
  // Cancel takes the buttons away, so the page stops pointing at them.
  auto cancelled = cancelled_certificate_page(notice.page);
  window_.show_notice(notice, address, GTK_MESSAGE_WARNING,
                      {{_("_Trust this certificate"),
                        [this, host, address] {
                          if (!offered_) return;
                          GObjectPtr<GTlsCertificate> trusted = std::move(offered_);
                          auto pinned_now = trust_.trust(host, trusted.get());
                          window_.load(address);
                          if (!pinned_now) {
                            // Trusted for now, but the user must know it will not last.
                            window_.show_bar(GTK_MESSAGE_WARNING, pinned_now.error(),
                                             {{_("_Close"), [this] { window_.hide_bar(); }}});
                            window_.keep_bar_next_load();
                          }
                        }},
                       {_("_Cancel"), [this, cancelled, address] {
                          offered_.reset();
                          window_.show_page(cancelled, address);
                        }}});
}

void CertificateQuestions::check_cancelled(const std::string& address) {
  auto check = std::make_unique<CertificateCheck>();
  check->questions = alive_;
  check->address = address;
  check->load = window_.loads_started();
  g_autoptr(GSocketClient) client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, 15);
  // The check outlives every signal of its handshake: it is freed when the connection is over.
  g_signal_connect(client, "event", G_CALLBACK(on_socket_client_event), check.get());
  const std::string target = check->address;
  g_socket_client_connect_to_uri_async(client, target.c_str(), 443, nullptr, on_checked,
                                       to_user_data(std::move(check)));
}

void CertificateQuestions::on_checked(GObject* client, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CertificateCheck> check(static_cast<CertificateCheck*>(data));
  g_signal_handlers_disconnect_by_data(client, check.get());
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSocketConnection) connection =
      g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(client), result, &error);
  const auto questions = check->questions.lock();
  if (!questions) return;
  CertificateQuestions* self = *questions;
  WebKitWebView* view = self->window_.shown_view();
  if (!view) return;
  // Another load since, or one going on: the user has moved on.
  if (self->window_.loads_started() != check->load || webkit_web_view_is_loading(view)) return;
  if (check->certificate) {
    self->refused(check->address, check->certificate.get(), check->errors);
    return;
  }
  // The server is trusted, so the cancellation was nothing of the certificate's; one that
  // cannot be reached says why.
  if (!connection && error) self->window_.load_failed(check->address, error);
}

bool CertificateQuestions::pinned(const std::string& host, GTlsCertificate* certificate) const {
  const std::string* fingerprint = trust_.pinned_fingerprint(host);
  return fingerprint && certificate && *fingerprint == sha256_fingerprint(certificate);
}

void CertificateQuestions::refuse_forgotten(WebKitWebView* view) {
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
  // Only a certificate the system does not trust can have been let through by a pin.
  if (!webkit_web_view_get_tls_info(view, &certificate, &errors) || !certificate || errors == 0) return;
  const char* shown = webkit_web_view_get_uri(view);
  const std::string address = shown ? shown : "";
  if (!trust_.forgotten(address_parts(address).host, certificate)) return;
  // Held while the view stops: the certificate belongs to the load being stopped.
  GObjectPtr<GTlsCertificate> kept = retain(certificate);
  webkit_web_view_stop_loading(view);
  refused(address, kept.get(), errors);
}

}  // namespace veskari::shell

#pragma once
// Asking the user about a certificate the portal window refused: trust it (it is pinned for
// the host), forget one whose host now shows another, or leave it. A certificate trusted
// before opens the page again without a question. When the engine cancels an https load by
// itself, a handshake of our own finds the certificate, so the question comes all the same.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"
#include "portal/certificate_trust.hpp"
#include "portal/decision_bar.hpp"
#include "portal/problem_pages.hpp"
#include "portal/problem_texts.hpp"

namespace veskari::shell {

class CertificateQuestions {
 public:
  // What the questions need of the portal window they are asked in; on the GUI thread.
  class Window {
   public:
    // The window's view, nullptr while there is no window.
    virtual WebKitWebView* shown_view() const = 0;
    // Main-document loads started in the window so far.
    virtual unsigned long loads_started() const = 0;
    virtual void load(const std::string& address) = 0;
    // Our page in place of `address`, with the bar.
    virtual void show_notice(const ProblemNotice& notice, const std::string& address, GtkMessageType type,
                             std::vector<BarAction> actions) = 0;
    // Our page in place of `address`, with no bar.
    virtual void show_page(const ProblemPage& page, const std::string& address) = 0;
    virtual void show_bar(GtkMessageType type, const std::string& message, std::vector<BarAction> actions) = 0;
    virtual void hide_bar() = 0;
    // The next load to start leaves the bar as it is.
    virtual void keep_bar_next_load() = 0;
    // `address` could not be reached: said as any failed load is.
    virtual void load_failed(const std::string& address, const GError* error) = 0;

   protected:
    ~Window() = default;
  };

  // Tells `web_context` about every pinned certificate (certificate_trust.hpp). `window`
  // outlives this.
  CertificateQuestions(WebKitWebContext* web_context, Window& window);
  ~CertificateQuestions() = default;

  CertificateQuestions(const CertificateQuestions&) = delete;
  CertificateQuestions& operator=(const CertificateQuestions&) = delete;

  // The engine refused `certificate` for `address`: loads it again when the user trusted
  // that very certificate, else asks.
  void refused(const std::string& address, GTlsCertificate* certificate, GTlsCertificateFlags errors);

  // After the engine cancelled the https load of `address` by itself: a handshake of our own
  // shows the certificate, and one the system refuses is asked about as when the engine
  // reports it, unless another load has started meanwhile.
  void check_cancelled(const std::string& address);

  // Whether `certificate` is the very one the user trusted for `host`.
  bool pinned(const std::string& host, GTlsCertificate* certificate) const;

  // Forgets the certificate the user trusted for `host`, on disk and for this run: the next
  // page from `host` with it is stopped and asked about again. Fails with the user's sentence.
  std::expected<void, std::string> forget(const std::string& host) { return trust_.forget(host); }

  // Stops a page that arrived in `view` with a certificate the user forgot in this run, and
  // asks about it as about any certificate not trusted.
  void refuse_forgotten(WebKitWebView* view);

 private:
  static void on_checked(GObject* client, GAsyncResult* result, gpointer check);

  Window& window_;
  CertificateTrust trust_;
  GObjectPtr<GTlsCertificate> offered_;  // the one "Trust this certificate" trusts
  // Handed weakly to the handshakes still running, which may end after this.
  std::shared_ptr<CertificateQuestions*> alive_ = std::make_shared<CertificateQuestions*>(this);
};

}  // namespace veskari::shell

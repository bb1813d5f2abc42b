#pragma once
// The header's security indicator: a button at the start of the header bar whose icon says how
// the page reached the user (page_security.hpp), with a popover that says it in a sentence and
// lists the certificate of an https page (from the engine's TLS information of the page). For
// a certificate the user chose to trust it offers "Forget this certificate…", which asks first,
// then forgets the pin and loads the page again, so the question about it comes back.
#include <expected>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"
#include "core/json.hpp"
#include "portal/page_security.hpp"

namespace veskari::shell {

class SecurityIndicator {
 public:
  // What the indicator needs of the window it is in; on the GUI thread.
  struct Window {
    // Whether `certificate` is the one the user trusted for `host`.
    std::function<bool(const std::string& host, GTlsCertificate* certificate)> pinned;
    // Forgets the user's certificate for `host`; the failure is the user's sentence.
    std::function<std::expected<void, std::string>(const std::string& host)> forget;
    // Loads `address` again, after a pin was forgotten.
    std::function<void(const std::string& address)> reload;
    // Says a failure in the window's bar.
    std::function<void(const std::string& message)> tell;
    // The indicator's state changed (for the published state).
    std::function<void()> changed;
  };

  // Builds the button at the start of `window`'s header bar, for the pages of `view`.
  SecurityIndicator(GtkWindow* window, WebKitWebView* view, Window callbacks);
  ~SecurityIndicator();

  SecurityIndicator(const SecurityIndicator&) = delete;
  SecurityIndicator& operator=(const SecurityIndicator&) = delete;

  // A page was committed in the view (`own_page`: one of our explanation pages): reads its
  // address and connection again.
  void page_committed(bool own_page);

  PageProtection protection() const { return protection_; }
  OrderedJson state() const;

 private:
  void show_protection();
  void ask_to_forget();
  void forget_answered(int response);

  static void on_forget_clicked(GtkButton* button, gpointer self);
  static void on_dialog_response(GtkDialog* dialog, int response, gpointer self);
  static void on_popover_visible(GObject* popover, GParamSpec* property, gpointer self);

  GtkWindow* window_;  // owns every widget below
  WebKitWebView* view_;
  Window callbacks_;
  GtkWidget* button_;
  GtkWidget* image_;
  GtkWidget* popover_;
  GtkWidget* heading_;
  GtkWidget* sentence_;
  GtkWidget* details_;  // the certificate's grid
  GtkWidget* subject_;
  GtkWidget* issuer_;
  GtkWidget* valid_from_;
  GtkWidget* valid_until_;
  GtkWidget* fingerprint_;
  GtkWidget* forget_;
  GtkWidget* dialog_ = nullptr;  // the question before forgetting, while it is open
  PageProtection protection_ = PageProtection::none;
  std::string address_;
  std::string host_;
  CertificateDetails certificate_;
  std::vector<SignalConnection> connections_;
};

}  // namespace veskari::shell

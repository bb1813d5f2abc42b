/*
 * Keeps a header button and its popover in step with the connection of the page in the view.
 * page_committed reads the address and TLS data from WebKit, derives protection_ and certificate_,
 * and calls show_protection to write them into the widgets, which are built once and reused for
 * each page. For a certificate the user trusted, ask_to_forget opens a question and
 * forget_answered acts on it, ending in a reload whose page_committed refreshes the indicator.
 * `changed` may be left empty; the other four callbacks are called without a test and have to be
 * set.
 */
#include "portal/security_indicator.hpp"

#include "core/translation.hpp"
#include "portal/browser_addresses.hpp"
#include "portal/problem_texts.hpp"
#include "portal/widget_place.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {
namespace {

// The width is a range: for 44 the label asks for min(44, 30) = 30 characters and may widen to 44
// before it wraps. WORD_CHAR also breaks inside a word, which long names without spaces need.
GtkWidget* wrapped_label(int width_chars) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), width_chars);
  gtk_label_set_width_chars(GTK_LABEL(label), std::min(width_chars, 30));
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  // A selectable label takes the focus; the popover's first stop is its button, if any.
  gtk_widget_set_can_focus(label, FALSE);
  return label;
}

// One row of the certificate's grid: a dimmed name and its value.
GtkWidget* detail_row(GtkGrid* grid, int row, const char* name) {
  GtkWidget* key = gtk_label_new(name);
  gtk_label_set_xalign(GTK_LABEL(key), 1.0f);
  // Keeps the name beside the first line of a value that wraps.
  gtk_label_set_yalign(GTK_LABEL(key), 0.0f);
  gtk_style_context_add_class(gtk_widget_get_style_context(key), "dim-label");
  // Left empty here: show_protection fills the returned label for each page.
  GtkWidget* value = wrapped_label(44);
  gtk_grid_attach(grid, key, 0, row, 1, 1);
  gtk_grid_attach(grid, value, 1, row, 1, 1);
  return value;
}

}  // namespace

// `window` must already have a GtkHeaderBar as its titlebar. `changed` runs before the constructor
// returns, through show_protection at the end, so it must not count on the owner holding the
// finished object yet.
SecurityIndicator::SecurityIndicator(GtkWindow* window, WebKitWebView* view, Window callbacks)
    : window_(window), view_(view), callbacks_(std::move(callbacks)) {
  expect_gui_thread();
  button_ = gtk_menu_button_new();
  image_ = gtk_image_new();
  gtk_button_set_image(GTK_BUTTON(button_), image_);
  gtk_widget_set_focus_on_click(button_, FALSE);
  // show_protection decides when the button is seen; without this, a gtk_widget_show_all on the
  // window would reveal it on a page with nothing to say. That call now passes over the image
  // inside as well, so the image is shown by itself.
  gtk_widget_set_no_show_all(button_, TRUE);
  gtk_widget_show(image_);

  popover_ = gtk_popover_new(button_);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  g_object_set(column, "margin", 12, nullptr);
  heading_ = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(heading_), 0.0f);
  gtk_style_context_add_class(gtk_widget_get_style_context(heading_), "heading");
  // The list takes over the attribute and the label holds its own reference to the list, so the
  // list alone is released here.
  PangoAttrList* bold = pango_attr_list_new();
  pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(heading_), bold);
  pango_attr_list_unref(bold);
  sentence_ = wrapped_label(44);
  details_ = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(details_), 4);
  gtk_grid_set_column_spacing(GTK_GRID(details_), 12);
  subject_ = detail_row(GTK_GRID(details_), 0, _("Issued to"));
  issuer_ = detail_row(GTK_GRID(details_), 1, _("Issued by"));
  valid_from_ = detail_row(GTK_GRID(details_), 2, _("Valid from"));
  valid_until_ = detail_row(GTK_GRID(details_), 3, _("Valid until"));
  fingerprint_ = detail_row(GTK_GRID(details_), 4, _("SHA-256 fingerprint"));
  gtk_style_context_add_class(gtk_widget_get_style_context(fingerprint_), "monospace");
  // Its two lines are set below; the popover is made as wide as they are.
  gtk_label_set_line_wrap(GTK_LABEL(fingerprint_), FALSE);
  forget_ = gtk_button_new_with_mnemonic(_("_Forget this certificate…"));
  gtk_widget_set_halign(forget_, GTK_ALIGN_END);
  gtk_box_pack_start(GTK_BOX(column), heading_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), sentence_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), details_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), forget_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(popover_), column);
  // Shows the popover's content once; show_protection then hides the grid and the forget button
  // where they do not apply.
  gtk_widget_show_all(column);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button_), popover_);

  GtkWidget* bar = gtk_window_get_titlebar(window);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(bar), button_);
  // The handlers get a raw `this`, so the connections are kept for the destructor to drop.
  connections_.emplace_back(forget_, g_signal_connect(forget_, "clicked", G_CALLBACK(on_forget_clicked), this));
  connections_.emplace_back(popover_,
                            g_signal_connect(popover_, "notify::visible", G_CALLBACK(on_popover_visible), this));
  // popover_settled looks at opacity as well as visibility, so the end of the fade has to be
  // announced too.
  connections_.emplace_back(popover_,
                            g_signal_connect(popover_, "notify::opacity", G_CALLBACK(on_popover_visible), this));
  // Its buttons have their places only once it is laid out.
  connections_.emplace_back(popover_, g_signal_connect_swapped(popover_, "size-allocate", G_CALLBACK(+[](gpointer data) {
                              auto* self = static_cast<SecurityIndicator*>(data);
                              if (self->callbacks_.changed) self->callbacks_.changed();
                            }), this));
  // Comes last because it writes to the widgets built above. protection_ is still none, so the
  // button starts hidden.
  show_protection();
}

SecurityIndicator::~SecurityIndicator() {
  // Handlers go first, so nothing emitted during the teardown reaches a half-destroyed object. The
  // dialog's handler is not in connections_ and is found by its data pointer instead.
  connections_.clear();
  if (dialog_) {
    g_signal_handlers_disconnect_by_data(dialog_, this);
    gtk_widget_destroy(dialog_);
  }
}

void SecurityIndicator::page_committed(bool own_page) {
  const char* uri = webkit_web_view_get_uri(view_);
  // WebKit gives a null address while nothing has been loaded.
  address_ = uri ? uri : "";
  host_ = address_parts(address_).host;
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
  PageConnection connection;
  // The certificate is borrowed from the view and not released here. `encrypted` also requires it
  // to be non-null, so the code below may use it whenever that is true.
  connection.encrypted = webkit_web_view_get_tls_info(view_, &certificate, &errors) && certificate;
  connection.system_trusts = connection.encrypted && errors == G_TLS_CERTIFICATE_NO_FLAGS;
  // The pin is looked up just when the system's own check found errors: a certificate with no
  // error flags counts as system-trusted even if it is pinned as well.
  connection.matches_pin = connection.encrypted && !connection.system_trusts && callbacks_.pinned(host_, certificate);
  protection_ = page_protection(address_, connection, own_page);
  // An unencrypted page, or one with no protection to show, resets the details, so the certificate
  // of the page before does not linger in the popover or in state().
  certificate_ = connection.encrypted && protection_ != PageProtection::none ? certificate_details(certificate)
                                                                             : CertificateDetails{};
  show_protection();
}

void SecurityIndicator::show_protection() {
  const auto texts = protection_texts(protection_, shown_host(address_));
  if (protection_ == PageProtection::none) {
    // Closes the popover before the button it points at disappears.
    gtk_popover_popdown(GTK_POPOVER(popover_));
    gtk_widget_hide(button_);
  } else {
    gtk_image_set_from_icon_name(GTK_IMAGE(image_), texts.icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button_, texts.name.c_str());
    atk_object_set_name(gtk_widget_get_accessible(button_), texts.name.c_str());
    gtk_widget_show(button_);
  }
  // Set even while the button is hidden, because state() reads the name and sentence back from
  // these labels.
  gtk_label_set_text(GTK_LABEL(heading_), texts.name.c_str());
  gtk_label_set_text(GTK_LABEL(sentence_), texts.sentence.c_str());
  // An empty fingerprint is the mark for "no certificate", here and in state().
  const bool encrypted = !certificate_.sha256.empty();
  gtk_widget_set_visible(details_, encrypted);
  gtk_label_set_text(GTK_LABEL(subject_), certificate_.subject.c_str());
  gtk_label_set_text(GTK_LABEL(issuer_), certificate_.issuer.c_str());
  gtk_label_set_text(GTK_LABEL(valid_from_), certificate_.valid_from.c_str());
  gtk_label_set_text(GTK_LABEL(valid_until_), certificate_.valid_until.c_str());
  // In two even lines of sixteen pairs, the way a server's own tools print it.
  std::string fingerprint = certificate_.sha256;
  // Sixteen pairs with a separator after each take 16 × 3 = 48 characters, so the break falls
  // before the seventeenth pair. The size check leaves an empty fingerprint alone; inserting at 48
  // in a shorter string would throw.
  if (fingerprint.size() > 48) fingerprint.insert(48, "\n");
  gtk_label_set_text(GTK_LABEL(fingerprint_), fingerprint.c_str());
  gtk_widget_set_visible(forget_, protection_ == PageProtection::user_trusted);
  if (callbacks_.changed) callbacks_.changed();
}

void SecurityIndicator::ask_to_forget() {
  // One question at a time, and just for a certificate the user trusted.
  if (dialog_ || protection_ != PageProtection::user_trusted) return;
  gtk_popover_popdown(GTK_POPOVER(popover_));
  const auto question = forget_question(host_);
  // The text goes through "%s", so a percent sign in it is not read as a format.
  dialog_ = gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.question.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog_), "%s", question.consequence.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog_), _("_Cancel"), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog_), _("_Forget"), GTK_RESPONSE_ACCEPT);
  // Enter keeps the certificate: forgetting it takes a deliberate choice.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog_), _("Forget Certificate"));
  g_signal_connect(dialog_, "response", G_CALLBACK(on_dialog_response), this);
  // Does not wait for the answer: control returns to the main loop, and the response signal brings
  // it to forget_answered.
  gtk_widget_show(dialog_);
  if (callbacks_.changed) callbacks_.changed();
}

// Closing the dialog or pressing Escape arrives here too, with a response other than ACCEPT, and
// forgets nothing.
void SecurityIndicator::forget_answered(int response) {
  // Clearing dialog_ lets ask_to_forget open a new question later; with the handler gone, this
  // dialog cannot answer twice.
  GtkWidget* dialog = std::exchange(dialog_, nullptr);
  g_signal_handlers_disconnect_by_data(dialog, this);
  // Forgotten before the question goes, so a closed question means a forgotten certificate.
  if (response == GTK_RESPONSE_ACCEPT && protection_ == PageProtection::user_trusted) {
    // A copy, because callbacks take references and a page committed while they run would
    // overwrite address_.
    const std::string address = address_;
    if (auto forgotten = callbacks_.forget(host_); !forgotten) {
      callbacks_.tell(forgotten.error());
    } else {
      // The page again: its certificate is no longer accepted, so the question comes.
      callbacks_.reload(address);
    }
  }
  gtk_widget_destroy(dialog);
  // protection_ has not changed here: after a successful forget the indicator keeps its old look
  // until the reloaded page is committed.
  if (callbacks_.changed) callbacks_.changed();
}

OrderedJson SecurityIndicator::state() const {
  GtkWidget* window = GTK_WIDGET(window_);
  // Stays JSON null when there is no certificate, so a reader can tell that from one with empty
  // fields.
  OrderedJson certificate = nullptr;
  if (!certificate_.sha256.empty())
    certificate = {{"subject", certificate_.subject},
                   {"issuer", certificate_.issuer},
                   {"valid_from", certificate_.valid_from},
                   {"valid_until", certificate_.valid_until},
                   {"sha256", certificate_.sha256}};
  g_autofree gchar* tooltip = gtk_widget_get_tooltip_text(button_);
  return {{"protection", protection_key(protection_)},
          {"name", gtk_label_get_text(GTK_LABEL(heading_))},
          {"sentence", gtk_label_get_text(GTK_LABEL(sentence_))},
          {"tooltip", tooltip ? tooltip : ""},
          {"certificate", certificate},
          {"open", static_cast<bool>(gtk_widget_get_visible(popover_))},
          {"settled", popover_settled(popover_)},
          {"button", widget_place(button_, window)},
          {"forget", widget_place(forget_, window)},
          {"asking", dialog_ != nullptr}};
}

// GLib calls plain functions, so these static handlers turn the data pointer back into the object.
void SecurityIndicator::on_forget_clicked(GtkButton*, gpointer self) { static_cast<SecurityIndicator*>(self)->ask_to_forget(); }

void SecurityIndicator::on_dialog_response(GtkDialog*, int response, gpointer self) {
  static_cast<SecurityIndicator*>(self)->forget_answered(response);
}

// Serves both the visible and the opacity notifications, so `changed` can run many times during
// one fade.
void SecurityIndicator::on_popover_visible(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<SecurityIndicator*>(data);
  if (self->callbacks_.changed) self->callbacks_.changed();
}

}  // namespace veskari::shell

/*
 * Holds back the main window's close request while work runs and asks the user what to do.
 * Accepting sets quitting_ and cancels the work; work_settled then closes the window as soon as
 * nothing runs. That close passes through on_delete again, which finds no work and lets it
 * proceed.
 */
#include "main_window/close_guard.hpp"

#include "core/translation.hpp"

namespace veskari::shell {

CloseGuard::CloseGuard(GtkWidget* window, RunningWork& work) : window_(window), work_(work) {
  delete_connection_ = SignalConnection(window, g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this));
}

CloseGuard::~CloseGuard() { close_dialog(); }

// Does nothing when no dialog is open. The handler is disconnected first, so a dialog being
// destroyed cannot call back into this object, and dialog_ is cleared before the destroy call
// runs.
void CloseGuard::close_dialog() {
  response_connection_.disconnect();
  if (dialog_) gtk_widget_destroy(std::exchange(dialog_, nullptr));
}

// Returning FALSE lets GTK go on to destroy the window; TRUE keeps it open.
gboolean CloseGuard::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<CloseGuard*>(data);
  const auto running = self->work_.running();
  if (!running) return FALSE;  // nothing to lose: close
  if (self->quitting_ || self->dialog_) return TRUE;  // already asked; the work is ending
  const bool setup = *running == "setup";
  GtkWidget* dialog = gtk_message_dialog_new(
      GTK_WINDOW(self->window_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      setup ? _("Veskari is still setting up.") : _("Veskari is still copying files into the import queue."));
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      setup ? _("If you quit now, the setup stops and what it has created so far is removed.")
            : _("If you quit now, Veskari finishes the file it is copying, then quits."));
  gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Keep working"), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), setup ? _("_Stop and quit") : _("_Quit when done"), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(dialog), _("Quit Veskari?"));
  gtk_window_set_role(GTK_WINDOW(dialog), "close-confirmation");
  self->dialog_ = dialog;
  self->response_connection_ =
      SignalConnection(dialog, g_signal_connect(dialog, "response", G_CALLBACK(on_response), self));
  // Shown without a nested loop, so the work can go on and even end while the question is open.
  gtk_widget_show_all(dialog);
  return TRUE;
}

void CloseGuard::on_response(GtkDialog*, int response, gpointer data) {
  auto* self = static_cast<CloseGuard*>(data);
  self->close_dialog();
  // Escape or the dialog's own close button gives GTK_RESPONSE_DELETE_EVENT, which counts as keep
  // working.
  if (response != GTK_RESPONSE_ACCEPT) return;
  // Set before cancelling, because work_settled ignores calls until the user has asked to quit.
  self->quitting_ = true;
  self->work_.cancel();
  // The window stays until the answer comes (work_settled); it may have come already.
  self->work_settled();
}

void CloseGuard::work_settled() {
  if (!quitting_ || work_.running()) return;
  quitting_ = false;
  gtk_window_close(GTK_WINDOW(window_));
}

}  // namespace veskari::shell

/*
 * A command's thread posts its request to the GUI thread and blocks on a Waiting object both sides
 * share; the GUI thread shows a native dialog and settles that object. The user's response, the
 * parent window's destruction and close() all meet in finish, which clears the open-dialog state
 * before it answers. Folder and file requests differ in the action they pass and in how they
 * reduce the resulting list of paths. An error means the program is closing, while a cancelled or
 * refused chooser is an empty optional.
 */
#include "app/file_choosers.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/translation.hpp"

namespace veskari::shell {

namespace fs = std::filesystem;

// Where the command's thread waits for the GUI thread's answer. The first answer counts.
struct FolderChooserHost::Waiting {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<Choice> answer;

  void settle(Choice choice) {
    {
      std::lock_guard lock(mutex);
      if (answer) return;
      answer.emplace(std::move(choice));
    }
    // Notified outside the lock, so the woken thread does not run straight into a mutex that is
    // still held.
    settled.notify_all();
  }

  Choice wait() {
    std::unique_lock lock(mutex);
    // The predicate also covers an answer that came before the wait began, when notify_all had
    // nobody to wake.
    settled.wait(lock, [this] { return answer.has_value(); });
    // The optional stays engaged after the move, so a late settle still returns early. The value
    // itself is gone: wait is good for one call.
    return std::move(*answer);
  }
};

FolderChooserHost::FolderChooserHost(GuiThread& gui, std::function<GtkWindow*()> main_window)
    : gui_(gui), main_window_(std::move(main_window)) {}

// finish checks for the GUI thread even when no chooser is open, so the host must be destroyed
// there.
FolderChooserHost::~FolderChooserHost() { close(); }

FolderChooserHost::Choice FolderChooserHost::choose(GtkFileChooserAction action, const std::string& title,
                                                    const fs::path& start) {
  // On the GUI thread this would deadlock: it would wait for work that only it can run.
  expect_worker_thread();
  auto waiting = std::make_shared<Waiting>();
  // Title and start are captured by value because the caller may wake and return while this work
  // is still finishing.
  gui_.post([this, waiting, action, title, start](bool closing) {
    if (closing) {
      waiting->settle(std::unexpected(std::string(action == GTK_FILE_CHOOSER_ACTION_OPEN
                                                      ? _("Could not open the file chooser: the program is closing.")
                                                      : _("Could not open the folder chooser: the program is closing."))));
      return;
    }
    open(waiting, action, title, start);
  });
  return waiting->wait();
}

std::expected<std::optional<fs::path>, std::string> FolderChooserHost::choose_folder(const std::string& title,
                                                                                     const fs::path& start) {
  auto chosen = choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, start);
  if (!chosen) return std::unexpected(chosen.error());
  // Three cases give "nothing chosen": an empty optional (cancelled or refused) and an accepted
  // but empty list here, and the same pair in choose_files. Otherwise the list's first path is the
  // folder.
  if (!*chosen || (*chosen)->empty()) return std::nullopt;
  return (*chosen)->front();
}

std::expected<std::optional<std::vector<fs::path>>, std::string> FolderChooserHost::choose_files(
    const std::string& title, const fs::path& start) {
  auto chosen = choose(GTK_FILE_CHOOSER_ACTION_OPEN, title, start);
  // Only the accepted but empty list needs changing; errors, cancellations and real lists already
  // have the right shape.
  if (chosen && *chosen && (*chosen)->empty()) return std::nullopt;
  return chosen;
}

void FolderChooserHost::open(std::shared_ptr<Waiting> waiting, GtkFileChooserAction action, const std::string& title,
                             const fs::path& start) {
  expect_gui_thread();
  if (dialog_) {
    waiting->settle(std::nullopt);
    return;
  }
  const bool files = action == GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWindow* parent = main_window_ ? main_window_() : nullptr;
  const char* fallback = files ? _("Choose Files") : _("Choose a Folder");
  dialog_ = adopt(gtk_file_chooser_native_new(title.empty() ? fallback : title.c_str(), parent, action,
                                              files ? C_("file chooser button", "_Open") : _("_Select"),
                                              _("_Cancel")));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_.get());
  // The result is read as file names, so only places with a local path may be offered.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, files);
  gtk_file_chooser_set_current_folder(chooser, start.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_.get()), TRUE);
  // The caller and the signals are in place before the dialog shows, so whatever ends it finds
  // someone to answer.
  waiting_ = std::move(waiting);
  response_connection_ = SignalConnection(
      dialog_.get(), g_signal_connect(dialog_.get(), "response", G_CALLBACK(on_response), this));
  if (parent)
    parent_connection_ = SignalConnection(
        parent, g_signal_connect(parent, "destroy", G_CALLBACK(on_main_window_destroyed), this));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_.get()));
}

void FolderChooserHost::on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* self = static_cast<FolderChooserHost*>(data);
  Chosen chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    // The list and its strings belong to this function: each name is copied into a path, then both
    // are freed.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* name = names; name; name = name->next) chosen->emplace_back(static_cast<const char*>(name->data));
    g_slist_free_full(names, g_free);
  }
  self->finish(std::move(chosen));
}

void FolderChooserHost::on_main_window_destroyed(GtkWidget*, gpointer data) {
  static_cast<FolderChooserHost*>(data)->finish(std::nullopt);
}

void FolderChooserHost::finish(Chosen chosen) {
  expect_gui_thread();
  // Makes finish repeatable: a second ending, such as close() after a response, finds no dialog
  // and does nothing.
  if (!dialog_) return;
  auto waiting = std::move(waiting_);
  parent_connection_.disconnect();
  if (gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(dialog_.get())))
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog_.get()));
  // The dialog may be emitting its response right now: it goes once this callback has
  // returned. A new chooser may open before then; this one no longer counts.
  gui_.post([dialog = std::move(dialog_), connection = std::move(response_connection_)](bool closing) mutable {
    // Disconnected first, so destroying the dialog cannot call back into the host. When the loop
    // is closing, only the reference is dropped.
    connection.disconnect();
    if (!closing) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
  });
  if (waiting) waiting->settle(std::move(chosen));
}

void FolderChooserHost::close() { finish(std::nullopt); }

}  // namespace veskari::shell

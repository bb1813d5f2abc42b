/*
 * Carries each download from WebKit's first question to a file under the chosen name. take() hooks
 * up the signals; the dialog's answer leads to start_writing(), which lets the data arrive in a
 * hidden file beside the target, and finish() moves that file into place or removes it. The
 * outcome is told in a note in the window or in a desktop notification, and the buttons of both
 * end in run(), which opens the file or shows it in its folder. Failures and cancellations also
 * pass through finish(), which frees the Download.
 */
#include "portal/portal_downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string>
#include <optional>
#include <vector>

#include "app/import_notifications.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"

namespace veskari::shell {
namespace {

constexpr std::string_view partial_prefix = ".veskari-download-";
constexpr const char* open_action = "open-download";
constexpr const char* show_action = "show-download-in-folder";
constexpr int file_manager_timeout_ms = 10000;
// WebKit writes into "<destination>.wkdownload" and moves it onto the destination at the end.
constexpr std::string_view webkit_intermediate_suffix = ".wkdownload";

// A pointer to a widget that turns null when the widget is finalised.
class WeakWidget {
 public:
  explicit WeakWidget(GtkWidget* widget = nullptr) { reset(widget); }
  ~WeakWidget() { reset(nullptr); }
  WeakWidget(const WeakWidget&) = delete;
  WeakWidget& operator=(const WeakWidget&) = delete;

  // GTK is given the address of widget_ itself to write null to. The old registration therefore
  // has to go before the pointer changes, and a copied WeakWidget would leave GTK writing to the
  // wrong place, which is why copying is deleted.
  void reset(GtkWidget* widget) {
    if (widget_) g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
    widget_ = widget;
    if (widget_) g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
  }
  // A widget being destroyed is not finalised yet, so the weak pointer is still set; it is treated
  // as gone all the same, so that nobody adds children to it or destroys it twice.
  GtkWidget* get() const { return widget_ && !gtk_widget_in_destruction(widget_) ? widget_ : nullptr; }

 private:
  GtkWidget* widget_ = nullptr;
};

std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // The error code keeps is_directory from throwing; a folder that cannot be looked at counts as
  // missing, and the home folder is offered instead.
  std::error_code ec;
  if (folder && std::filesystem::is_directory(folder, ec)) return folder;
  return g_get_home_dir();
}

// A new, empty file under a hidden name in `folder`, made by us alone (O_EXCL), for the data
// to arrive in. Fails with errno.
std::expected<std::filesystem::path, int> create_partial_file(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    g_autofree gchar* name = g_strdup_printf("%s%08x", std::string(partial_prefix).c_str(), g_random_int());
    const auto path = folder / name;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd) return path;
    // Only a name already taken is worth another try with a new random number. Any other error,
    // such as a folder without write permission, would just repeat, so it is returned at once.
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// An empty path means there is no file, and errors are ignored, since the file may never have been
// made or may already be gone.
void remove_quietly(const std::filesystem::path& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// Moves the complete file onto the chosen name: over an existing file only when the user
// confirmed that in the dialog, otherwise never. Fails with errno (EEXIST: a file of that
// name turned up meanwhile).
std::expected<void, int> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to,
                                         bool replace) {
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::unexpected(errno);
  }
  // The check for an existing file and the move are one step in the kernel, so a file that appears
  // at the last moment is not overwritten. Looking first and renaming afterwards would leave a
  // gap.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These two errors say that the flag or the call is not supported, which the hard link below can
  // make up for. The others, EEXIST among them, are real answers and go to the caller.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // A file system without RENAME_NOREPLACE: a hard link is just as unwilling to replace.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  ::unlink(from.c_str());
  return {};
}

std::string display_name(const std::filesystem::path& path) {
  g_autofree gchar* name = g_filename_display_name(path.c_str());
  return name;
}

// One question to the file manager or the launcher, answered after any time.
struct Request {
  // An answer can come after the PortalDownloads is gone. Its destructor drops alive_, so lock()
  // then gives null and the answer is ignored.
  std::weak_ptr<PortalDownloads*> owner;
  std::string uri;
};

}  // namespace

struct PortalDownloads::Note {
  WeakWidget bar;
  std::string uri;
  // A button's response id is its index in this list, so the order must stay that in which
  // show_note() adds the buttons.
  std::vector<DownloadAction> actions;  // by response id
  std::vector<SignalConnection> connections;

  ~Note() {
    // The connections go before the bar, so that taking the bar down cannot call back into a note
    // that is going away.
    connections.clear();
    if (GtkWidget* widget = bar.get()) gtk_widget_destroy(widget);
  }
};

// Keeps only what follows the last slash of either kind and drops leading dots, so a server can
// name neither another folder nor a hidden file. "../../.bashrc" becomes "bashrc"; "files/.."
// leaves nothing and becomes "download".
std::string safe_download_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos)
    suggested.remove_prefix(slash + 1);
  while (!suggested.empty() && suggested.front() == '.') suggested.remove_prefix(1);
  return suggested.empty() ? std::string("download") : std::string(suggested);
}

// One transfer, from take() to finish(). Its signal handlers hold its bare address, so it lives
// behind a unique_ptr in downloads_ and must not be copied or moved. At the end, a set failure is
// announced as an error, cancelled_by_user alone ends silently, and neither means the file may be
// moved into place.
struct PortalDownloads::Download {
  PortalDownloads* owner = nullptr;
  unsigned id = 0;
  GObjectPtr<WebKitDownload> download;
  std::string name;                  // the suggested name, shown until a name is chosen
  std::filesystem::path target;      // the chosen file
  // Empty before the file is made and again once it has become the target; otherwise it names
  // something that still has to be removed.
  std::filesystem::path partial;     // the hidden file the data arrives in
  bool replace_confirmed = false;    // the user agreed in the dialog to replace `target`
  bool cancelled_by_user = false;
  std::optional<std::string> failure;
  GObjectPtr<GtkFileChooserNative> chooser;
  WeakWidget parent;
  WeakWidget rows;
  WeakWidget row;
  // This pointer and the next are not weak: use them only after row.get() has returned a widget,
  // as update_row() does.
  GtkLabel* label = nullptr;        // inside row
  GtkProgressBar* bar = nullptr;    // inside row
  std::vector<SignalConnection> connections;

  ~Download() {
    connections.clear();
    // Closes a dialog still open when the transfer ends by itself, since its answer would reach a
    // freed object.
    if (chooser) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    if (GtkWidget* widget = row.get()) gtk_widget_destroy(widget);
  }

  static gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer self);
  static void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer self);
  static void on_received_data(WebKitDownload*, guint64, gpointer self);
  static void on_failed(WebKitDownload*, GError* error, gpointer self);
  static void on_finished(WebKitDownload*, gpointer self);
  static void on_cancel_clicked(GtkButton*, gpointer self);

  void ask_for_destination(const std::string& suggested);
  void start_writing(const std::filesystem::path& chosen);
  void show_row();
  void update_row();
  void fail_now(std::string why);
};

PortalDownloads::PortalDownloads(GtkApplication* application) : application_(retain(application)) {
  // The notifications' buttons, and the note's, run these with the saved file's address.
  for (const char* name : {open_action, show_action}) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(name, G_VARIANT_TYPE_STRING);
    action_connections_.emplace_back(action, g_signal_connect(action, "activate", G_CALLBACK(on_action), this));
    g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(action));
    actions_.push_back(retain(action));
  }
}

PortalDownloads::~PortalDownloads() {
  // First of all, so that an answer still on its way from the file manager or a launcher no longer
  // finds an owner.
  alive_.reset();
  action_connections_.clear();
  for (const char* name : {open_action, show_action}) g_action_map_remove_action(G_ACTION_MAP(application_.get()), name);
  note_.reset();
  for (auto& entry : downloads_) {
    // Cancelling makes WebKit report the end of the transfer. With the handlers still connected,
    // that would reach finish(), which erases from the very list this loop walks through.
    entry->connections.clear();
    webkit_download_cancel(entry->download.get());
    remove_quietly(entry->partial);
    if (!entry->partial.empty()) remove_quietly(entry->partial.string() + std::string(webkit_intermediate_suffix));
  }
}

void PortalDownloads::take(WebKitDownload* download, GtkWindow* parent, GtkBox* rows) {
  auto entry = std::make_unique<Download>();
  Download* d = entry.get();
  d->owner = this;
  // Becomes part of the notification's id, so that the messages of two downloads stay apart.
  d->id = next_id_++;
  d->download = retain(download);
  d->parent.reset(parent ? GTK_WIDGET(parent) : nullptr);
  d->rows.reset(rows ? GTK_WIDGET(rows) : nullptr);
  // Until a destination is chosen, no file exists and WebKit waits.
  d->connections.emplace_back(
      download, g_signal_connect(download, "decide-destination", G_CALLBACK(Download::on_decide_destination), d));
  d->connections.emplace_back(download,
                              g_signal_connect(download, "received-data", G_CALLBACK(Download::on_received_data), d));
  d->connections.emplace_back(download, g_signal_connect(download, "failed", G_CALLBACK(Download::on_failed), d));
  d->connections.emplace_back(download, g_signal_connect(download, "finished", G_CALLBACK(Download::on_finished), d));
  // Only the pointer moves; the Download stays at the address the handlers above were given.
  downloads_.push_back(std::move(entry));
}

gboolean PortalDownloads::Download::on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
  auto* self = static_cast<Download*>(data);
  self->ask_for_destination(safe_download_name(suggested ? suggested : ""));
  // Handled: WebKit waits for webkit_download_set_destination instead of choosing a file in
  // the download folder by itself.
  return TRUE;
}

void PortalDownloads::Download::ask_for_destination(const std::string& suggested) {
  name = suggested;
  GtkWindow* window = parent.get() ? GTK_WINDOW(parent.get()) : nullptr;
  chooser = adopt(gtk_file_chooser_native_new(_("Save Download"), window, GTK_FILE_CHOOSER_ACTION_SAVE, _("_Save"),
                                              _("_Cancel")));
  GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser.get());
  // start_writing() relies on this question: it takes an existing file that got through the dialog
  // as one the user agreed to replace.
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  gtk_file_chooser_set_local_only(file_chooser, TRUE);
  gtk_file_chooser_set_current_folder(file_chooser, download_folder().c_str());
  gtk_file_chooser_set_current_name(file_chooser, suggested.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
  connections.emplace_back(chooser.get(),
                           g_signal_connect(chooser.get(), "response", G_CALLBACK(on_chooser_response), this));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
}

void PortalDownloads::Download::on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data) {
  auto* self = static_cast<Download*>(data);
  g_autofree gchar* chosen =
      response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  gtk_native_dialog_hide(dialog);
  // Closing the dialog, its Cancel button and a choice without a local file name all end here. No
  // file has been made yet, so there is only the transfer to stop.
  if (!chosen) {
    self->cancelled_by_user = true;
    webkit_download_cancel(self->download.get());
    return;
  }
  self->start_writing(chosen);
}

void PortalDownloads::Download::start_writing(const std::filesystem::path& chosen) {
  target = chosen;
  name = display_name(chosen.filename());
  // The dialog asked before it let an existing name through; that answer is the only
  // permission to replace a file.
  struct stat existing{};
  replace_confirmed = ::lstat(chosen.c_str(), &existing) == 0;
  // Made in the target's own folder, because neither a rename nor a hard link can cross from one
  // file system to another. It also brings out a folder that cannot be written to before any data
  // arrives.
  auto made = create_partial_file(chosen.parent_path());
  if (!made) {
    fail_now(fill(_("it could not be saved in {folder}: {reason}"),
                  {{"folder", display_name(chosen.parent_path())}, {"reason", os_error_text(made.error())}}));
    return;
  }
  partial = *made;
  g_autofree gchar* uri = g_filename_to_uri(partial.c_str(), nullptr, nullptr);
  if (!uri) {
    fail_now(_("its folder cannot be named as an address"));
    return;
  }
  // The hidden file is ours (made above with O_EXCL); WebKit may write over it.
  webkit_download_set_allow_overwrite(download.get(), TRUE);
  webkit_download_set_destination(download.get(), uri);
  show_row();
}

// The reason is stored before the cancel, because on_failed() keeps the first one; the other way
// round the user would read WebKit's words about a cancelled transfer. Callers return straight
// after this, since the transfer now heads for finish(), which frees the object.
void PortalDownloads::Download::fail_now(std::string why) {
  failure = std::move(why);
  webkit_download_cancel(download.get());
}

void PortalDownloads::Download::show_row() {
  GtkWidget* box = rows.get();
  // The window may have closed while the dialog was open; the download then goes on without a row.
  if (!box) return;
  GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_margin_start(line, 12);
  gtk_widget_set_margin_end(line, 12);
  gtk_widget_set_margin_top(line, 6);
  gtk_widget_set_margin_bottom(line, 6);
  GtkWidget* text = gtk_label_new(nullptr);
  gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
  gtk_label_set_width_chars(GTK_LABEL(text), 28);
  GtkWidget* progress = gtk_progress_bar_new();
  gtk_widget_set_hexpand(progress, TRUE);
  gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
  GtkWidget* cancel = gtk_button_new_with_mnemonic(_("_Cancel download"));
  connections.emplace_back(cancel, g_signal_connect(cancel, "clicked", G_CALLBACK(on_cancel_clicked), this));
  gtk_box_pack_start(GTK_BOX(line), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(line), progress, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(line), cancel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), line, FALSE, FALSE, 0);
  label = GTK_LABEL(text);
  bar = GTK_PROGRESS_BAR(progress);
  // Set after label and bar, since update_row() takes a row as the sign that both can be used.
  row.reset(line);
  gtk_widget_show_all(line);
  // Showing the line does not show its parent, so the box is shown separately.
  gtk_widget_show(box);
  update_row();
}

void PortalDownloads::Download::update_row() {
  // Data can arrive with no row made or after the window closed, and then there is nothing to
  // draw.
  if (!row.get()) return;
  WebKitURIResponse* response = webkit_download_get_response(download.get());
  // No response and no announced length both give 0, which is read as an unknown size.
  const guint64 total = response ? webkit_uri_response_get_content_length(response) : 0;
  std::string text;
  if (total > 0) {
    const double fraction = webkit_download_get_estimated_progress(download.get());
    gtk_progress_bar_set_fraction(bar, fraction);
    // The cast cuts off instead of rounding: 0.378 shows as 37 % and 0.999 as 99 %, so 100 % does
    // not appear early.
    text = join_text(name, " — ", static_cast<int>(fraction * 100.0), " %");
  } else {
    // No size announced: the amount so far, and a bar that only says "working".
    gtk_progress_bar_pulse(bar);
    g_autofree gchar* size = g_format_size(webkit_download_get_received_data_length(download.get()));
    text = join_text(name, " — ", size);
  }
  gtk_label_set_text(label, text.c_str());
}

void PortalDownloads::Download::on_received_data(WebKitDownload*, guint64, gpointer data) {
  static_cast<Download*>(data)->update_row();
}

void PortalDownloads::Download::on_cancel_clicked(GtkButton*, gpointer data) {
  auto* self = static_cast<Download*>(data);
  // Set before the cancel, so that on_failed() can tell the user's own wish from a cancellation
  // that came from elsewhere.
  self->cancelled_by_user = true;
  webkit_download_cancel(self->download.get());
}

void PortalDownloads::Download::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* self = static_cast<Download*>(data);
  if (self->failure) return;  // our own reason came first
  // Both conditions are needed: a cancellation the user did not ask for is still recorded as a
  // failure, and so is a real error that comes just after the click on Cancel.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) &&
      self->cancelled_by_user)
    return;
  self->failure = error && error->message && *error->message ? error->message : _("the transfer failed");
}

void PortalDownloads::Download::on_finished(WebKitDownload*, gpointer data) {
  auto* self = static_cast<Download*>(data);
  self->owner->finish(self);  // frees self
}

// Settles the outcome in a fixed order: a short transfer is turned into a failure, the file is
// moved only if nothing went wrong, leftovers are removed, and then the user is told. A failed
// move sets the failure too, so it leaves by the same path as a failed transfer.
void PortalDownloads::finish(Download* d) {
  std::optional<DownloadNotice> notice;
  std::string saved_uri;
  if (!d->failure && !d->cancelled_by_user) {
    // WebKit reports a transfer the server cut short as finished; the announced length
    // tells it apart from a complete one.
    WebKitURIResponse* response = webkit_download_get_response(d->download.get());
    const guint64 announced = response ? webkit_uri_response_get_content_length(response) : 0;
    const guint64 received = webkit_download_get_received_data_length(d->download.get());
    // With 1000 bytes announced and 400 received the file is given up. Without an announced length
    // there is nothing to compare, and the transfer counts as complete.
    if (announced > 0 && received < announced) {
      g_autofree gchar* got = g_format_size(received);
      g_autofree gchar* whole = g_format_size(announced);
      d->failure = join_text("the server sent only ", got, " of ", whole);
    }
  }
  if (!d->failure && !d->cancelled_by_user) {
    if (auto moved = move_into_place(d->partial, d->target, d->replace_confirmed); moved) {
      // The hidden name no longer exists, and an empty path makes the clean-up below skip it.
      d->partial.clear();
      GtkWidget* parent = d->parent.get();
      const bool focused = parent && gtk_window_is_active(GTK_WINDOW(parent));
      notice = saved_download_notice(d->name, display_name(d->target.parent_path()), focused);
      g_autofree gchar* uri = g_filename_to_uri(d->target.c_str(), nullptr, nullptr);
      if (uri) saved_uri = uri;
      // The buttons work by the file's address, so without one they would do nothing and are left
      // out.
      if (!uri) notice->actions.clear();
    } else if (moved.error() == EEXIST) {
      d->failure = "a file of that name appeared in the folder meanwhile, and it was left as it was";
    } else {
      d->failure = "it could not be given its name: " + os_error_text(moved.error());
    }
  }
  // A download the user cancelled has no failure and so no notice: it ends without a word.
  if (d->failure) notice = failed_download_notice(d->name, *d->failure);
  // Whatever did not become the chosen file goes: nothing half-written stays behind.
  remove_quietly(d->partial);
  if (!d->partial.empty()) remove_quietly(d->partial.string() + std::string(webkit_intermediate_suffix));
  if (notice) announce(*d, *notice, saved_uri);
  // Has to stay last, because it frees d along with its row and its dialog.
  std::erase_if(downloads_, [d](const auto& entry) { return entry.get() == d; });
}

void PortalDownloads::announce(Download& d, const DownloadNotice& notice, const std::string& uri) {
  // Recorded before a button can be pressed, since run() refuses an address not in this set. A
  // failed download comes with an empty one and adds nothing.
  if (!uri.empty()) saved_.insert(uri);
  if (notice.in_window) {
    // If the window has closed since the notice was made, the message goes out as a notification
    // instead of being lost.
    if (GtkWidget* rows = d.rows.get()) {
      show_note(GTK_BOX(rows), notice, uri);
      return;
    }
  }
  std::vector<NotificationButton> buttons;
  for (const auto action : notice.actions)
    buttons.push_back({download_action_label(action, false),
                       join_text("app.", action == DownloadAction::open ? open_action : show_action), uri});
  // The file's name comes from the server: plain text, whatever the notification server renders.
  send_text_notification(G_APPLICATION(application_.get()), join_text("download-", d.id), notice.title, notice.body,
                         nullptr, std::move(buttons));
}

// -- the note above the page ---------------------------------------------------------------

void PortalDownloads::show_note(GtkBox* rows, const DownloadNotice& notice, const std::string& uri) {
  note_.reset();  // one note at a time: the newest download's
  auto note = std::make_unique<Note>();
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_INFO);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  GtkWidget* label = gtk_label_new(notice.body.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  for (const auto action : notice.actions) {
    // The first action gets response 0, the next 1 and so on. GTK's own responses, such as the
    // close button's, are negative and cannot clash with them.
    gtk_info_bar_add_button(GTK_INFO_BAR(bar), download_action_label(action, true).c_str(),
                            static_cast<int>(note->actions.size()));
    note->actions.push_back(action);
  }
  note->uri = uri;
  note->bar.reset(bar);
  note->connections.emplace_back(bar, g_signal_connect(bar, "response", G_CALLBACK(on_note_response), this));
  gtk_box_pack_end(GTK_BOX(rows), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  gtk_widget_show(GTK_WIDGET(rows));
  // In place before the callback runs, so that note_state() already describes the new note there.
  note_ = std::move(note);
  if (note_changed_) note_changed_();
}

void PortalDownloads::close_note() {
  note_.reset();
  if (note_changed_) note_changed_();
}

// Reads the message and the buttons back from the widgets, not from the Note, so it reports what
// is on screen. With no bar it gives false, an empty message and an empty list.
OrderedJson PortalDownloads::note_state() const {
  GtkWidget* bar = note_ ? note_->bar.get() : nullptr;
  OrderedJson buttons = OrderedJson::array();
  std::string message;
  if (bar) {
    // Only the list itself is freed at the end; the children still belong to the bar.
    g_autoptr(GList) labels = gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))));
    if (labels && GTK_IS_LABEL(labels->data)) message = gtk_label_get_text(GTK_LABEL(labels->data));
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_action_area(GTK_INFO_BAR(bar))));
    for (GList* item = children; item; item = item->next)
      if (GTK_IS_BUTTON(item->data)) buttons.push_back(gtk_button_get_label(GTK_BUTTON(item->data)));
  }
  return {{"shown", bar != nullptr && gtk_widget_get_visible(bar)}, {"message", message}, {"buttons", std::move(buttons)}};
}

void PortalDownloads::on_note_response(GtkInfoBar*, int response, gpointer data) {
  auto* self = static_cast<PortalDownloads*>(data);
  if (!self->note_) return;
  if (response == GTK_RESPONSE_CLOSE) {
    self->close_note();
    return;
  }
  // Turns away GTK's other negative responses before the cast, which would make them huge indexes.
  // With two actions, only 0 and 1 pass.
  if (response < 0 || static_cast<size_t>(response) >= self->note_->actions.size()) return;
  // From copies: the action may replace the note.
  const auto action = self->note_->actions[static_cast<size_t>(response)];
  const std::string uri = self->note_->uri;
  self->run(action, uri);
}

// -- open, show in folder ------------------------------------------------------------------

void PortalDownloads::on_action(GSimpleAction* action, GVariant* parameter, gpointer data) {
  auto* self = static_cast<PortalDownloads*>(data);
  const std::string_view name = g_action_get_name(G_ACTION(action));
  const std::string uri = parameter ? g_variant_get_string(parameter, nullptr) : "";
  self->run(name == open_action ? DownloadAction::open : DownloadAction::show_in_folder, uri);
}

void PortalDownloads::run(DownloadAction action, const std::string& uri) {
  // The application's actions can be called by any program of the session: they act only on
  // a file this run saved, never on an address someone else names.
  if (!saved_.contains(uri)) return;
  if (action == DownloadAction::open)
    open_file(uri);
  else
    show_in_folder(uri);
}

void PortalDownloads::open_file(const std::string& uri) {
  g_autoptr(GdkAppLaunchContext) context = gdk_display_get_app_launch_context(gdk_display_get_default());
  // The request belongs to the pending call from here on, and on_launched() takes it back and
  // frees it.
  auto request = std::make_unique<Request>(Request{alive_, uri});
  g_app_info_launch_default_for_uri_async(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, on_launched,
                                          to_user_data(std::move(request)));
}

void PortalDownloads::show_in_folder(const std::string& uri) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
  if (!bus) {
    open_folder(uri);
    return;
  }
  // The "^as" in the format reads a plain C array, which has to end with a null pointer.
  const gchar* items[] = {uri.c_str(), nullptr};
  auto request = std::make_unique<Request>(Request{alive_, uri});
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, file_manager_timeout_ms, nullptr, on_shown_in_folder,
                         to_user_data(std::move(request)));
}

void PortalDownloads::on_shown_in_folder(GObject* bus, GAsyncResult* result, gpointer data) {
  // Owned again from the first line, so that every way out of this function frees it.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // Only success ends here. An error, including no answer within the 10 seconds allowed, falls
  // through to opening the folder.
  if (reply) return;
  // No file manager that shows a file: its folder, in whatever opens folders.
  if (const auto owner = request->owner.lock()) (*owner)->open_folder(request->uri);
}

void PortalDownloads::open_folder(const std::string& uri) {
  g_autoptr(GFile) file = g_file_new_for_uri(uri.c_str());
  g_autoptr(GFile) folder = g_file_get_parent(file);
  if (!folder) return;
  g_autofree gchar* folder_uri = g_file_get_uri(folder);
  g_autoptr(GdkAppLaunchContext) context = gdk_display_get_app_launch_context(gdk_display_get_default());
  // Carries the folder's address, not the file's, so that a failure message names what could not
  // be opened.
  auto request = std::make_unique<Request>(Request{alive_, folder_uri});
  g_app_info_launch_default_for_uri_async(folder_uri, G_APP_LAUNCH_CONTEXT(context), nullptr, on_launched,
                                          to_user_data(std::move(request)));
}

void PortalDownloads::on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
  const auto owner = request->owner.lock();
  // The outcome is fetched above even when nobody is left to tell, so the call is always properly
  // finished.
  if (!owner) return;
  g_autoptr(GFile) file = g_file_new_for_uri(request->uri.c_str());
  g_autofree gchar* name = g_file_get_parse_name(file);
  (*owner)->say_failure(_("Could not open the download"),
                        fill(_("Veskari could not open {name}: {reason}"), {{"name", name}, {"reason", error->message}}));
}

void PortalDownloads::say_failure(const std::string& title, const std::string& body) {
  // One fixed id for all failures to open, while a download's own messages carry its number, as in
  // "download-3".
  send_text_notification(G_APPLICATION(application_.get()), "download-open", title, body);
}

}  // namespace veskari::shell

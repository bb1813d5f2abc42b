#pragma once
// Downloads started by pages in the portal window. Each one asks where to save with the
// desktop's save dialog (GtkFileChooserNative: the desktop portal where one runs), starting
// in the XDG download folder with the suggested name and confirming before it replaces a
// file. The data goes to a new hidden file in the chosen folder and takes the chosen name
// only once complete, so a failed or cancelled download leaves nothing behind and never
// touches an existing file. While it runs, a row above the page shows its name, percentage
// and a Cancel button. A saved file is announced with "Open" and "Show in Folder": in a note
// above the page while the window has the focus, otherwise in a desktop notification (where a
// failure is told too). "Show in Folder" asks the file manager (org.freedesktop.FileManager1
// ShowItems) to show the file, or opens its folder where no file manager answers. Only files
// saved in this run can be opened or shown, whoever asks the application's actions.
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"
#include "core/json.hpp"
#include "portal/download_notice.hpp"

namespace veskari::shell {

class PortalDownloads {
 public:
  explicit PortalDownloads(GtkApplication* application);
  // Cancels what still runs and removes its unfinished files.
  ~PortalDownloads();

  PortalDownloads(const PortalDownloads&) = delete;
  PortalDownloads& operator=(const PortalDownloads&) = delete;

  // Takes over `download` (from WebKit's download-started, on the GUI thread): the save
  // dialog is modal for `parent` and the progress row goes into `rows`. Either may be gone
  // later (the window closed); the download then goes on and still notifies.
  void take(WebKitDownload* download, GtkWindow* parent, GtkBox* rows);

  // The note above the page, for the published state: shown, message and buttons' labels.
  OrderedJson note_state() const;
  // `changed` runs whenever note_state() changed.
  void on_note_changed(std::function<void()> changed) { note_changed_ = std::move(changed); }

 private:
  struct Download;
  struct Note;
  void finish(Download* download);
  // Says `notice` of the file at `uri` (empty for a failure) where the user is.
  void announce(Download& download, const DownloadNotice& notice, const std::string& uri);
  void show_note(GtkBox* rows, const DownloadNotice& notice, const std::string& uri);
  void close_note();
  void run(DownloadAction action, const std::string& uri);
  void open_file(const std::string& uri);
  void show_in_folder(const std::string& uri);
  void open_folder(const std::string& uri);
  void say_failure(const std::string& title, const std::string& body);

  static void on_action(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_note_response(GtkInfoBar* bar, int response, gpointer self);
  static void on_shown_in_folder(GObject* bus, GAsyncResult* result, gpointer request);
  static void on_launched(GObject* source, GAsyncResult* result, gpointer request);

  GObjectPtr<GtkApplication> application_;
  std::list<std::unique_ptr<Download>> downloads_;
  unsigned next_id_ = 1;
  std::set<std::string> saved_;  // file addresses of what this run saved
  std::vector<GObjectPtr<GSimpleAction>> actions_;
  std::vector<SignalConnection> action_connections_;
  std::unique_ptr<Note> note_;
  std::function<void()> note_changed_;
  // Handed weakly to the file manager's and launcher's answers, which may come after this.
  std::shared_ptr<PortalDownloads*> alive_ = std::make_shared<PortalDownloads*>(this);
};

// The name a download may be saved under by default: the last path segment of `suggested`
// without leading dots (no hidden files planted unnoticed), or "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

}  // namespace veskari::shell

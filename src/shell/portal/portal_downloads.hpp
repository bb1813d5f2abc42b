#pragma once
// Downloads started by pages in the portal window. Each one asks where to save with the
// desktop's save dialog (GtkFileChooserNative: the desktop portal where one runs), starting
// in the XDG download folder with the suggested name and confirming before it replaces a
// file. The data goes to a new hidden file in the chosen folder and takes the chosen name
// only once complete, so a failed or cancelled download leaves nothing behind and never
// touches an existing file. While it runs, a row above the page shows its name, percentage
// and a Cancel button; when it ends a desktop notification says where the file is, or why
// it failed.
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"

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

 private:
  struct Download;
  void finish(Download* download);
  // One desktop notification per download, through the application (GNotification).
  void notify(unsigned download_id, std::string_view title, const std::string& body);

  GObjectPtr<GtkApplication> application_;
  std::list<std::unique_ptr<Download>> downloads_;
  unsigned next_id_ = 1;
};

// The name a download may be saved under by default: the last path segment of `suggested`
// without leading dots (no hidden files planted unnoticed), or "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

}  // namespace veskari::shell

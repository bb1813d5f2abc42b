#pragma once
// What the portal window says when a download ends: a desktop notification while the user is
// elsewhere, a note in the window while the window has the focus, and for a file that was
// saved, the two things to do with it: open it, or show it in its folder. Window-free.
#include <string>
#include <vector>

namespace veskari::shell {

enum class DownloadAction { open, show_in_folder };

struct DownloadNotice {
  std::string title;
  std::string body;
  std::vector<DownloadAction> actions;  // in the order shown; none for a failure
  bool in_window = false;               // a note in the window, not a desktop notification
};

// A file saved as `name` in the folder shown as `folder`.
DownloadNotice saved_download_notice(const std::string& name, const std::string& folder, bool window_focused);

// A download that did not become a file, with the reason (a clause, no full stop). `name` may
// be empty when no name was known yet. Always a desktop notification: the download's row is
// gone with it, and there is nothing to open.
DownloadNotice failed_download_notice(const std::string& name, const std::string& why);

// The button's label: "Open", "Show in Folder"; with `mnemonic`, marked for the keyboard
// ("_Open", "_Show in Folder") as a button of the window shows it.
std::string download_action_label(DownloadAction action, bool mnemonic);

}  // namespace veskari::shell

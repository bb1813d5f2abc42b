#include "portal/download_notice.hpp"

#include "core/text.hpp"

namespace veskari::shell {

DownloadNotice saved_download_notice(const std::string& name, const std::string& folder, bool window_focused) {
  return {"Download complete", join_text(name, " is saved in ", folder, "."),
          {DownloadAction::open, DownloadAction::show_in_folder}, window_focused};
}

DownloadNotice failed_download_notice(const std::string& name, const std::string& why) {
  return {"Download failed", join_text(name.empty() ? "A download" : name, " was not saved: ", why, "."), {}, false};
}

std::string download_action_label(DownloadAction action, bool mnemonic) {
  switch (action) {
    case DownloadAction::open:
      return mnemonic ? "_Open" : "Open";
    case DownloadAction::show_in_folder:
      return mnemonic ? "_Show in Folder" : "Show in Folder";
  }
  return "";
}

}  // namespace veskari::shell

/*
 * Builds the title, sentence, actions and place of a download's closing message from plain values,
 * and labels the actions; showing them is left to the caller.
 */
#include "portal/download_notice.hpp"

#include "core/translation.hpp"

namespace veskari::shell {

DownloadNotice saved_download_notice(const std::string& name, const std::string& folder, bool window_focused) {
  return {_("Download complete"), fill(_("{name} is saved in {folder}."), {{"name", name}, {"folder", folder}}),
          {DownloadAction::open, DownloadAction::show_in_folder}, window_focused};
}

DownloadNotice failed_download_notice(const std::string& name, const std::string& why) {
  // An empty name gets its own sentence, since filling the other one would begin it with a blank:
  // " was not saved: …".
  std::string sentence = name.empty() ? fill(_("A download was not saved: {reason}."), {{"reason", why}})
                                       : fill(_("{name} was not saved: {reason}."), {{"name", name}, {"reason", why}});
  return {_("Download failed"), std::move(sentence), {}, false};
}

std::string download_action_label(DownloadAction action, bool mnemonic) {
  switch (action) {
    case DownloadAction::open:
      // The "download" context lets this "Open" be translated apart from the same word elsewhere.
      return mnemonic ? _("_Open") : C_("download", "Open");
    case DownloadAction::show_in_folder:
      return mnemonic ? _("_Show in Folder") : _("Show in Folder");
  }
  return "";
}

}  // namespace veskari::shell

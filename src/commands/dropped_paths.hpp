#pragma once
// The exact paths of the files dropped on the main window, behind opaque tokens. A path on
// disk is any bytes, but the page only sees text: a name that is not UTF-8 (an old Latin-1
// photo folder, say) reaches it with U+FFFD in place of the odd bytes and could not be found
// again. So each dropped path gets a token that the drop event carries beside the readable
// path, and `stage_sink_files` takes the token back for the exact bytes. Only paths the
// desktop actually handed over get tokens, so nothing else can be smuggled in through one.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veskari {

class DroppedPaths {
 public:
  // How many paths stay redeemable; older ones are forgotten first.
  static constexpr std::size_t kept = 4096;

  // One fresh token per path, in the same order. Tokens are random and never reused.
  std::vector<std::string> remember(const std::vector<std::string>& paths);

  // The exact path behind `token`, or nothing when it is not a token this process handed out
  // (or one old enough to be forgotten).
  std::optional<std::string> exact_path(std::string_view token) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> entries_;  // token, path; oldest first
};

// The one registry of this process: drops arrive only on the main window, and the command
// that redeems them runs on a worker thread.
DroppedPaths& dropped_paths();

}  // namespace veskari

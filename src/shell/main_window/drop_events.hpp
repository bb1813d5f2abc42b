#pragma once
// File drag-and-drop over the main window, as the page sees it: what the desktop hands over
// (a text/uri-list) turned into absolute paths, and the event object delivered to the page's
// `desktopBridge.onFileDrag` handlers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskari::shell {

enum class DragEventType { Enter, Over, Drop, Leave };

struct DragPosition {
  double x = 0;
  double y = 0;
};

struct DragEvent {
  DragEventType type = DragEventType::Leave;
  std::vector<std::string> paths;        // sent with Enter and Drop, exact bytes
  std::optional<DragPosition> position;  // sent with Enter, Over and Drop
  std::vector<std::string> tokens;       // Drop only: one per path, redeemable by stage_sink_files
};

// The local paths of the `file:` URIs in a drag's URI list, in the order given. Other
// schemes and URIs that do not name a local file are left out: the page only stages files.
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

// The URIs of a text/uri-list body (RFC 2483) as the desktop sends it: comment lines and
// blank lines dropped, CR LF or LF line ends.
std::vector<std::string> uris_from_uri_list(std::string_view text);

// The event as the page's handlers receive it: {"payload":{"type":…,"paths":[…],"tokens":[…],"position":{"x":…,"y":…}}},
// with `paths` and `position` present only for the types that carry them, and `tokens` only
// on a drop that has them. Paths are text for the page: bytes that are not UTF-8 show as
// U+FFFD, which is why a drop also carries the tokens (commands/handed_over_files.hpp).
std::string drag_event_json(const DragEvent& event);

}  // namespace veskari::shell

/*
 * Holds the stateless conversions for a file drag: a text/uri-list body is split into URIs, the
 * URIs become local paths, and a DragEvent becomes the JSON text for the page.
 */
#include "main_window/drop_events.hpp"

#include <glib.h>

#include "core/json.hpp"
#include "core/text.hpp"

namespace veskari::shell {
namespace {

std::string_view type_name(DragEventType type) {
  switch (type) {
    case DragEventType::Enter: return "enter";
    case DragEventType::Over: return "over";
    case DragEventType::Drop: return "drop";
    case DragEventType::Leave: return "leave";
  }
  return "leave";
}

}  // namespace

// Rejected URIs leave no gap, so the result can be shorter than the input and positions in the two
// lists need not match.
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const auto& uri : uris) {
    // g_filename_from_uri takes only file: and undoes the percent-encoding, so a name with
    // spaces or non-ASCII letters comes out as on disk. A file on another host is not ours.
    g_autofree char* host = nullptr;
    g_autofree char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    if (!path || !g_path_is_absolute(path)) continue;
    if (host && *host && g_ascii_strcasecmp(host, "localhost") != 0 && g_ascii_strcasecmp(host, g_get_host_name()) != 0)
      continue;
    paths.emplace_back(path);
  }
  return paths;
}

std::vector<std::string> uris_from_uri_list(std::string_view text) {
  std::vector<std::string> uris;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with('#')) continue;
    uris.emplace_back(line);
  }
  return uris;
}

// A Leave carries nothing but its type, and an Over adds only the position.
std::string drag_event_json(const DragEvent& event) {
  OrderedJson payload = OrderedJson::object();
  payload["type"] = type_name(event.type);
  if (event.type == DragEventType::Enter || event.type == DragEventType::Drop) {
    std::vector<std::string> shown;
    for (const auto& path : event.paths) shown.push_back(lossy_utf8(path));
    payload["paths"] = std::move(shown);
  }
  if (event.type == DragEventType::Drop && !event.tokens.empty()) payload["tokens"] = event.tokens;
  if (event.type != DragEventType::Leave) {
    // A missing position is sent as 0, 0 rather than left out, so these types can rely on the key.
    const DragPosition position = event.position.value_or(DragPosition{});
    payload["position"] = OrderedJson{{"x", position.x}, {"y", position.y}};
  }
  return to_compact_text(OrderedJson{{"payload", std::move(payload)}});
}

}  // namespace veskari::shell

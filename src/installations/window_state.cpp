/*
 * Keeps window sizes, maximised flags and per-site zoom levels in two maps, filled from a key file
 * on construction and written back by an explicit save. The setters change memory alone, so a
 * change not followed by a save is lost at exit. Sizes and site keys pass the same checks whether
 * they come from the file or from a setter, so that what is written can be read back. The text
 * rendered from the maps doubles as the change test: a save whose text equals the last known one
 * writes nothing.
 */
#include "installations/window_state.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <glib.h>

#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/translation.hpp"
#include "installations/desktop_settings.hpp"
#include "url/url.hpp"

namespace veskari {
namespace {

using KeyFilePtr = std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)>;

KeyFilePtr new_key_file() { return KeyFilePtr(g_key_file_new(), &g_key_file_unref); }

constexpr const char* zoom_group = "zoom";
// Longer than any site key written here: an address is capped well below this.
constexpr std::size_t longest_site = 300;

// These names are part of the file format, used for both reading and writing: after renaming one,
// sizes saved under the old name are no longer found.
const char* group_of(RememberedWindow window) {
  return window == RememberedWindow::main ? "main-window" : "portal-window";
}

// Takes the wide type so that a 64-bit number from the file is tested before it is narrowed to
// int.
bool fair_side(long long side) { return side >= 1 && side <= kLongestWindowSide; }

// A key as zoom_site writes it; any other was not written here, and is left out.
bool site_key(std::string_view key) {
  if (key.size() > longest_site ||
      !std::ranges::all_of(key, [](char c) { return c > ' ' && c < 0x7f && c != '[' && c != ']' && c != '='; }))
    return false;
  std::string_view rest;
  if (key.starts_with("http://"))
    rest = key.substr(7);
  else if (key.starts_with("https://"))
    rest = key.substr(8);
  else
    return false;
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto port = rest.substr(colon + 1);
  return !port.empty() && port.size() <= 5 && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }) &&
         rest.find('/') == std::string_view::npos;
}

// A missing group, a missing key and text that is no number all arrive as a GLib error; 0 or 40000
// parses but fails the range test. Each gives nothing.
std::optional<int> read_side(GKeyFile* file, const char* group, const char* key) {
  g_autoptr(GError) error = nullptr;
  const gint64 value = g_key_file_get_int64(file, group, key, &error);
  if (error || !fair_side(value)) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::optional<std::string> zoom_site(std::string_view address) {
  const auto url = parse_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
    return std::nullopt;
  std::string host = *url->host;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const unsigned port = url->port ? *url->port : (url->scheme == "https" ? 443u : 80u);
  std::string site = url->scheme + "://" + host + ":" + std::to_string(port);
  // The same test is applied to keys read from the file, so a site that would be dropped at the
  // next start, such as one with an overlong host, is refused here already.
  if (!site_key(site)) return std::nullopt;
  return site;
}

WindowSize fitted_window_size(const WindowSize& saved, const WindowSize& initial, const WindowSize& minimum,
                              const WindowSize& screen) {
  WindowSize fitted = saved.known() ? saved : initial;
  fitted.maximized = saved.maximized;
  if (screen.width > 0) fitted.width = std::min(fitted.width, screen.width);
  if (screen.height > 0) fitted.height = std::min(fitted.height, screen.height);
  // The minimum comes after the screen limit so that it wins: a saved 1280 by 860 on a 1024 by 768
  // screen with a minimum of 1100 by 600 gives 1100 by 768.
  fitted.width = std::max(fitted.width, minimum.width);
  fitted.height = std::max(fitted.height, minimum.height);
  return fitted;
}

WindowState::WindowState(std::optional<std::filesystem::path> path) : path_(std::move(path)) {
  if (path_) {
    if (auto content = read_config_file(*path_, kWindowStateFileMaxBytes)) {
      auto file = new_key_file();
      g_autoptr(GError) error = nullptr;
      // A key file is UTF-8 text; GLib checks only some of it, so the whole is checked here.
      if (g_utf8_validate_len(content->data(), content->size(), nullptr) &&
          g_key_file_load_from_data(file.get(), content->data(), content->size(), G_KEY_FILE_NONE, &error)) {
        for (const auto window : {RememberedWindow::main, RememberedWindow::portal}) {
          const char* group = group_of(window);
          WindowSize size;
          const auto width = read_side(file.get(), group, "width");
          const auto height = read_side(file.get(), group, "height");
          // A width without a good height, or the reverse, is dropped: half a size would not count
          // as known.
          if (width && height) {
            size.width = *width;
            size.height = *height;
          }
          g_autoptr(GError) no_flag = nullptr;
          size.maximized = g_key_file_get_boolean(file.get(), group, "maximized", &no_flag) && !no_flag;
          if (size.known() || size.maximized) windows_[window] = size;
        }
        gsize count = 0;
        g_auto(GStrv) sites = g_key_file_get_keys(file.get(), zoom_group, &count, nullptr);
        for (gsize i = 0; sites && i < count; ++i) {
          g_autoptr(GError) bad = nullptr;
          const double level = g_key_file_get_double(file.get(), zoom_group, sites[i], &bad);
          // A level that is not finite must go before the clamp, which would let NaN through. A
          // level of 1 is what an absent site means, so it takes up no entry.
          if (bad || !std::isfinite(level) || !site_key(sites[i]) || level == 1.0) continue;
          // Counts accepted sites, so rejected entries before this one do not use up places.
          if (zoom_.size() == kMostZoomSites) break;
          zoom_[sites[i]] = std::clamp(level, kSmallestZoom, kLargestZoom);
        }
      }
    }
  }
  // What a later save compares with: the file as this would write what it has read.
  saved_ = text();
}

std::optional<std::filesystem::path> WindowState::default_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "veskari" / "window-state.ini";
}

WindowSize WindowState::size(RememberedWindow window) const {
  const auto found = windows_.find(window);
  return found == windows_.end() ? WindowSize{} : found->second;
}

void WindowState::set_size(RememberedWindow window, int width, int height) {
  if (!fair_side(width) || !fair_side(height)) return;
  // Creates the entry when there is none; an existing one keeps its maximised flag.
  auto& size = windows_[window];
  size.width = width;
  size.height = height;
}

void WindowState::set_maximized(RememberedWindow window, bool maximized) { windows_[window].maximized = maximized; }

double WindowState::zoom(std::string_view address) const {
  const auto site = zoom_site(address);
  if (!site) return 1.0;
  const auto found = zoom_.find(*site);
  return found == zoom_.end() ? 1.0 : found->second;
}

void WindowState::set_zoom(std::string_view address, double level) {
  const auto site = zoom_site(address);
  if (!site || !std::isfinite(level)) return;
  level = std::clamp(level, kSmallestZoom, kLargestZoom);
  if (level == 1.0) {
    zoom_.erase(*site);
    return;
  }
  // Known sites are updated before the limit is looked at, so their levels can still change when
  // the map is full.
  if (auto found = zoom_.find(*site); found != zoom_.end()) {
    found->second = level;
    return;
  }
  if (zoom_.size() < kMostZoomSites) zoom_.emplace(std::move(*site), level);
}

// Equal state must give equal text, since save compares texts. The sorted maps ensure that,
// whatever order the values were set in.
std::string WindowState::text() const {
  auto file = new_key_file();
  g_key_file_set_comment(file.get(), nullptr, nullptr,
                         " The windows' sizes and the portal window's zoom level for each site, as Veskari Desktop "
                         "last saw them.\n Deleting this file is harmless.",
                         nullptr);
  for (const auto& [window, size] : windows_) {
    const char* group = group_of(window);
    // A window can be known as maximised without a size; its sides are then left out instead of
    // being written as 0.
    if (size.known()) {
      g_key_file_set_integer(file.get(), group, "width", size.width);
      g_key_file_set_integer(file.get(), group, "height", size.height);
    }
    g_key_file_set_boolean(file.get(), group, "maximized", size.maximized);
  }
  for (const auto& [site, level] : zoom_) {
    // The number is formatted without regard to the locale: a decimal comma would not be read back
    // as the same level.
    char number[G_ASCII_DTOSTR_BUF_SIZE];
    // Four digits say every step of the zoom exactly (0.67, 1.25), with no rounding noise.
    g_ascii_formatd(number, sizeof number, "%.4g", level);
    g_key_file_set_value(file.get(), zoom_group, site.c_str(), number);
  }
  gsize length = 0;
  g_autofree gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
  return std::string(data, length);
}

std::expected<void, std::string> WindowState::save() {
  std::string content = text();
  // Tested before the path, so an unchanged state succeeds even without a configuration folder,
  // and a missing file is not created until there is something to remember.
  if (content == saved_) return {};
  if (!path_)
    return std::unexpected(
        std::string(_("There is no configuration folder, so the windows' sizes last only until Veskari closes.")));
  const auto failed = [](int error_number) {
    return fill(_("Could not save the windows' sizes and zoom levels: {error}"),
                {{"error", os_error_text(error_number)}});
  };
  if (auto made = create_folders(path_->parent_path()); !made) return std::unexpected(failed(made.error()));
  if (auto written = write_file_atomic(*path_, content); !written) return std::unexpected(failed(written.error()));
  // Updated only after the write succeeded, so that a failed save is tried again by the next call.
  saved_ = std::move(content);
  return {};
}

}  // namespace veskari

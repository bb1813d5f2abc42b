#pragma once
// What the windows remember between runs: the main window's and the portal window's size and
// whether each was maximised, and the portal window's zoom level for each site, kept in
// <config folder>/veskari/window-state.ini, a key file:
//
//   [main-window]            [portal-window]          [zoom]
//   width=1180               width=1280               https://nas.local:443=1.25
//   height=820               height=860
//   maximized=false          maximized=true
//
// Window-free: the shell reports what the user did and applies what this answers. The file is
// only a convenience, so nothing in it can stop a start: whatever cannot be read back (a
// missing, oversized or corrupt file, a FIFO or a device in its place, a value out of range)
// counts as not remembered.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veskari {

enum class RememberedWindow { main, portal };

// A window's size as GTK reports it (the size it had while neither maximised nor full screen;
// 0 by 0 when not known) and whether it was maximised.
struct WindowSize {
  int width = 0;
  int height = 0;
  bool maximized = false;

  bool known() const { return width > 0 && height > 0; }
  bool operator==(const WindowSize&) const = default;
};

// The most of the file that is read: far more than the most sites it keeps need.
inline constexpr std::size_t kWindowStateFileMaxBytes = 256 * 1024;
// A side longer than any screen: X and GDK limit a window to this.
inline constexpr int kLongestWindowSide = 32767;
// The web engine's zoom range that the portal window's steps use (30 % to 300 %).
inline constexpr double kSmallestZoom = 0.3;
inline constexpr double kLargestZoom = 3.0;
// Sites with a zoom level of their own; a further site's level lasts only until Veskari closes.
inline constexpr std::size_t kMostZoomSites = 500;

// "scheme://host:port" of an http:// or https:// address, the port always written (the
// scheme's when the address names none) and an IPv6 host without its brackets, which a key
// file's keys cannot hold; nothing for any other address.
std::optional<std::string> zoom_site(std::string_view address);

// The size a window opens with: `saved` when known, else `initial`, made no smaller than
// `minimum` and no larger than `screen` (the monitor's work area; 0 by 0 when not known),
// the minimum winning where the two disagree.
WindowSize fitted_window_size(const WindowSize& saved, const WindowSize& initial, const WindowSize& minimum,
                              const WindowSize& screen);

class WindowState {
 public:
  // Reads the file at `path` as read_config_file does (a link is followed to a regular file;
  // a FIFO is never waited on; at most kWindowStateFileMaxBytes); anything that is not a good
  // key file leaves everything unknown, a bad value only itself. Nothing is remembered across
  // runs without a path.
  explicit WindowState(std::optional<std::filesystem::path> path);

  // <config folder>/veskari/window-state.ini, or nothing without a configuration folder.
  static std::optional<std::filesystem::path> default_path();

  // What is known of `window`: its size (0 by 0 when not known) and whether it was maximised.
  WindowSize size(RememberedWindow window) const;
  // The size the window has now that it is neither maximised nor full screen; a size outside
  // 1 to kLongestWindowSide is not kept.
  void set_size(RememberedWindow window, int width, int height);
  void set_maximized(RememberedWindow window, bool maximized);

  // The zoom level for the site of `address`: 1 when none is kept or the address has no site.
  double zoom(std::string_view address) const;
  // Keeps `level`, brought within kSmallestZoom and kLargestZoom, for the site of `address`;
  // 1 forgets the site. A site beyond kMostZoomSites is not kept, and a level that is not a
  // number changes nothing.
  void set_zoom(std::string_view address, double level);

  // Writes what is known, atomically, when it differs from what the file held when read or
  // last written. Fails with a sentence for the user; what is known stays for this run.
  std::expected<void, std::string> save();

 private:
  std::string text() const;

  std::optional<std::filesystem::path> path_;
  std::map<RememberedWindow, WindowSize> windows_;
  std::map<std::string, double, std::less<>> zoom_;  // by zoom_site
  std::string saved_;  // the text the file holds, as far as this knows
};

}  // namespace veskari

#pragma once
// Working in the background: "Keep importing when the window is closed, and start at login".
// The switch is the autostart entry itself, <config folder>/autostart/<app id>.desktop, which
// starts this program with `--background` a little after login; the switch shows on when that
// entry really exists. (A sandboxed package would ask the desktop's Background portal instead.)
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veskari {

// The argument the autostart entry starts the program with: no window, watching.
inline constexpr std::string_view background_argument = "--background";
// How long after login the desktop waits before starting it (X-GNOME-Autostart-Delay).
inline constexpr int autostart_delay_seconds = 10;

// <config folder>/autostart/<app id>.desktop, or nothing without a configuration folder.
std::optional<std::filesystem::path> autostart_entry_path();

// The entry for `program`: its Exec line quoted by the desktop entry rules, with
// `--background`, the start delay, and no place in menus.
std::string autostart_entry(const std::filesystem::path& program);

// Whether the autostart entry exists as a file (a link to one counts).
bool background_mode_on();

// Writes the entry for `program` (replacing it in one step) or removes it; answers whether
// the entry exists afterwards. Fails with "Could not change the start at login: {error}" or
// "Could not change the start at login: no configuration folder was found.".
std::expected<bool, std::string> set_background_mode(bool on, const std::filesystem::path& program);

// This program's own file, as the system names it (/proc/self/exe).
std::filesystem::path this_program();

}  // namespace veskari

#include "commands/background_mode.hpp"

#include <cerrno>
#include <system_error>

#include "core/build_config.hpp"
#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/translation.hpp"
#include "installations/desktop_settings.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

// Why the start at login could not change, in the system's words for the error.
std::string failure(int error_number) {
  return fill(_("Could not change the start at login: {error}"), {{"error", os_error_text(error_number)}});
}

// An argument of an Exec line: in double quotes, with `"`, "`", "$" and "\" escaped; a
// literal "%" doubled, since the line itself reads field codes.
std::string exec_argument(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The entry's own escapes come on top of the Exec rules: each backslash written twice.
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::optional<fs::path> autostart_entry_path() {
  auto dir = config_dir();
  if (!dir) return std::nullopt;
  return *dir / "autostart" / (std::string(build::app_id) + ".desktop");
}

std::string autostart_entry(const fs::path& program) {
  return std::string("[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=") +
         build::product_name +
         "\n"
         "Comment=Keeps importing into your archive while the window is closed\n"
         "Exec=" +
         exec_argument(program.string()) + " " + std::string(background_argument) +
         "\n"
         "Icon=" +
         build::app_id +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n"
         "X-GNOME-Autostart-Delay=" +
         std::to_string(autostart_delay_seconds) + "\n";
}

bool background_mode_on() {
  auto path = autostart_entry_path();
  std::error_code error;
  return path && fs::is_regular_file(*path, error);
}

std::expected<bool, std::string> set_background_mode(bool on, const fs::path& program) {
  auto path = autostart_entry_path();
  if (!path)
    return std::unexpected(std::string(_("Could not change the start at login: no configuration folder was found.")));
  if (on) {
    if (auto made = create_folders(path->parent_path()); !made)
      return std::unexpected(failure(made.error()));
    if (auto written = write_file_atomic(*path, autostart_entry(program)); !written)
      return std::unexpected(failure(written.error()));
  } else {
    std::error_code error;
    if (!fs::remove(*path, error) && error && error.value() != ENOENT)
      return std::unexpected(failure(error.value()));
  }
  return background_mode_on();
}

fs::path this_program() {
  std::error_code error;
  auto program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : program;
}

}  // namespace veskari

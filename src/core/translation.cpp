#include "core/translation.hpp"

#include <clocale>
#include <system_error>

namespace veskari {
namespace fs = std::filesystem;

fs::path locale_dir_for(const fs::path& executable) {
  return (executable.parent_path() / ".." / "share" / "locale").lexically_normal();
}

void use_translations(const fs::path& locale_dir) {
  std::setlocale(LC_ALL, "");
  bindtextdomain(GETTEXT_PACKAGE, locale_dir.c_str());
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
  textdomain(GETTEXT_PACKAGE);
}

void use_translations() {
  std::error_code error;
  const auto executable = fs::read_symlink("/proc/self/exe", error);
  // Without its own path the program still runs, in English.
  use_translations(error ? fs::path("/nonexistent") : locale_dir_for(executable));
}

}  // namespace veskari

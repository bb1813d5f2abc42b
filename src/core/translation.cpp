/*
 * Fills named placeholders in translated sentences and binds gettext to the catalogs beside the
 * program. The filling is one pass from left to right; the binding changes the locale of the whole
 * process, with the catalog folder derived from the program's own path.
 */
#include "core/translation.hpp"

#include <algorithm>
#include <clocale>
#include <system_error>

namespace veskari {
namespace fs = std::filesystem;

namespace {

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, FillValue>> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    auto close = open + 1;
    while (close < text.size() && name_character(text[close])) ++close;
    out.append(text.substr(pos, open - pos));
    const auto name = text.substr(open + 1, close - open - 1);
    // A scan that stops at anything but "}" is no placeholder: "{a b}" stops at the space, so no
    // value is looked up.
    const auto* value = close < text.size() && text[close] == '}' && !name.empty()
                            ? std::ranges::find(values, name, &std::pair<std::string_view, FillValue>::first)
                            : values.end();
    if (value != values.end()) {
      // The value goes straight to the output and is not searched again, so braces inside it stay.
      out.append(value->second.text);
      pos = close + 1;
    } else {
      // Only the brace is consumed, so a placeholder right behind it is still found: "{{n}" with n
      // = 3 gives "{3".
      out.push_back('{');
      pos = open + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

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

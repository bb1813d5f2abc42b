/*
 * Turns POSIX locale names into what the page can use: BCP 47 tags, the path of one catalog and
 * the text of a small JavaScript module. page_locale_for gathers the choices in a PageLocale and
 * page_locale_module prints them; web_languages works from the same kind of list on its own. Both
 * list readers go in order of preference and stop at the first C locale. Names are checked against
 * ASCII letters, digits and underscore before they enter a PageLocale, because the module's
 * strings are written unescaped.
 */
#include "main_window/page_locale.hpp"

#include <algorithm>

namespace veskari::shell {
namespace {

bool is_c_locale(std::string_view name) { return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C."); }

// Spelled-out ASCII ranges, unlike isalnum, give the same answer in every process locale and for
// negative char values.
bool plain(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string page_catalog_path(std::string_view language) { return "/js/catalogs/" + std::string(language) + ".js"; }

std::string bcp47_tag(std::string_view posix_locale) {
  if (is_c_locale(posix_locale)) return "en";
  const auto end = posix_locale.find_first_of(".@");
  std::string tag(posix_locale.substr(0, end));
  // The tag is empty when nothing stands before the cut, as in "@euro".
  if (tag.empty() || !std::all_of(tag.begin(), tag.end(), [](char c) { return plain(c) || c == '_'; })) return "en";
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

PageLocale page_locale_for(std::span<const std::string> languages, std::string_view messages_locale,
                           std::string_view numbers_locale, std::string_view times_locale, bool right_to_left,
                           const std::function<bool(std::string_view)>& has_catalog) {
  PageLocale locale{.catalog = {},
                    .numbers = bcp47_tag(numbers_locale),
                    .times = bcp47_tag(times_locale),
                    .right_to_left = right_to_left};
  // Numbers and times are already set, so C messages with "de_DE" numbers still give "de-DE".
  if (is_c_locale(messages_locale)) return locale;
  for (const std::string& language : languages) {
    if (is_c_locale(language)) break;
    // Only plain names ("es", "pt_BR") can name a served file.
    if (language.empty() || !std::all_of(language.begin(), language.end(), [](char c) { return plain(c) || c == '_'; }))
      continue;
    // With "es_ES" before "es", the regional catalog is asked for first and the general one only
    // if that is not served.
    if (const auto path = page_catalog_path(language); has_catalog(path)) {
      locale.catalog = path;
      break;
    }
  }
  return locale;
}

std::string page_locale_module(const PageLocale& locale) {
  // The tags and the path are letters, digits, "-", "_", "/" and ".": nothing to escape.
  std::string module = "// Made by the program for this desktop's language.\n";
  module += locale.catalog.empty() ? "export const catalog = null;\n"
                                   : "export { default as catalog } from \"" + locale.catalog + "\";\n";
  module += "export const numbersLocale = \"" + locale.numbers + "\";\n";
  module += "export const timesLocale = \"" + locale.times + "\";\n";
  module += std::string("export const direction = \"") + (locale.right_to_left ? "rtl" : "ltr") + "\";\n";
  return module;
}

std::vector<std::string> web_languages(std::span<const std::string> languages) {
  std::vector<std::string> tags;
  for (const std::string& language : languages) {
    if (is_c_locale(language)) break;
    // GLib lists each name also with its character set and modifier: the plain forms suffice.
    if (language.find_first_of(".@") != std::string::npos) continue;
    const std::string tag = bcp47_tag(language);
    // "zh-Hans" has a hyphen, so it comes back as the fallback "en" and is dropped; a listed "en"
    // stays.
    if (tag == "en" && !language.starts_with("en")) continue;  // not a locale name at all
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  return tags;
}

}  // namespace veskari::shell

#pragma once
// What the page is told of the user's language: the module it imports as /js/locale.js,
// made by the program in place of the English file of that name (ui/js/locale.js). It names
// the catalog of the desktop's first language the program has one for, the locales Intl's
// formatters use for numbers and for dates, and the writing direction.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veskari::shell {

struct PageLocale {
  std::string catalog;  // the catalog's served path ("/js/catalogs/es.js"), or empty for English
  std::string numbers = "en";  // BCP 47 tags
  std::string times = "en";
  bool right_to_left = false;
};

// The served path of the page's catalog for `language` ("es" → "/js/catalogs/es.js").
std::string page_catalog_path(std::string_view language);

// A POSIX locale name as a BCP 47 tag: "es_ES.UTF-8" and "es_ES@euro" are "es-ES"; "C",
// "POSIX", an empty name and anything that is not letters, digits and "_" are "en".
std::string bcp47_tag(std::string_view posix_locale);

// The page's locale for the desktop's `languages` in order of preference (as GLib lists
// them: "es_ES.UTF-8", "es_ES", "es", "C"), the locale of messages (in C or POSIX the texts
// stay English, as gettext does), of numbers and of times, and the direction. `has_catalog`
// says whether a served path exists.
PageLocale page_locale_for(std::span<const std::string> languages, std::string_view messages_locale,
                           std::string_view numbers_locale, std::string_view times_locale, bool right_to_left,
                           const std::function<bool(std::string_view)>& has_catalog);

// The module's text.
std::string page_locale_module(const PageLocale& locale);

// The desktop's `languages` (as GLib lists them) as the BCP 47 tags web pages are asked in, in
// order and each once: "es_ES.UTF-8", "es_ES", "es", "C" are "es-ES", "es". Empty for a C
// desktop (the engine then asks in its own default).
std::vector<std::string> web_languages(std::span<const std::string> languages);

}  // namespace veskari::shell

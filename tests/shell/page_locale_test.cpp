// The page's locale module as the program makes it for a desktop's language settings.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "main_window/embedded_assets.hpp"
#include "main_window/page_locale.hpp"

namespace veskari::shell {
namespace {

// Follows the desktop's language settings to the text of the page's locale module. POSIX locale
// names become web language tags, the language list and the messages locale choose a catalog path,
// and the resulting PageLocale is written out as JavaScript exports. The catalog choice asks a
// predicate which paths exist, so its cases run against a small invented set, while the last test
// looks in the program's own embedded assets.
TEST(Bcp47Tag, FromPosixLocaleNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"es_ES.UTF-8", "es-ES"}, {"de_DE@euro", "de-DE"}, {"pt_BR.utf8", "pt-BR"}, {"fr", "fr"},
      {"C", "en"},          {"C.UTF-8", "en"},        {"POSIX", "en"},        {"", "en"},
      // Not a locale name: never written into the module.
      {"es\";alert(1)//", "en"}};
  for (const auto& [posix, tag] : cases) EXPECT_EQ(bcp47_tag(posix), tag) << posix;
}

struct Case {
  const char* what;
  std::vector<std::string> languages;
  // The messages locale is passed apart from the list and can overrule it: with "C" here no
  // catalog is taken, even when the list starts with "es".
  const char* messages;
  const char* catalog;
};

TEST(PageLocale, TakesTheFirstLanguageWithACatalog) {
  const std::set<std::string> served = {"/js/catalogs/es.js", "/js/catalogs/pt_BR.js"};
  // Matches whole paths, so for es_ES the set holds only the plain "es" file, while pt_BR is found
  // before "pt" is reached.
  const auto has = [&](std::string_view path) { return served.contains(std::string(path)); };
  const std::vector<Case> cases = {
      {"the locale's own language", {"es_ES.UTF-8", "es_ES", "es", "C"}, "es_ES.UTF-8", "/js/catalogs/es.js"},
      {"a region's own catalog first", {"pt_BR", "pt", "C"}, "pt_BR.UTF-8", "/js/catalogs/pt_BR.js"},
      {"a later language of the list", {"de_DE", "de", "es", "C"}, "de_DE.UTF-8", "/js/catalogs/es.js"},
      {"no catalog: English", {"de_DE", "de", "C"}, "de_DE.UTF-8", ""},
      {"C messages: English whatever the list", {"es", "C"}, "C", ""},
      {"the list's C ends the search", {"C", "es"}, "es_ES.UTF-8", ""},
      {"a name that cannot be a file", {"../es", "es/../../x", "C"}, "es_ES.UTF-8", ""},
  };
  for (const Case& c : cases) {
    // The number and time locales are the same in every row, so they must come out as de-DE and
    // fr-FR whichever catalog is chosen, even when messages are "C".
    const auto locale = page_locale_for(c.languages, c.messages, "de_DE.UTF-8", "fr_FR.UTF-8", false, has);
    EXPECT_EQ(locale.catalog, c.catalog) << c.what;
    EXPECT_EQ(locale.numbers, "de-DE") << c.what;
    EXPECT_EQ(locale.times, "fr-FR") << c.what;
  }
}

TEST(PageLocale, ModuleHasTheEnglishFilesShape) {
  const auto english = page_locale_module(PageLocale{});
  EXPECT_NE(english.find("export const catalog = null;"), std::string::npos);
  EXPECT_NE(english.find("export const direction = \"ltr\";"), std::string::npos);
  const auto spanish = page_locale_module(
      PageLocale{.catalog = "/js/catalogs/es.js", .numbers = "es-ES", .times = "es-ES", .right_to_left = true});
  EXPECT_NE(spanish.find("export { default as catalog } from \"/js/catalogs/es.js\";"), std::string::npos);
  EXPECT_NE(spanish.find("export const numbersLocale = \"es-ES\";"), std::string::npos);
  EXPECT_NE(spanish.find("export const direction = \"rtl\";"), std::string::npos);
}

TEST(WebLanguages, TheDesktopsLanguagesInOrderEachOnce) {
  using List = std::vector<std::string>;
  // es_ES.UTF-8 and es_ES give the same tag, which is kept once at its first place. "C" ends the
  // list, and a malformed name is dropped, not turned into "en" as bcp47_tag does.
  const std::vector<std::pair<List, List>> cases = {
      {{"es_ES.UTF-8", "es_ES", "es.UTF-8", "es", "C"}, {"es-ES", "es"}},
      {{"de_DE@euro", "de_DE", "de", "en_GB", "en", "C"}, {"de-DE", "de", "en-GB", "en"}},
      {{"C"}, {}},
      {{"C", "es"}, {}},
      {{"es\";x", "es", "C"}, {"es"}},
  };
  for (const auto& [languages, tags] : cases) EXPECT_EQ(web_languages(languages), tags) << testing::PrintToString(languages);
}

TEST(PageLocale, EveryTranslatedLanguageHasItsCatalogServed) {
  // The program is built with the Spanish catalog; its page module is among the served files.
  EXPECT_NE(find_served_asset(page_catalog_path("es")), nullptr);
  EXPECT_NE(find_served_asset("/js/locale.js"), nullptr);
}

}  // namespace
}  // namespace veskari::shell

// The program's catalogs as the running program finds them: the Spanish catalog compiled into
// this build tree (share/locale beside bin/), read in the real installed es_ES.UTF-8 locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "core/translation.hpp"

namespace veskari {
namespace {

// The locale a case runs in, or a skip when the system lacks it.
bool have_locale(const char* name) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  const std::string saved = before ? before : "C";
  const bool have = std::setlocale(LC_ALL, name) != nullptr;
  std::setlocale(LC_ALL, saved.c_str());
  return have;
}

struct Case {
  const char* locale;
  const char* language;  // LANGUAGE, the desktop's list of languages; null for unset
  const char* english;
  const char* shown;
};

class Translation : public testing::TestWithParam<Case> {};

TEST_P(Translation, ShowsTheCatalogsTextOrTheEnglishSource) {
  const Case& c = GetParam();
  if (!have_locale(c.locale)) GTEST_SKIP() << c.locale << " is not installed (scripts/install-deps.sh test makes it)";
  setenv("LC_ALL", c.locale, 1);
  if (c.language)
    setenv("LANGUAGE", c.language, 1);
  else
    unsetenv("LANGUAGE");
  use_translations(locale_dir_for(std::string(VESKARI_BINARY_DIR) + "/bin/veskari-desktop"));
  EXPECT_STREQ(_(c.english), c.shown);
  std::setlocale(LC_ALL, "C");
}

INSTANTIATE_TEST_SUITE_P(
    Locales, Translation,
    testing::Values(Case{"es_ES.UTF-8", nullptr, "Personal Archive", "Archivo personal"},
                    // The desktop's language list may name the language alone.
                    Case{"es_ES.UTF-8", "es", "The import monitor", "El monitor de importación"},
                    // A text no catalog has is shown as written.
                    Case{"es_ES.UTF-8", nullptr, "No such text anywhere", "No such text anywhere"},
                    // The C locale is English, whatever the language list says.
                    Case{"C", "es", "Personal Archive", "Personal Archive"}));

// A language with three plural forms, from a catalog of the test's own (Russian's rule, see
// tests/translations/three_forms.po), chosen as a desktop chooses it: LANGUAGE in a real locale.
TEST(PluralForms, FollowTheCatalogsRule) {
  if (!have_locale("es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 is not installed (scripts/install-deps.sh test makes it)";
  setenv("LC_ALL", "es_ES.UTF-8", 1);
  setenv("LANGUAGE", "ru", 1);
  use_translations(VESKARI_THREE_FORMS_DIR);
  struct PluralCase {
    unsigned long n;
    const char* shown;
  } cases[] = {{0, "0 файлов"}, {1, "1 файл"}, {2, "2 файла"}, {5, "5 файлов"}, {21, "21 файл"}, {101, "101 файл"}};
  for (const auto& c : cases)
    EXPECT_EQ(fill(g_dngettext(GETTEXT_PACKAGE, "{n} file", "{n} files", c.n), {{"n", c.n}}), c.shown) << c.n;
  // A text the catalog lacks keeps English's two forms, whatever the catalog's rule.
  EXPECT_STREQ(g_dngettext(GETTEXT_PACKAGE, "{n} folder", "{n} folders", 1), "{n} folder");
  EXPECT_STREQ(g_dngettext(GETTEXT_PACKAGE, "{n} folder", "{n} folders", 21), "{n} folders");
  unsetenv("LANGUAGE");
  std::setlocale(LC_ALL, "C");
}

// Values go where their names are, once each; what is not a known name stays as written, so a
// translation's slip shows instead of vanishing.
TEST(Fill, PutsEachValueWhereItsNameIs) {
  const std::string host = "nas.local";
  struct FillCase {
    std::string text, shown;
  } cases[] = {
      {"Could not reach {target} over SSH.", "Could not reach ana@nas.local over SSH."},
      {"{host} y {target}: {host}", "nas.local y ana@nas.local: nas.local"},
      {"{count} seconds", "30 seconds"},
      {"{missing} is kept, {} and {not a name} and {host", "{missing} is kept, {} and {not a name} and {host"},
      {"{{host}}", "{nas.local}"},
      {"no placeholder", "no placeholder"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill(c.text, {{"target", "ana@" + host}, {"host", host}, {"count", 30}}), c.shown) << c.text;
}

TEST(LocaleDir, IsBesideTheProgramsFolder) {
  EXPECT_EQ(locale_dir_for("/usr/bin/veskari-desktop"), "/usr/share/locale");
  EXPECT_EQ(locale_dir_for("/work/build/bin/veskari-desktop"), "/work/build/share/locale");
}

}  // namespace
}  // namespace veskari

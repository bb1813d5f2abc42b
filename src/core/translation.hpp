#pragma once
// The program's texts in the user's language, through gettext. Each language's catalog is
// share/locale/LANG/LC_MESSAGES/veskari-desktop.mo beside the program (bin/../share/locale, in
// the build tree as after installation), compiled from po/LANG.po; the language comes from the
// desktop's settings (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as for every other program.
//
// A text is marked where it is written, with GLib's gettext macros over this text domain:
// _("…") for a sentence, C_("context", "…") where one English word means two things,
// N_("…") for a text kept in a table and translated where it is shown, and
// g_dngettext(GETTEXT_PACKAGE, "one …", "{n} …", n) for a text with a number. The English
// text is the catalog's key: a language or a text without a translation shows exactly it.
// A sentence with a value in it is written whole, with a named placeholder, and filled after
// its translation: fill(_("Could not reach {target} over SSH."), {{"target", target}}), so the
// translator sees the sentence and may move the value (the page's fill() does the same).
#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <glib/gi18n-lib.h>

namespace veskari {

// One value for a placeholder: a text, or a whole number written in digits.
struct FillValue {
  FillValue(std::string_view given) : text(given) {}
  FillValue(const std::string& given) : text(given) {}
  FillValue(const char* given) : text(given) {}
  template <std::integral Number>
    requires(!std::same_as<Number, char> && !std::same_as<Number, bool>)
  FillValue(Number number) : text(std::to_string(number)) {}
  std::string text;
};

// `text` with each "{name}" replaced by its value. A placeholder without a value, and braces
// around anything but a name (letters, digits, "_"), stay as written.
std::string fill(std::string_view text, std::initializer_list<std::pair<std::string_view, FillValue>> values);

// The folder of the catalogs of a program at `executable`: "../share/locale" from its folder.
std::filesystem::path locale_dir_for(const std::filesystem::path& executable);

// Takes the user's locale from the environment and binds this program's text domain to
// `locale_dir`, in UTF-8 whatever the locale's own character set. Once, before any window or
// thread. A locale the system does not have leaves the program in English (the C locale).
void use_translations(const std::filesystem::path& locale_dir);

// use_translations for the running program's own catalogs (locale_dir_for /proc/self/exe).
void use_translations();

}  // namespace veskari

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
#include <filesystem>

#include <glib/gi18n-lib.h>

namespace veskari {

// The folder of the catalogs of a program at `executable`: "../share/locale" from its folder.
std::filesystem::path locale_dir_for(const std::filesystem::path& executable);

// Takes the user's locale from the environment and binds this program's text domain to
// `locale_dir`, in UTF-8 whatever the locale's own character set. Once, before any window or
// thread. A locale the system does not have leaves the program in English (the C locale).
void use_translations(const std::filesystem::path& locale_dir);

// use_translations for the running program's own catalogs (locale_dir_for /proc/self/exe).
void use_translations();

}  // namespace veskari

/*
 * Cleans text typed by the user and either returns the usable value or a sentence that names the
 * field. safe_value is the base: it trims and refuses a few characters, and the stricter checks
 * and resolve_path_value start from its result. Paths that begin with the home shorthand are
 * completed through home_dir, which asks the environment first and the user database second.
 */
#include "server_app/value_checks.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/text.hpp"
#include "core/translation.hpp"

namespace veskari {
namespace {

// Plain ranges instead of isalnum keep the answer independent of the locale and defined for
// negative char values.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Works byte by byte, so a letter such as "é" is refused: none of its UTF-8 bytes is an ASCII
// letter, a digit or in `extra`. `message` must be translated already and may contain {label}.
std::expected<std::string, std::string> whitelisted(std::string_view text, std::string_view label,
                                                    std::string_view extra, const char* message) {
  auto value = safe_value(text, label);
  if (!value) return value;
  for (char c : *value)
    if (!is_ascii_alnum(c) && extra.find(c) == std::string_view::npos)
      return std::unexpected(fill(message, {{"label", label}}));
  return value;
}

}  // namespace

std::expected<std::string, std::string> safe_value(std::string_view text, std::string_view label) {
  const auto trimmed = trim_unicode(text);
  // TRANSLATORS: {label} is the name of a field of the setup, such as "Home server user".
  if (trimmed.empty()) return std::unexpected(fill(_("{label} is required."), {{"label", label}}));
  // The length 4 is needed because the list starts with NUL; without it the view would be empty
  // and nothing would be refused. Trimming comes first, so "abc\n" passes as "abc" while "a\nb"
  // fails.
  if (trimmed.find_first_of(std::string_view("\0\n\r=", 4)) != std::string_view::npos)
    return std::unexpected(fill(_("{label} contains an unsupported character."), {{"label", label}}));
  return std::string(trimmed);
}

std::expected<std::string, std::string> safe_env_value(std::string_view text, std::string_view label) {
  return whitelisted(text, label, "_./:@%+=,~-", _("{label} can only contain letters, numbers and ./:@%+=,~-"));
}

std::expected<std::string, std::string> safe_host_value(std::string_view text, std::string_view label) {
  return whitelisted(text, label, "_.:-",
                     _("{label} can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just "
                       "the host or IP; the SSH user goes in its own field)"));
}

std::expected<std::filesystem::path, std::string> resolve_path_value(std::string_view text, std::string_view label) {
  auto value = safe_value(text, label);
  if (!value) return std::unexpected(value.error());
  if (value->size() >= 2 && value->starts_with("~/")) {
    auto home = home_dir();
    if (!home) return home;
    const auto rest = std::string_view(*value).substr(2);
    // Returns the home folder itself for "~/", since appending an empty path would leave a
    // trailing slash.
    if (rest.empty()) return *home;
    return *home / rest;
  }
  return std::filesystem::path(*value);
}

std::expected<std::filesystem::path, std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system has no fixed size, and 16384 bytes are used then. The
  // strings of `entry` live in this buffer, so the folder is copied into a path before returning.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 for an unknown user too and leaves `found` null, so both have to be
  // tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::unexpected(_("Could not find this user's home folder."));
}

std::optional<std::filesystem::path> expand_home(std::string_view text) {
  if (text != "~" && !text.starts_with("~/")) return std::filesystem::path(text);
  auto home = home_dir();
  if (!home) return std::nullopt;
  // Skips every slash after the "~", because joining an absolute path would replace the home
  // folder: "~//docs" gives docs inside the home folder. "~" and "~/" find nothing more and give
  // the folder itself.
  const auto rest = text.find_first_not_of('/', 1);
  if (rest == std::string_view::npos) return *home;
  return *home / text.substr(rest);
}

}  // namespace veskari

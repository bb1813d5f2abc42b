#pragma once
// Checks for user-typed text before it reaches a file, a command line or a remote shell.
// Each answers the cleaned value or one sentence for the user in their language, naming the
// field by `label`, the field's name as the user reads it (already translated: _("Domain")).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veskari {

// Trimmed text; "{label} is required." when blank, "{label} contains an unsupported
// character." for NUL, CR, LF or "=".
std::expected<std::string, std::string> safe_value(std::string_view text, std::string_view label);

// safe_value, then only ASCII letters, digits and _./:@%+=,~- .
std::expected<std::string, std::string> safe_env_value(std::string_view text, std::string_view label);

// safe_value, then only ASCII letters, digits and _.:- (host names and IP addresses).
std::expected<std::string, std::string> safe_host_value(std::string_view text, std::string_view label);

// safe_value, then a leading "~/" becomes the home folder; anything else is kept as typed.
std::expected<std::filesystem::path, std::string> resolve_path_value(std::string_view text, std::string_view label);

// HOME when set and not empty, else the user database; "Could not find this user's home
// folder." when neither gives one.
std::expected<std::filesystem::path, std::string> home_dir();

// "~" and "~/…" from the home folder; nothing when the home folder is unknown. Any other text
// is a path as it stands.
std::optional<std::filesystem::path> expand_home(std::string_view text);

}  // namespace veskari

#pragma once
// The two exchanges with a home server over ssh: the connection check and the setup of the
// portal's login service with one admin account.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/process.hpp"

namespace veskari {

struct AdminCredentials {
  std::string username;
  std::string password;
};

// {"username","password"} in that order.
OrderedJson to_json(const AdminCredentials& credentials);

// The home server address and user as every setup step checks them: safe_host_value /
// safe_env_value with the labels "Home server address" / "Home server user", and no leading
// "-", which ssh would read as one of its options ("Home server address can't start with -.").
std::expected<std::string, std::string> checked_server_host(std::string_view text);
std::expected<std::string, std::string> checked_server_user(std::string_view text);

// Why ssh could not connect, read from what it printed on standard error.
enum class SshCause { Unknown, UnknownHostKey, ChangedHostKey, KeyRefused, ConnectionRefused, NameNotResolved, TimedOut };
SshCause ssh_cause(std::string_view ssh_stderr);
// The sentence that names the cause (for `host`), said after the unreachable-server text;
// empty for Unknown.
std::string ssh_cause_text(SshCause cause, std::string_view host);

// Runs `ssh ... user@host true` in batch mode (no prompts). Nothing when the server answered;
// otherwise the problem for the user: "Could not run ssh: ..." or "Could not reach ...".
// With `watch`, a cancellation ends ssh (the problem is then cancelled_text).
std::optional<std::string> test_server_connection(const std::string& host, const std::string& user,
                                                  const ProcessWatch* watch = nullptr);

// The page command: checks both values, then test_server_connection; its problem is the
// failure.
std::expected<void, std::string> check_server_connection(std::string_view server_host, std::string_view server_user);

struct AdminLogin {
  std::string user;
  std::string email;
  std::string site_url;
  std::string password;  // empty: the server chooses one
};

// What the login script's standard output (exit status 0) reports: nothing when the server
// already had a login (ALREADY_CONFIGURED), the new credentials, or the failure text when it
// reported neither. `password_chosen` says the user typed the password, so the script may
// leave out its ADMIN_PASSWORD line.
std::expected<std::optional<AdminCredentials>, std::string> read_login_report(std::string_view output,
                                                                               bool password_chosen);

// Checks the login values, then sends `folder`'s scripts/setup_authelia.sh to
// `bash -s -- user email site password` on user@host and reads its report. Nothing when the
// server already had a login; the failure is one sentence (to be shown after "Could not set
// up the login: ").
std::expected<std::optional<AdminCredentials>, std::string> run_authelia_setup(const std::filesystem::path& folder,
                                                                               const std::string& host,
                                                                               const std::string& user,
                                                                               const AdminLogin& login,
                                                                               const ProcessWatch* watch = nullptr);

}  // namespace veskari

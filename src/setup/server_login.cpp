/*
 * Checks the admin login and the home server's address, runs ssh, and turns what comes back into
 * sentences for the user. test_server_connection only tries the connection, while
 * run_authelia_setup feeds the installation's setup script to ssh as input and reads the new login
 * from its output. Both pass through checked_target before a command line is built, and both look
 * at the cancel flag before they judge the result. No state is kept between calls.
 */
#include "setup/server_login.hpp"


#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "server_app/contract.hpp"
#include "server_app/run_command.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {
namespace {

// Wraps the result of an earlier check: an error passes through untouched, and only a value that
// passed is tested. ssh would take a leading dash for the start of an option.
std::expected<std::string, std::string> no_leading_dash(std::expected<std::string, std::string> value,
                                                        std::string_view label) {
  if (value && value->starts_with('-')) return std::unexpected(fill(_("{label} can't start with -."), {{"label", label}}));
  return value;
}

// next_code_point moves `pos` forward, which is what ends the loop. Ten "é" are twenty bytes in
// UTF-8 but count as ten.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

// An empty password here means the user chose none; the other fields have passed their check.
struct CheckedLogin {
  std::string user, email, site_url, password;
};

// Stops at the first field that fails, so the user sees one problem at a time. An empty password
// skips both the length rule and the value check.
std::expected<CheckedLogin, std::string> check_login(const AdminLogin& login) {
  CheckedLogin out;
  auto user = safe_env_value(login.user, _("Admin username"));
  if (!user) return std::unexpected(user.error());
  auto email = safe_env_value(login.email, _("Admin email"));
  if (!email) return std::unexpected(email.error());
  auto site = safe_env_value(login.site_url, _("Site URL"));
  if (!site) return std::unexpected(site.error());
  if (!login.password.empty()) {
    // Counted as typed: white space around it counts towards the ten characters.
    if (code_point_count(login.password) < 10)
      return std::unexpected(_("The admin password must be at least 10 characters."));
    auto password = safe_env_value(login.password, _("Admin password"));
    if (!password) return std::unexpected(password.error());
    out.password = std::move(*password);
  }
  out.user = std::move(*user);
  out.email = std::move(*email);
  out.site_url = std::move(*site);
  return out;
}

// Gives only the verdict. The checked values are dropped, and callers go on with the strings they
// passed in.
std::expected<void, std::string> checked_target(const std::string& host, const std::string& user) {
  if (auto checked = checked_server_host(host); !checked) return std::unexpected(checked.error());
  if (auto checked = checked_server_user(user); !checked) return std::unexpected(checked.error());
  return {};
}

}  // namespace

// Sorts ssh's error output by the English phrases in it, first match wins, so the command must
// have run with english_messages. Text that matches nothing gives Unknown, which adds no
// explanation.
SshCause ssh_cause(std::string_view err) {
  const auto has = [&](std::string_view part) { return err.find(part) != std::string_view::npos; };
  // The changed key first: ssh ends that report with the same last line as an unknown key.
  if (has("REMOTE HOST IDENTIFICATION HAS CHANGED") || (has("Host key for ") && has(" has changed")))
    return SshCause::ChangedHostKey;
  if (has("host key is known for") || has("Host key verification failed")) return SshCause::UnknownHostKey;
  // The bracket matters: ssh lists the login methods it tried there, as in "Permission denied
  // (publickey)". A bare "Permission denied", such as a file error, doesn't match.
  if (has("Permission denied (")) return SshCause::KeyRefused;
  if (has("Connection refused")) return SshCause::ConnectionRefused;
  if (has("Could not resolve hostname")) return SshCause::NameNotResolved;
  if (has("timed out")) return SshCause::TimedOut;
  return SshCause::Unknown;
}

// Empty for Unknown, which callers take as having nothing to add.
std::string ssh_cause_text(SshCause cause, std::string_view host) {
  switch (cause) {
    case SshCause::UnknownHostKey:
      return _("This computer doesn't know the server's host key yet, so ssh won't connect without asking: check "
               "the key's fingerprint and trust this server.");
    case SshCause::ChangedHostKey:
      return fill(_("The server's host key has changed since this computer last connected. Someone may be "
                    "intercepting the connection: don't connect until you know why. If you reinstalled the server, "
                    "remove its old key with: ssh-keygen -R {host}"),
                  {{"host", host}});
    case SshCause::KeyRefused:
      return _("The server refused this computer's SSH key.");
    case SshCause::ConnectionRefused:
      return fill(_("The server refused the connection: SSH may not be running on {host}."), {{"host", host}});
    case SshCause::NameNotResolved:
      return fill(_("The name {host} could not be found: check the address, or this computer's network."),
                  {{"host", host}});
    case SshCause::TimedOut:
      return _("The server didn't answer in time: it may be off, or on a network this computer can't reach.");
    case SshCause::Unknown:
      return {};
  }
  return {};
}

OrderedJson to_json(const AdminCredentials& credentials) {
  OrderedJson out = OrderedJson::object();
  out["username"] = credentials.username;
  out["password"] = credentials.password;
  return out;
}

std::expected<std::string, std::string> checked_server_host(std::string_view text) {
  const char* label = _("Home server address");
  return no_leading_dash(safe_host_value(text, label), label);
}

std::expected<std::string, std::string> checked_server_user(std::string_view text) {
  const char* label = _("Home server user");
  return no_leading_dash(safe_env_value(text, label), label);
}

// An empty result is success; a string is the problem to show. Without a `watch` the run can't be
// cancelled.
std::optional<std::string> test_server_connection(const std::string& host, const std::string& user,
                                                  const ProcessWatch* watch) {
  // Callers have checked both values already; checking again here keeps a value such as
  // "-oProxyCommand=..." from ever reaching ssh's command line.
  if (auto target_ok = checked_target(host, user); !target_ok) return target_ok.error();
  const std::string target = contract::ssh_target(user, host);
  // english_messages keeps the system's error texts, such as "Connection refused", in the wording
  // ssh_cause searches for.
  const ProcessSpec spec{.program = contract::ssh_program,
                         .args = contract::ssh_check(target),
                         .working_dir = {},
                         .input = {},
                         .environment = english_messages};
  auto result = watch ? run_process(spec, *watch) : run_process(spec);
  // Asked before the result is looked at: a child ended by the cancel would otherwise be reported
  // as an unreachable server.
  if (watch && watch->cancel && watch->cancel->cancelled()) return cancelled_text();
  if (!result && result.error().stage == ProcessFailure::Stage::Start)
    return fill(_("Could not run {program}: {error}"),
                {{"program", "ssh"}, {"error", os_error_text(result.error().error_number)}});
  if (!result || !result->exited_zero()) {
    std::string problem =
        fill(_("Could not reach {target} over SSH. Make sure the server is on, {host} is still its real address, "
               "and your key is authorized (from a terminal: ssh-copy-id {target}). You can finish setup anyway and "
               "fix this later -- it won't stop the install, but the portal won't be reachable until it's "
               "resolved."),
             {{"target", target}, {"host", host}});
    // There is error output to explain only if ssh ran to an exit. A run that failed after
    // starting gets the general sentence alone.
    if (result) {
      const auto cause = ssh_cause_text(ssh_cause(lossy_utf8(result->err)), host);
      if (!cause.empty()) problem += " " + cause;
    }
    return problem;
  }
  return std::nullopt;
}

std::expected<void, std::string> check_server_connection(std::string_view server_host, std::string_view server_user) {
  auto host = checked_server_host(server_host);
  if (!host) return std::unexpected(host.error());
  auto user = checked_server_user(server_user);
  if (!user) return std::unexpected(user.error());
  if (auto problem = test_server_connection(*host, *user)) return std::unexpected(std::move(*problem));
  return {};
}

// Three outcomes: no value when the server was already configured, credentials when a new login
// was reported, and an error otherwise. ALREADY_CONFIGURED anywhere in the output outranks the
// login lines.
std::expected<std::optional<AdminCredentials>, std::string> read_login_report(std::string_view output,
                                                                               bool password_chosen) {
  const std::string text = lossy_utf8(output);
  if (text.find("ALREADY_CONFIGURED") != std::string::npos) return std::nullopt;
  std::optional<std::string> name, password;
  for_each_line(text, [&](std::string_view line) {
    constexpr std::string_view user_key = "ADMIN_USER=", password_key = "ADMIN_PASSWORD=";
    // The first line with a key wins, and the key must open the line. "ADMIN_USER=ann" gives ann;
    // "ADMIN_USER=" gives an empty name that still counts as reported.
    if (!name && line.starts_with(user_key)) name = std::string(line.substr(user_key.size()));
    if (!password && line.starts_with(password_key)) password = std::string(line.substr(password_key.size()));
  });
  if (name && password) return AdminCredentials{std::move(*name), std::move(*password)};
  // Here the password field holds a phrase for display, not something to log in with.
  if (name && password_chosen) return AdminCredentials{std::move(*name), _("(the password you chose)")};
  return std::unexpected(
      _("The server didn't report a new login the way this was expecting -- check it by hand: docker logs "
        "veskari_authelia"));
}

// The login, the script and the target are all checked before ssh starts, so bad input fails
// without touching the server.
std::expected<std::optional<AdminCredentials>, std::string> run_authelia_setup(const std::filesystem::path& folder,
                                                                               const std::string& host,
                                                                               const std::string& user,
                                                                               const AdminLogin& login,
                                                                               const ProcessWatch* watch) {
  auto checked = check_login(login);
  if (!checked) return std::unexpected(checked.error());
  // Read as any file of the installation is: a regular file of a sane size, never a pipe
  // that would hold the setup.
  constexpr std::size_t script_max_bytes = 1 << 20;
  auto script = read_config_file(contract::authelia_script(folder), script_max_bytes);
  if (!script)
    return std::unexpected(fill(_("Could not read {file}: {error}"),
                                {{"file", "setup_authelia.sh"}, {"error", os_error_text(script.error())}}));
  if (!is_valid_utf8(*script))
    return std::unexpected(fill(_("Could not read {file}: the file is not valid UTF-8 text."),
                                {{"file", "setup_authelia.sh"}}));
  if (auto target_ok = checked_target(host, user); !target_ok) return std::unexpected(target_ok.error());
  const std::string target = contract::ssh_target(user, host);

  // The script travels as ssh's input and is moved out of `script`, which must not be used
  // afterwards. The login values go in the arguments.
  const ProcessSpec spec{
      .program = contract::ssh_program,
      .args = contract::ssh_login_setup(target, checked->user, checked->email, checked->site_url, checked->password),
      .working_dir = {},
      .input = std::move(*script)};
  auto result = watch ? run_process(spec, *watch) : run_process(spec);
  if (watch && watch->cancel && watch->cancel->cancelled()) return std::unexpected(cancelled_text());
  if (!result) {
    const auto& failure = result.error();
    const std::string error = os_error_text(failure.error_number);
    // The stage tells which side failed: ssh never started, the script couldn't be sent, or the
    // exchange broke off later.
    if (failure.stage == ProcessFailure::Stage::Start)
      return std::unexpected(fill(_("Could not run {program}: {error}"), {{"program", "ssh"}, {"error", error}}));
    if (failure.stage == ProcessFailure::Stage::Input)
      return std::unexpected(fill(_("Could not send the setup script over SSH: {error}"), {{"error", error}}));
    return std::unexpected(fill(_("Could not finish talking to the server: {error}"), {{"error", error}}));
  }
  // The error output is shown to the user in its own words, without ssh_cause. The general
  // sentence steps in when it is empty or only white space.
  if (!result->exited_zero()) {
    const std::string err = lossy_utf8(result->err);
    const auto trimmed = trim_unicode(err);
    if (trimmed.empty()) return std::unexpected(_("Could not set up the login on the server."));
    return std::unexpected(std::string(trimmed));
  }
  // Whether a password was chosen is judged by the same checked value that was sent, so the report
  // is read to match the command.
  return read_login_report(result->out, !checked->password.empty());
}

}  // namespace veskari

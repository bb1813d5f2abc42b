/*
 * Turns a setup request into the installation's site.env text and, in server mode, a separate file
 * of DNS credentials. Small checkers each take one raw field and return either the normalised text
 * or a message for the user. server_values gathers their results into ServerValues, compose lays
 * these out as KEY=value lines, and write_site_config runs the whole sequence, stopping at the
 * first failure. Nothing is kept between calls. The order matters: the existing configuration is
 * looked at before it could be replaced, and the credentials are checked and written only after
 * site.env.
 */
#include "setup/site_config.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "installations/desktop_settings.hpp"
#include "server_app/contract.hpp"
#include "setup/server_login.hpp"
#include "server_app/value_checks.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;

using Check = std::expected<std::string, std::string>;

// Plain ranges instead of std::isalpha: the answer does not depend on the locale, and a negative
// char (a byte of a UTF-8 sequence) is simply no letter.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An empty mode becomes "dns", the same value ServerValues starts with, so ACME_MODE is never
// written empty.
Check acme_mode(const std::string& mode) {
  // Taken exactly as sent: "DNS" or " dns" is a mistake worth pointing out.
  if (mode.empty() || mode == "dns") return "dns";
  if (mode == "http" || mode == "manual") return mode;
  return std::unexpected(_("Certificate mode must be dns, http or manual."));
}

// The limit counts bytes after trimming. An empty provider passes and is written as an empty
// DNS_PROVIDER.
Check dns_provider(std::string_view raw) {
  const std::string_view value = trim_unicode(raw);
  bool ok = value.size() <= 40;
  for (char c : value) ok = ok && ((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_');
  if (!ok) return std::unexpected(_("DNS provider must be an acme.sh hook name (lowercase letters, digits, _)."));
  return std::string(value);
}

// Returns the port in canonical decimal form: " +0443 " is trimmed, loses its plus sign, is read
// as 443 and comes back as "443". Empty input gives the default port, but a lone "+" is an error.
Check wireguard_port(std::string_view raw) {
  std::string_view value = trim_unicode(raw);
  if (value.empty()) return "51820";
  const auto fail = std::unexpected(std::string(_("The WireGuard port must be a number (1-65535).")));
  if (value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return fail;
  unsigned long port = 0;
  for (char c : value) {
    if (!is_ascii_digit(c)) return fail;
    port = port * 10 + static_cast<unsigned long>(c - '0');
    // Tested after each digit, so port is at most 65535 before the next multiplication and a long
    // run of digits cannot overflow it. For 70000 the loop gets to 7000, then 70000, and fails
    // there.
    if (port > 65535) return fail;
  }
  if (port == 0) return fail;
  return std::to_string(port);
}

// Checks the characters, not the shape: "vpn.example.org:51820" passes, and so does a host with no
// port or an empty value. An IPv6 address in square brackets is refused because of the brackets.
Check wireguard_endpoint(std::string_view raw) {
  const std::string_view value = trim_unicode(raw);
  for (char c : value)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.' && c != ':' && c != '-')
      return std::unexpected(_("The WireGuard endpoint looks invalid (host-or-ip:port)."));
  return std::string(value);
}

// KEY=value lines; blank lines and # comments are allowed in between.
bool dns_credentials_are_valid(std::string_view text) {
  bool ok = true;
  for_each_line(text, [&](std::string_view line) {
    line = trim_unicode(line);
    // The callback has no way to end the walk, so once a line has failed the remaining ones are
    // passed over here and ok stays false.
    if (!ok || line.empty() || line.front() == '#') return;
    const auto eq = line.find('=');
    // Without "=", eq is npos and name is the whole line; the npos test below then refuses it. The
    // name is not trimmed again, so "KEY =x" fails on the space. What follows the "=" is not
    // examined.
    const std::string_view name = line.substr(0, eq);
    ok = eq != std::string_view::npos && !name.empty() && (is_ascii_letter(name.front()) || name.front() == '_');
    for (char c : name) ok = ok && (is_ascii_letter(c) || is_ascii_digit(c) || c == '_');
  });
  return ok;
}

std::string local_user_name() {
  const char* user = std::getenv("USER");
  if (user == nullptr || !is_valid_utf8(user)) return "user";
  return user;
}

// The values that differ between a home-server and a local-only configuration.
struct ServerValues {
  std::string host, user, immich_url, webmail_url, domain, server_home, server_portal;
  // These defaults are what a local-only configuration gets, since server_values is not called for
  // it: WireGuard is then written as off whatever the request says.
  std::string acme_mode = "dns", dns_provider, wg_enabled = "0", wg_port = "51820", wg_endpoint;
};

// Expects host and user already checked by the caller and takes them by value, as they end up in
// the result. An empty domain is allowed and skips the host check.
std::expected<ServerValues, std::string> server_values(const SetupRequest& request, std::string host,
                                                       std::string user) {
  ServerValues v;
  if (const auto domain = trim_unicode(request.domain); !domain.empty()) {
    auto checked = safe_host_value(domain, _("Domain"));
    if (!checked) return std::unexpected(checked.error());
    v.domain = std::move(*checked);
  }
  auto mode = acme_mode(request.acme_mode);
  if (!mode) return std::unexpected(mode.error());
  auto provider = dns_provider(request.dns_provider);
  if (!provider) return std::unexpected(provider.error());
  // Port and endpoint are checked even with WireGuard off: they are written either way.
  auto port = wireguard_port(request.wg_port);
  if (!port) return std::unexpected(port.error());
  auto endpoint = wireguard_endpoint(request.wg_endpoint);
  if (!endpoint) return std::unexpected(endpoint.error());
  v.acme_mode = std::move(*mode);
  v.dns_provider = std::move(*provider);
  // assign(count, char) makes a string of exactly one character, "1" or "0".
  v.wg_enabled.assign(1, request.wg_enabled ? '1' : '0');
  v.wg_port = std::move(*port);
  v.wg_endpoint = std::move(*endpoint);
  v.immich_url = "http://" + host + ":2283";
  v.webmail_url = "http://" + host + ":8888";
  v.server_home = "/home/" + user;
  v.server_portal = "/home/" + user + "/veskari-private/www/portal";
  v.host = std::move(host);
  v.user = std::move(user);
  return v;
}

std::string compose(const ServerValues& v, bool local_only, const std::string& site_url, const std::string& home,
                    const std::string& local_user, const fs::path& folder, const fs::path& archive) {
  std::string out = "# Created by Veskari Desktop. You can update these values later in Settings.\n";
  // Values go in as they are, with no quoting or escaping, so a line break inside one would start
  // a new entry.
  const auto line = [&out](std::string_view key, std::string_view value) {
    out.append(key).append("=").append(value).append("\n");
  };
  // Every key is written in both modes, with nothing after the "=" when there is no value; in
  // local-only mode that is the case for SERVER_HOST and the other server fields.
  line("LOCAL_MODE", local_only ? "1" : "0");
  line("SERVER_HOST", v.host);
  line("SERVER_USER", v.user);
  line("IMMICH_URL", v.immich_url);
  line("IMMICH_KEY", "");
  line("WEBMAIL_URL", v.webmail_url);
  line("DOMAIN", v.domain);
  line("EMAIL", "");
  line("MAIL_DOMAIN", "");
  line("MAIL_FROM", "");
  line("MAIL_SIGNATURE", "Veskari");
  line("SITE_URL", site_url);
  line("WEBMAIL_PUBLIC_URL", "");
  line("MAC_API_URL", "http://127.0.0.1:8055");
  line("MAC_DAEMON_URL", "http://127.0.0.1:8765");
  line("MAC_DAEMON_TOKEN", "");
  line("SMTP_HOST", "127.0.0.1");
  line("SMTP_PORT", "1025");
  line("SMTP_USER", "");
  // Only the path of the password file is stored here, not the password.
  line("SMTP_PASS_FILE", home + "/.config/mbsync/proton.pass");
  line("LOCAL_USER", local_user);
  line("MAC_HOME", home);
  line("VESKARI_HOME", folder.native());
  line("ARCHIVE_ROOT", archive.native());
  line("IMMICH_BACKUP_DIR", home + "/Immich_Backup");
  line("MAIL_LOCAL_DIR", home + "/Correo");
  line("SERVER_HOME", v.server_home);
  line("SERVER_PORTAL", v.server_portal);
  line("ACME_MODE", v.acme_mode);
  line("DNS_PROVIDER", v.dns_provider);
  line("WG_ENABLED", v.wg_enabled);
  line("WG_PORT", v.wg_port);
  line("WG_ENDPOINT", v.wg_endpoint);
  line("WG_SUBNET", "10.8.0.0/24");
  return out;
}

// Both files hold secrets: created 0600 from the first byte and swapped in whole.
constexpr mode_t owner_only = 0600;

// `failure` is the sentence, with "{error}" where the OS error goes.
std::expected<void, std::string> protect(const fs::path& path, const char* failure) {
  // errno is read right after the failed chmod, before another call can change it.
  if (::chmod(path.c_str(), owner_only) != 0) return std::unexpected(fill(failure, {{"error", os_error_text(errno)}}));
  return {};
}

std::expected<void, std::string> write_dns_credentials(const fs::path& folder, std::string_view credentials) {
  // Checked before the folder is made, so a bad line leaves any earlier credentials file as it
  // was.
  if (!dns_credentials_are_valid(credentials)) return std::unexpected(_("DNS credentials must be KEY=value lines."));
  const fs::path file = contract::dns_env(folder);
  if (auto made = create_folders(file.parent_path()); !made)
    return std::unexpected(fill(_("Could not create the secrets folder: {error}"), {{"error", os_error_text(made.error())}}));
  // The caller passes trimmed text, so the newline added here is the one that ends the last line.
  if (auto written = write_file_atomic(file, std::string(credentials) + "\n", owner_only); !written)
    return std::unexpected(
        fill(_("Could not save the DNS credentials: {error}"), {{"error", os_error_text(written.error())}}));
  return protect(file, _("Could not protect the DNS credentials: {error}"));
}

}  // namespace

std::expected<void, std::string> write_site_config(const fs::path& folder, const SetupRequest& request,
                                                   const std::string& site_url) {
  std::string host, user;
  // Local-only mode skips these checks, and host and user stay empty.
  if (!request.local_only) {
    auto checked_host = checked_server_host(request.server_host);
    if (!checked_host) return std::unexpected(checked_host.error());
    auto checked_user = checked_server_user(request.server_user);
    if (!checked_user) return std::unexpected(checked_user.error());
    host = std::move(*checked_host);
    user = std::move(*checked_user);
  }
  if (auto archive = safe_value(request.archive_root, _("Archive folder")); !archive)
    return std::unexpected(archive.error());
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  const std::string local_user = local_user_name();

  const fs::path site_env = contract::site_env(folder);
  // Has to come before the write below, which would replace the existing file.
  if (url_from_file(site_env))
    return std::unexpected(
        _("This folder already has a Veskari configuration. Pick it from the list above instead of setting it up "
          "again, or choose a different, empty folder."));
  if (auto made = create_folders(site_env.parent_path()); !made)
    return std::unexpected(
        fill(_("Could not create the instance configuration: {error}"), {{"error", os_error_text(made.error())}}));

  // The raw text was checked earlier, before any folder was made; this resolved path is the one
  // written as ARCHIVE_ROOT.
  auto archive = resolve_path_value(request.archive_root, _("Archive folder"));
  if (!archive) return std::unexpected(archive.error());

  ServerValues values;
  if (!request.local_only) {
    // host and user are moved away here; from now on they are read from values. A failure leaves
    // the configuration folder behind, but no new site.env.
    auto checked = server_values(request, std::move(host), std::move(user));
    if (!checked) return std::unexpected(checked.error());
    values = std::move(*checked);
  }

  const std::string content =
      compose(values, request.local_only, site_url, home->native(), local_user, folder, *archive);
  if (auto written = write_file_atomic(site_env, content, owner_only); !written)
    return std::unexpected(fill(_("Could not save the setup: {error}"), {{"error", os_error_text(written.error())}}));

  // The credentials come after the configuration: a bad line fails the call with site.env
  // (and its SITE_URL) already in place.
  if (const auto credentials = trim_unicode(request.dns_env); !request.local_only && !credentials.empty()) {
    if (auto saved = write_dns_credentials(folder, credentials); !saved) return saved;
  }
  return protect(site_env, _("Could not protect the setup: {error}"));
}

}  // namespace veskari

#pragma once
// The server application as this program sees it: the layout of an installation folder and
// the programs run in it, with their argument lists. No other file spells these.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veskari::contract {

namespace fs = std::filesystem;

// Layout of an installation folder F.
inline fs::path cli_tool(const fs::path& f) { return f / "bin/veskari"; }
inline fs::path scripts_dir(const fs::path& f) { return f / "scripts"; }
inline fs::path database(const fs::path& f) { return f / "local/db/veskari.sqlite"; }
inline fs::path venv_dir(const fs::path& f) { return f / ".venv"; }
inline fs::path venv_python(const fs::path& f) { return f / ".venv/bin/python3"; }
inline fs::path requirements(const fs::path& f) { return f / "requirements.txt"; }
inline fs::path private_structure_script(const fs::path& f) {
  return f / "veskari-private-sample/setup_private_structure.sh";
}
inline fs::path db_seed_script(const fs::path& f) { return f / "scripts/db_seed.py"; }
inline fs::path modules_script(const fs::path& f) { return f / "scripts/modules.py"; }
inline fs::path sink_script_path(const fs::path& f) { return f / "scripts/sink.py"; }
inline fs::path authelia_script(const fs::path& f) { return f / "scripts/setup_authelia.sh"; }
inline fs::path app_store(const fs::path& f) { return f / "apps/store"; }
inline constexpr const char* app_manifest = "manifest.json";
inline fs::path site_env(const fs::path& f) { return f / "config/site.env"; }
inline fs::path dns_env(const fs::path& f) { return f / "secrets/dns_env"; }
inline fs::path state_dir(const fs::path& f) { return f / "local/state"; }
inline fs::path sink_worker_log(const fs::path& f) { return f / "local/state/sink-worker.log"; }
inline fs::path site_dir(const fs::path& f) { return f / "build/site"; }
inline fs::path journey_index(const fs::path& f) { return f / "build/site/journey/index.html"; }
inline fs::path catalog_api(const fs::path& f) { return f / "catalog/api"; }
inline fs::path shared_apps(const fs::path& f) { return f / "apps/shared"; }
inline fs::path brand_assets(const fs::path& f) { return f / "docs/assets/brand"; }
// In the home folder H.
inline fs::path private_root(const fs::path& home) { return home / "veskari-private"; }

// A path as a command-line argument or program: a relative path that begins with "-" gets
// "./" in front, so no program ever reads a folder name the user typed as one of its options.
inline std::string as_argument(const fs::path& path) {
  const std::string& text = path.native();
  if (!text.empty() && text.front() == '-') return "./" + text;
  return text;
}

// Outside programs, looked up on PATH.
inline constexpr const char* git_program = "git";
inline constexpr const char* python_program = "python3";
inline constexpr const char* bash_program = "bash";
inline constexpr const char* ssh_program = "ssh";
inline constexpr const char* ssh_keyscan_program = "ssh-keyscan";
inline constexpr const char* ssh_keygen_program = "ssh-keygen";

// Argument lists (after the program). Path arguments go through as_argument.
inline std::vector<std::string> git_clone(const std::string& repository, const fs::path& f) {
  return {"clone", "--", repository, as_argument(f)};
}
inline std::vector<std::string> create_venv(const fs::path& f) { return {"-m", "venv", as_argument(venv_dir(f))}; }
inline std::vector<std::string> pip_install(const fs::path& f) {
  return {"-m", "pip", "install", "-q", "-r", as_argument(requirements(f))};
}
inline std::vector<std::string> setup_private_structure(const fs::path& f, const fs::path& home) {
  return {as_argument(private_structure_script(f)), as_argument(private_root(home))};
}
inline std::vector<std::string> db_seed(const fs::path& f) { return {as_argument(db_seed_script(f)), "--init"}; }
inline std::vector<std::string> build_site() { return {"build"}; }
inline std::vector<std::string> install_module(const fs::path& f, const std::string& slug) {
  return {as_argument(modules_script(f)), "install", slug};
}

// On the home server, over ssh. ssh hands the remote command to the user's shell as one
// line, so every value after "bash -s --" arrives single-quoted: an empty password stays an
// argument and a leading "~" is not expanded.
inline std::string remote_shell_quote(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += '\'';
  return quoted;
}
inline std::string ssh_target(const std::string& user, const std::string& host) { return user + "@" + host; }
inline std::vector<std::string> ssh_check(const std::string& target) {
  return {"-o", "BatchMode=yes", "-o", "ConnectTimeout=5", target, "true"};
}
// The host keys a server offers, strongest kind first; and the lines of a known-hosts file
// that name a host (hashed lines too), and a key's fingerprint (the key line on standard
// input).
inline std::vector<std::string> ssh_keyscan(const std::string& host) {
  return {"-T", "5", "-t", "ed25519,ecdsa,rsa", "--", host};
}
inline std::vector<std::string> ssh_known_host_lines(const std::string& host, const fs::path& known_hosts) {
  return {"-F", host, "-f", known_hosts.string()};
}
inline std::vector<std::string> ssh_fingerprint() { return {"-l", "-E", "sha256", "-f", "-"}; }
// In the home folder H: where ssh keeps the keys of the servers it trusts.
inline fs::path known_hosts(const fs::path& home) { return home / ".ssh/known_hosts"; }

// The script itself goes to the remote bash on standard input.
inline std::vector<std::string> ssh_login_setup(const std::string& target, const std::string& admin_user,
                                                const std::string& admin_email, const std::string& site_url,
                                                const std::string& admin_password) {
  return {"-o",
          "BatchMode=yes",
          "-o",
          "ConnectTimeout=10",
          target,
          "bash",
          "-s",
          "--",
          remote_shell_quote(admin_user),
          remote_shell_quote(admin_email),
          remote_shell_quote(site_url),
          remote_shell_quote(admin_password)};
}

// The Sink script runs as: <python> <script> <subcommand> --json, in F.
inline std::vector<std::string> sink_command(const fs::path& script, const std::string& subcommand) {
  return {script.string(), subcommand, "--json"};
}
// Its subcommands.
inline constexpr const char* sink_ensure = "ensure";
inline constexpr const char* sink_status_report = "status";
inline constexpr const char* sink_process = "process";
// A staged copy that cannot be written as an unnamed temporary file is written under this
// prefix inside the Sink and renamed once complete; the Sink script leaves such names alone.
// The leftover rule: a regular file directly in the Sink whose name starts with the prefix and
// that was last written before the running desktop process started belongs to a copy that a
// crash or a kill cut short, and the desktop removes it before it stages anything. Nothing
// else under the prefix (folders, links, files written since the start) is touched.
// The prefix rule: no user's file is ever stored under the prefix, where it would be left
// alone by the import and removed as a leftover after a restart. A file whose own name starts
// with the prefix is stored under its name with the prefix taken off (as often as it repeats;
// "import" when nothing is left), and that name then follows the usual free-name rule:
// ".veskari-incoming-holiday.jpg" is stored as "holiday.jpg", or "holiday-2.jpg" when that is
// taken.
inline constexpr const char* sink_incoming_prefix = ".veskari-incoming-";

}  // namespace veskari::contract

/*
 * Settles which SSH host key belongs to a server by running ssh-keyscan and ssh-keygen as child
 * programs and reading their text output. Both public calls begin alike: check the host, find the
 * home folder, ask the known-hosts file, and scan only a host it doesn't name. The scan is reduced
 * to one key, whose fingerprint ssh-keygen computes. Nothing is remembered between showing a key
 * and adding it, so the second call scans again and relies on the fingerprint handed back to it.
 */
#include "setup/host_keys.hpp"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "server_app/contract.hpp"
#include "server_app/value_checks.hpp"
#include "setup/server_login.hpp"

namespace veskari {

namespace fs = std::filesystem;

namespace {

struct OfferedKey {
  std::string type;
  std::string blob;  // base64, as the server sent it
};

// Kinds in the order ssh itself prefers them.
int rank(std::string_view type) {
  if (type == "ssh-ed25519") return 0;
  if (type.starts_with("ecdsa-sha2-")) return 1;
  if (type == "ssh-rsa") return 2;
  // Other kinds still get a rank, so a server offering nothing better isn't reported as having no
  // key.
  return 3;
}

// The scan's exit status isn't consulted: the lines it printed decide, and having no usable line
// among them is the error.
std::expected<OfferedKey, std::string> offered_key(const std::string& host) {
  auto scanned = run_process(ProcessSpec{
      .program = contract::ssh_keyscan_program, .args = contract::ssh_keyscan(host), .working_dir = {}, .input = {}});
  if (!scanned) return std::unexpected("Could not run ssh-keyscan: " + os_error_text(scanned.error().error_number));
  std::optional<OfferedKey> best;
  for_each_line(lossy_utf8(scanned->out), [&](std::string_view line) {
    if (line.empty() || line.starts_with('#')) return;
    // "host type key": the host column is the scanner's spelling; the file gets the user's.
    const auto first = line.find(' ');
    if (first == std::string_view::npos) return;
    const auto rest = line.substr(first + 1);
    const auto second = rest.find(' ');
    if (second == std::string_view::npos) return;
    // For "h ssh-ed25519 AAAA", rest is "ssh-ed25519 AAAA" and second is 11, which gives that type
    // and the blob "AAAA".
    OfferedKey key{std::string(rest.substr(0, second)), std::string(trim_unicode(rest.substr(second + 1)))};
    // A blob with a space in it would put extra columns into the known-hosts line built from it,
    // so such a line is passed over.
    if (key.blob.empty() || key.blob.find(' ') != std::string::npos) return;
    // Strictly lower, so the first of two equally ranked keys stays; ssh-rsa (2) followed by
    // ssh-ed25519 (0) ends with the latter.
    if (!best || rank(key.type) < rank(best->type)) best = std::move(key);
  });
  if (!best) return std::unexpected("The server at " + host + " didn't show a host key.");
  return *best;
}

// The key goes in as one public-key line of input, so no temporary file has to be written for it.
std::expected<std::string, std::string> fingerprint_of(const OfferedKey& key) {
  auto listed = run_process(ProcessSpec{.program = contract::ssh_keygen_program,
                                        .args = contract::ssh_fingerprint(),
                                        .working_dir = {},
                                        .input = key.type + " " + key.blob + "\n"});
  if (!listed) return std::unexpected("Could not run ssh-keygen: " + os_error_text(listed.error().error_number));
  // "256 SHA256:… comment (ED25519)"
  const std::string out = lossy_utf8(listed->out);
  const auto start = out.find("SHA256:");
  if (!listed->exited_zero() || start == std::string::npos)
    return std::unexpected(std::string("The server's host key could not be read."));
  const auto end = out.find_first_of(" \n", start);
  // With "256 SHA256:abc x (ED25519)" start is 4 and end is 14, so the result is "SHA256:abc",
  // prefix included.
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Whether the known-hosts file names `host`, hashed or not.
std::expected<bool, std::string> host_on_file(const std::string& host, const fs::path& file) {
  std::error_code ec;
  // No file means no host is named yet, which is an ordinary answer and not an error.
  if (!fs::exists(file, ec)) return false;
  auto found = run_process(ProcessSpec{.program = contract::ssh_keygen_program,
                                       .args = contract::ssh_known_host_lines(host, file),
                                       .working_dir = {},
                                       .input = {}});
  if (!found) return std::unexpected("Could not run ssh-keygen: " + os_error_text(found.error().error_number));
  // A non-zero exit counts as "not named"; only a failure to run the program is passed on as an
  // error.
  return found->exited_zero() && !trim_unicode(found->out).empty();
}

}  // namespace

OrderedJson to_json(const ServerHostKey& key) {
  OrderedJson out = OrderedJson::object();
  out["known"] = key.known;
  out["keyType"] = key.key_type;
  out["fingerprint"] = key.fingerprint;
  return out;
}

std::expected<ServerHostKey, std::string> server_host_key(std::string_view server_host) {
  auto host = checked_server_host(server_host);
  if (!host) return std::unexpected(host.error());
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  auto on_file = host_on_file(*host, contract::known_hosts(*home));
  if (!on_file) return std::unexpected(on_file.error());
  // A host on file is answered without a scan, so the server need not be reachable for this.
  if (*on_file) return ServerHostKey{.known = true, .key_type = {}, .fingerprint = {}};
  auto key = offered_key(*host);
  if (!key) return std::unexpected(key.error());
  auto fingerprint = fingerprint_of(*key);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return ServerHostKey{.known = false, .key_type = key->type, .fingerprint = *fingerprint};
}

// The key written is the same object whose fingerprint was compared. Scanning again between the
// comparison and the write would break that tie, since the server could then offer another key.
std::expected<void, std::string> trust_server_host_key(std::string_view server_host, std::string_view fingerprint) {
  auto host = checked_server_host(server_host);
  if (!host) return std::unexpected(host.error());
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  const fs::path file = contract::known_hosts(*home);
  auto on_file = host_on_file(*host, file);
  if (!on_file) return std::unexpected(on_file.error());
  if (*on_file)
    return std::unexpected("This computer already has a host key for " + *host +
                           "; it is not replaced from here. If the server was reinstalled, remove the old key "
                           "with: ssh-keygen -R " + *host);
  auto key = offered_key(*host);
  if (!key) return std::unexpected(key.error());
  auto offered = fingerprint_of(*key);
  if (!offered) return std::unexpected(offered.error());
  if (*offered != fingerprint)
    return std::unexpected("The server's host key is not the one you were shown (it is now " + *offered +
                           "). Check it again before trusting it.");

  // ssh wants its folder private; the home folder above it normally exists already.
  (void)create_folders(file.parent_path().parent_path());
  // The mode is given at creation, so the folder is private from its first moment; one that
  // already exists is accepted with the mode it has.
  if (::mkdir(file.parent_path().c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("Could not add the server's key to " + file.string() + ": " + os_error_text(errno));
  std::string content;
  // A missing file starts from empty content. Any other read error has to stop here, because the
  // write below replaces the whole file and would lose the keys in it.
  if (auto existing = read_whole_file(file)) {
    content = std::move(*existing);
  } else if (existing.error() != ENOENT) {
    return std::unexpected("Could not read " + file.string() + ": " + os_error_text(existing.error()));
  }
  // Without this, a last line lacking its newline would run together with the new entry, spoiling
  // both.
  if (!content.empty() && content.back() != '\n') content += '\n';
  content += *host + " " + key->type + " " + key->blob + "\n";
  if (auto written = write_file_atomic(file, content, 0600); !written)
    return std::unexpected("Could not add the server's key to " + file.string() + ": " +
                           os_error_text(written.error()));
  return {};
}

}  // namespace veskari

/*
 * Finds out whether this computer already knows a server's SSH key, shows the key's fingerprint if
 * not, and adds the key once the user accepts it. server_host_key reads the known-hosts file,
 * searches it with ssh-keygen, and only for an unknown host scans the server.
 * trust_server_host_key takes the fingerprint shown to the user, repeats those steps and writes
 * only if the server still offers the same key. Nothing is remembered between the two calls except
 * the fingerprint that the caller hands back.
 */
#include "setup/host_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "core/fd.hpp"

#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "server_app/contract.hpp"
#include "server_app/run_command.hpp"
#include "server_app/value_checks.hpp"
#include "setup/server_login.hpp"

namespace veskari {

namespace fs = std::filesystem;

namespace {

// One key from a scan, without the host column. The two fields joined by a space form the public
// key line that ssh-keygen reads and that the known-hosts entry ends with.
struct OfferedKey {
  std::string type;
  std::string blob;  // base64, as the server sent it
};

// Kinds in the order ssh itself prefers them.
int rank(std::string_view type) {
  // A lower number is preferred. "ecdsa-sha2-nistp256" ranks 1 through its prefix, and a type not
  // named here ranks 3, so it is taken only when nothing better was offered.
  if (type == "ssh-ed25519") return 0;
  if (type.starts_with("ecdsa-sha2-")) return 1;
  if (type == "ssh-rsa") return 2;
  return 3;
}

// ssh-keyscan waits at most 5 s for the server (its -T) and ssh-keygen only reads what it is
// given: either still running after this has hung, and must not hold the serial queue.
constexpr std::chrono::seconds ssh_tool_time_limit{30};

// A timeout has no useful errno, so it gets its own sentence; the other stages are worded from
// error_number.
std::string failed_run_text(const char* program, const ProcessFailure& failure) {
  if (failure.stage == ProcessFailure::Stage::TimedOut) return time_limit_text(program, ssh_tool_time_limit);
  return fill(_("Could not run {program}: {error}"),
              {{"program", program}, {"error", os_error_text(failure.error_number)}});
}

// Judges the scan by its output alone: the exit status isn't looked at, and a run without a usable
// line ends as a server that showed no key.
std::expected<OfferedKey, std::string> offered_key(const std::string& host) {
  auto scanned = run_process(ProcessSpec{.program = contract::ssh_keyscan_program,
                                         .args = contract::ssh_keyscan(host),
                                         .working_dir = {},
                                         .input = {},
                                         .time_limit = ssh_tool_time_limit});
  if (!scanned) return std::unexpected(failed_run_text(contract::ssh_keyscan_program, scanned.error()));
  std::optional<OfferedKey> best;
  for_each_line(lossy_utf8(scanned->out), [&](std::string_view line) {
    if (line.empty() || line.starts_with('#')) return;
    // "host type key": the host column is the scanner's spelling; the file gets the user's.
    const auto first = line.find(' ');
    // "nas ssh-ed25519 AAAA" has its first space at 3, which leaves "ssh-ed25519 AAAA"; the space
    // at 11 there splits it into the type and the blob "AAAA".
    if (first == std::string_view::npos) return;
    const auto rest = line.substr(first + 1);
    const auto second = rest.find(' ');
    if (second == std::string_view::npos) return;
    OfferedKey key{std::string(rest.substr(0, second)), std::string(trim_unicode(rest.substr(second + 1)))};
    // A blob with a space in it would mean a fourth column, which this line format doesn't have,
    // so such a line is skipped and not written to the file later.
    if (key.blob.empty() || key.blob.find(' ') != std::string::npos) return;
    // The strict comparison keeps the first of two keys with equal rank.
    if (!best || rank(key.type) < rank(best->type)) best = std::move(key);
  });
  if (!best) return std::unexpected(fill(_("The server at {host} didn't show a host key."), {{"host", host}}));
  return *best;
}

// The key goes in through standard input, so no temporary file is needed for it.
std::expected<std::string, std::string> fingerprint_of(const OfferedKey& key) {
  auto listed = run_process(ProcessSpec{.program = contract::ssh_keygen_program,
                                        .args = contract::ssh_fingerprint(),
                                        .working_dir = {},
                                        .input = key.type + " " + key.blob + "\n",
                                        .time_limit = ssh_tool_time_limit});
  if (!listed) return std::unexpected(failed_run_text(contract::ssh_keygen_program, listed.error()));
  // "256 SHA256:… comment (ED25519)"
  const std::string out = lossy_utf8(listed->out);
  const auto start = out.find("SHA256:");
  if (!listed->exited_zero() || start == std::string::npos)
    return std::unexpected(_("The server's host key could not be read."));
  // For "256 SHA256:abc nas (ED25519)" start is 4 and end is 14, which gives "SHA256:abc". The
  // prefix stays part of the result, so the text compared in trust_server_host_key has it as well.
  const auto end = out.find_first_of(" \n", start);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The known-hosts file as it is now: read as a settings file is (never waiting on a FIFO or
// a device, never more than the cap), empty when there is none.
std::expected<std::string, std::string> read_known_hosts(const fs::path& file) {
  auto content = read_config_file(file, known_hosts_max_bytes);
  if (content) return std::move(*content);
  // Only a file that doesn't exist counts as empty. Treating any other error that way would make a
  // known host look new, and the later write would replace entries that couldn't be read.
  switch (content.error()) {
    case ENOENT: return std::string();
    case EISDIR:
      return std::unexpected(fill(_("{file} is a folder, so Veskari can't check the server's host key against it. "
                                    "Move it aside and try again."),
                                  {{"file", file.string()}}));
    case EINVAL:
      return std::unexpected(fill(_("Veskari won't read {file}: it is not a regular file (a pipe or a device, "
                                    "say). Move it aside, or make it a plain file of known hosts, and try again."),
                                  {{"file", file.string()}}));
    case EFBIG:
      return std::unexpected(fill(_("Veskari won't read {file}: it is larger than {size} MB, which no list of "
                                    "known hosts needs. Check what it holds, and try again."),
                                  {{"file", file.string()}, {"size", known_hosts_max_bytes / (1024 * 1024)}}));
    default:
      return std::unexpected(fill(_("Could not read {file}: {error}"),
                                  {{"file", file.string()}, {"error", os_error_text(content.error())}}));
  }
}

std::string copy_failure(int error_number) {
  return fill(_("Could not copy the list of known hosts: {error}"), {{"error", os_error_text(error_number)}});
}

// A private copy of some text in the temporary folder, for a child that reads a file by name:
// the child reads what we read, never what sits at the user's path by then.
class TemporaryCopy {
 public:
  // Returns the finished file or an error. The descriptor closes on return, so the child opens the
  // file by its name.
  static std::expected<TemporaryCopy, std::string> of(std::string_view content) {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    // mkostemp writes the chosen name over the six X characters, so this has to be a modifiable
    // string that ends in them.
    std::string name = (folder / "veskari-known-hosts-XXXXXX").string();
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));  // 0600, made anew
    if (!fd) return std::unexpected(copy_failure(errno));
    // Takes ownership before the first write, so the file is removed again if writing fails.
    TemporaryCopy copy(std::move(name));
    // write may accept only part of the data, so the loop goes on from `done`; an interrupted call
    // is repeated and not taken as a failure.
    for (std::size_t done = 0; done < content.size();) {
      const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(copy_failure(errno));
      done += static_cast<std::size_t>(n);
    }
    return copy;
  }
  // Empties the source, whose destructor would otherwise delete the file that now belongs to the
  // new object. Declaring this constructor also rules out copies, so a file has a single owner.
  TemporaryCopy(TemporaryCopy&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryCopy& operator=(TemporaryCopy&&) = delete;
  ~TemporaryCopy() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }

 private:
  // Private because it takes over a file that must already exist and will be deleted.
  explicit TemporaryCopy(std::string path) : path_(std::move(path)) {}
  fs::path path_;
};

// Whether the known-hosts text names `host`, hashed or not.
std::expected<bool, std::string> host_on_file(const std::string& host, std::string_view known_hosts) {
  if (known_hosts.empty()) return false;
  // Must stay in scope until run_process returns, since its destructor deletes the file ssh-keygen
  // reads.
  auto copy = TemporaryCopy::of(known_hosts);
  if (!copy) return std::unexpected(copy.error());
  auto found = run_process(ProcessSpec{.program = contract::ssh_keygen_program,
                                       .args = contract::ssh_known_host_lines(host, copy->path()),
                                       .working_dir = {},
                                       .input = {},
                                       .time_limit = ssh_tool_time_limit});
  if (!found) return std::unexpected(failed_run_text(contract::ssh_keygen_program, found.error()));
  // Needs both a zero exit status and some output; either one missing counts as not on file.
  return found->exited_zero() && !trim_unicode(found->out).empty();
}

std::string add_failure(const fs::path& file, int error_number) {
  return fill(_("Could not add the server's key to {file}: {error}"),
              {{"file", file.string()}, {"error", os_error_text(error_number)}});
}

}  // namespace

// For a known host "keyType" and "fingerprint" are empty strings, so "known" has to be read first.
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
  auto known_hosts = read_known_hosts(contract::known_hosts(*home));
  if (!known_hosts) return std::unexpected(known_hosts.error());
  auto on_file = host_on_file(*host, *known_hosts);
  if (!on_file) return std::unexpected(on_file.error());
  // Ends here without scanning: a known host's key isn't compared with what the server offers now.
  if (*on_file) return ServerHostKey{.known = true, .key_type = {}, .fingerprint = {}};
  auto key = offered_key(*host);
  if (!key) return std::unexpected(key.error());
  auto fingerprint = fingerprint_of(*key);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return ServerHostKey{.known = false, .key_type = key->type, .fingerprint = *fingerprint};
}

// `fingerprint` must be the full text from server_host_key, prefix included. A host already on
// file is refused and never replaced, and every check comes before the first write.
std::expected<void, std::string> trust_server_host_key(std::string_view server_host, std::string_view fingerprint) {
  auto host = checked_server_host(server_host);
  if (!host) return std::unexpected(host.error());
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  const fs::path file = contract::known_hosts(*home);
  auto known_hosts = read_known_hosts(file);
  if (!known_hosts) return std::unexpected(known_hosts.error());
  auto on_file = host_on_file(*host, *known_hosts);
  if (!on_file) return std::unexpected(on_file.error());
  if (*on_file)
    return std::unexpected(fill(_("This computer already has a host key for {host}; it is not replaced from here. "
                                  "If the server was reinstalled, remove the old key with: ssh-keygen -R {host}"),
                                {{"host", *host}}));
  // Scanned anew because the caller hands back only a fingerprint. The entry written below is
  // built from this key, so this is the key whose fingerprint has to match.
  auto key = offered_key(*host);
  if (!key) return std::unexpected(key.error());
  auto offered = fingerprint_of(*key);
  if (!offered) return std::unexpected(offered.error());
  // Compared as exact text. If the server offers another key than the one shown, nothing is
  // written and the new fingerprint is reported.
  if (*offered != fingerprint)
    return std::unexpected(fill(_("The server's host key is not the one you were shown (it is now {fingerprint}). "
                                  "Check it again before trusting it."),
                                {{"fingerprint", *offered}}));

  // ssh wants its folder private; the home folder above it normally exists already.
  (void)create_folders(file.parent_path().parent_path());
  // An existing folder is fine and keeps its permissions; 0700 applies only to a new one. The
  // result of creating the parents can be ignored, because a parent that is still absent makes
  // this call fail.
  if (::mkdir(file.parent_path().c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(add_failure(file, errno));
  // Read again as it is now (ssh may have added to it meanwhile), as safely as before.
  auto existing = read_known_hosts(file);
  // Giving up here matters because the write below replaces the whole file: going on without the
  // present content would lose the other hosts.
  if (!existing) return std::unexpected(existing.error());
  std::string content = std::move(*existing);
  // A last line without a newline would otherwise run into the new entry and spoil both.
  if (!content.empty() && content.back() != '\n') content += '\n';
  // The host is written as checked_server_host returned it, which is also the form host_on_file
  // searches for.
  content += *host + " " + key->type + " " + key->blob + "\n";
  if (auto written = write_file_atomic(file, content, 0600); !written)
    return std::unexpected(add_failure(file, written.error()));
  return {};
}

}  // namespace veskari

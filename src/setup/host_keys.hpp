#pragma once
// Trusting a home server's SSH host key. The setup's ssh runs in batch mode, so it refuses a
// server whose key is not in ~/.ssh/known_hosts yet; the user is shown the key's kind and
// SHA-256 fingerprint and may add exactly that key. A server whose key differs from the one
// on file is never offered: that is what an interception looks like.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace veskari {

// The most of ~/.ssh/known_hosts that is read: thousands of servers' keys fit in far less.
inline constexpr std::size_t known_hosts_max_bytes = 8 * 1024 * 1024;

struct ServerHostKey {
  bool known = false;        // the known-hosts file already names this host (with any key)
  std::string key_type;      // "ssh-ed25519", …; empty when known
  std::string fingerprint;   // "SHA256:…"; empty when known
};

// {"known","keyType","fingerprint"} in that order.
OrderedJson to_json(const ServerHostKey& key);

// Whether the user's known-hosts file names `server_host` (checked as the setup checks it)
// and, when it does not, the strongest key the server offers now (ssh-keyscan). The file is
// read as a settings file is (a regular file of at most known_hosts_max_bytes, links
// followed, never waited on) and ssh-keygen looks in a private copy of it; ssh-keyscan and
// ssh-keygen get 30 s each. Fails with a sentence when the host is not a valid address, the
// file is anything else or cannot be read, a tool fails or runs out of time, or the server
// offers no key.
std::expected<ServerHostKey, std::string> server_host_key(std::string_view server_host);

// Adds the key the server offers now to the known-hosts file, if its fingerprint is
// `fingerprint` (the one the user was shown), as "host type key". The file is read as
// server_host_key reads it, then replaced atomically; it keeps its mode, and is created 0600
// (its folder 0700). Refuses a host the file already names: a key on file is never replaced
// from here.
std::expected<void, std::string> trust_server_host_key(std::string_view server_host, std::string_view fingerprint);

}  // namespace veskari

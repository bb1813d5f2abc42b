#pragma once
// The record the setup wizard sends with `complete_setup`.
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace veskari {

struct SetupRequest {
  std::string instance_path;
  std::string server_host;
  std::string server_user;
  std::string site_url;
  std::string archive_root;
  std::vector<std::string> recommended_apps;
  std::string admin_user;
  std::string admin_email;
  std::string admin_password;
  std::string domain;
  std::string acme_mode;
  std::string dns_provider;
  std::string dns_env;
  bool wg_enabled = true;
  std::string wg_port;
  std::string wg_endpoint;
  bool local_only = false;
};

// Decodes the `request` argument. Fails with the reader's description of the first field
// that does not fit: "missing field `archiveRoot`", "invalid type: null, expected a string",
// or, for a value that is not an object, "invalid type: ..., expected struct SetupRequest".
std::expected<SetupRequest, std::string> decode_setup_request(const Json& value);

// "null", "integer `5`", "string \"x\"", "sequence", "map", ...: how a JSON value is named
// in a type-mismatch description.
std::string describe_json_value(const Json& value);

}  // namespace veskari

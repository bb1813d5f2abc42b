/*
 * Turns the wizard's JSON object into a SetupRequest, or into one sentence about the first field
 * that does not fit. Small readers each look up one key, check its JSON type and write into the
 * record, and decode_setup_request runs them all and then picks the earliest failure. Only
 * presence and type are judged here, not whether an address or port makes sense. Keys that no
 * reader asks for are ignored.
 */
#include "setup/setup_request.hpp"

#include <string_view>

namespace veskari {
namespace {

// For the number 5 where text was wanted, this gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const Json& found, std::string_view wanted) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(wanted);
}

using Field = std::expected<void, std::string>;

// An absent optional key leaves out as it was. A key that is present with null is not absent: it
// fails as a wrong type, even when the field is optional.
Field read_string(const Json& obj, const char* key, bool required, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return std::unexpected(std::string("missing field `") + key + "`");
    return {};
  }
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  out = it->get<std::string>();
  return {};
}

// Absence keeps the record's own default, so a request without "wgEnabled" leaves it true.
Field read_bool(const Json& obj, const char* key, bool& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (!it->is_boolean()) return std::unexpected(invalid_type(*it, "a boolean"));
  out = it->get<bool>();
  return {};
}

// The key is required, but an empty array is accepted. A bad item stops the reading with the
// earlier ones already in out, so out is meaningful only on success.
Field read_strings(const Json& obj, const char* key, std::vector<std::string>& out) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(std::string("missing field `") + key + "`");
  if (!it->is_array()) return std::unexpected(invalid_type(*it, "a sequence"));
  out.clear();
  for (const auto& item : *it) {
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return {};
}

// With the replace handler, invalid UTF-8 becomes replacement characters; the default handler
// would throw while an error message is being built.
std::string json_string_literal(const std::string& s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      // Signed and unsigned integers are kept as separate types, and each is read at its own width
      // so that large unsigned values do not turn negative.
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + json_string_literal(value.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::expected<SetupRequest, std::string> decode_setup_request(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct SetupRequest"));
  SetupRequest r;
  // Fields in declaration order: the first one that does not fit is the one reported.
  for (auto step : {
           read_string(value, "instancePath", true, r.instance_path),
           read_string(value, "serverHost", true, r.server_host),
           read_string(value, "serverUser", true, r.server_user),
           read_string(value, "siteUrl", true, r.site_url),
           read_string(value, "archiveRoot", true, r.archive_root),
           read_strings(value, "recommendedApps", r.recommended_apps),
           read_string(value, "adminUser", true, r.admin_user),
           read_string(value, "adminEmail", true, r.admin_email),
           read_string(value, "adminPassword", false, r.admin_password),
           read_string(value, "domain", false, r.domain),
           read_string(value, "acmeMode", false, r.acme_mode),
           read_string(value, "dnsProvider", false, r.dns_provider),
           read_string(value, "dnsEnv", false, r.dns_env),
           read_bool(value, "wgEnabled", r.wg_enabled),
           read_string(value, "wgPort", false, r.wg_port),
           read_string(value, "wgEndpoint", false, r.wg_endpoint),
           read_bool(value, "localOnly", r.local_only),
       }) {
    // By now every reader has run, in the listed order, because the braced list is built before
    // the loop starts. A failure drops the partly filled record.
    if (!step) return std::unexpected(step.error());
  }
  return r;
}

}  // namespace veskari

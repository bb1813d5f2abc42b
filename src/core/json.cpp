/*
 * Converts parsed JSON into the insertion-ordered kind by recursive copy, and wraps the library's
 * parsing and printing so that malformed text or bad UTF-8 does not throw.
 */
#include "core/json.hpp"

namespace veskari {

OrderedJson to_ordered(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      OrderedJson out = OrderedJson::object();
      for (const auto& [key, item] : value.items()) out[key] = to_ordered(item);
      return out;
    }
    case Json::value_t::array: {
      OrderedJson out = OrderedJson::array();
      for (const auto& item : value) out.push_back(to_ordered(item));
      return out;
    }
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    // Kept apart from the signed case so that numbers above the int64 maximum, such as
    // 18446744073709551615, survive.
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>();
    case Json::value_t::number_float:
      return value.get<double>();
    // Null lands here; a binary or discarded value would also become null.
    default:
      return nullptr;
  }
}

std::string to_compact_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::optional<Json> parse_json_document(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // The text "null" is not discarded: it yields a Json null, distinct from nullopt.
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace veskari

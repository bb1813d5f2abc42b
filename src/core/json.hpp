#pragma once
// JSON types used across the bridge: records keep their declared key order (OrderedJson);
// generic JSON read from outside programs is held in Json, whose objects keep their keys in
// ascending byte order.
#include <string>

#include <nlohmann/json.hpp>

namespace veskari {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Copy of a generic value for an answer: objects come out with keys in ascending byte order
// at every level.
OrderedJson to_ordered(const Json& value);

// Compact JSON text; strings that are not valid UTF-8 get U+FFFD instead of failing.
std::string to_compact_text(const OrderedJson& value);

// Parses exactly one JSON document (white space around it allowed); nothing on failure.
std::optional<Json> parse_json_document(std::string_view text);

}  // namespace veskari

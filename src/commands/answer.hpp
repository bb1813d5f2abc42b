#pragma once
// What a command answers, made from what its module answered: a body calls the module and
// hands the result to answer(), so no body spells out how a failure travels or how a record
// becomes JSON.
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace veskari {

// A command's result: a JSON value (records keep their declared key order) or one message.
using Answer = std::expected<OrderedJson, std::string>;

namespace answer_detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

// A record that says itself how the page receives it, with `OrderedJson to_json(const T&)`
// beside its type.
template <class T>
concept Record = requires(const T& value) {
  { to_json(value) } -> std::convertible_to<OrderedJson>;
};

}  // namespace answer_detail

// A value as the page receives it: JSON, text, numbers and booleans as they are, a record
// through its own to_json, a list item by item, and an empty optional as null.
template <class T>
OrderedJson answer_json(const T& value) {
  if constexpr (std::is_same_v<T, OrderedJson>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return OrderedJson(value);
  } else if constexpr (answer_detail::is_optional<T>) {
    return value ? answer_json(*value) : OrderedJson();
  } else if constexpr (answer_detail::is_vector<T>) {
    OrderedJson list = OrderedJson::array();
    for (const auto& item : value) list.push_back(answer_json(item));
    return list;
  } else {
    static_assert(answer_detail::Record<T>, "an answer is JSON, text, a number, a boolean, a record with to_json, "
                                            "or an optional or a list of those");
    return to_json(value);
  }
}

// The answer for a module's result: its sentence unchanged when it failed, else null for
// nothing (void) and answer_json of the value.
template <class T>
Answer answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return nullptr;
  } else {
    return answer_json(*result);
  }
}

}  // namespace veskari

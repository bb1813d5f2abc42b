#pragma once
// The command table: every command the page can call, with its argument keys and JSON types
// in order, where it runs, and its body. Adding a command is one row in command_table.cpp.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/answer.hpp"
#include "core/json.hpp"
#include "setup/setup_request.hpp"

namespace veskari {

struct AppContext;

struct ArgSpec {
  std::string_view key;
  std::string_view type;  // the argument type's name in docs/architecture.md: "string", …
};

// Synchronous commands run one at a time in arrival order; task-pool commands may overlap them.
enum class RunsOn { Serial, TaskPool };

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunsOn runs_on;
  // Decodes the call's arguments in the row's order and runs the body with them; the first
  // argument that does not fit is the answer, and the body does not run.
  Answer (*run)(const Command& command, const Json& args, AppContext& context);
};

// -- arguments ----------------------------------------------------------------------------
//
// An argument type is one struct: its key (a template parameter, so a row can say
// StringArg<"url">), its name in the Commands table of docs/architecture.md, the C++ type a
// body receives, and `decode`, which reads that type from the JSON the page sent or answers
// what is wrong with it (the DETAIL of the error below).

// "invalid args `KEY` for command `NAME`: DETAIL": the rejection for an argument that does
// not fit.
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

// "invalid type: integer `5`, expected EXPECTED": the DETAIL for a value of another JSON type.
std::string invalid_type(const Json& value, std::string_view expected);

// The value under `key` in `args`, or the error for a key that is absent ("command NAME
// missing required key KEY"); `args` that is not an object has no key.
std::expected<std::reference_wrapper<const Json>, std::string> argument_value(std::string_view command,
                                                                              std::string_view key, const Json& args);

template <std::size_t N>
struct ArgKey {
  char text[N]{};
  consteval ArgKey(const char (&given)[N]) {  // implicit, so a row can say StringArg<"url">
    for (std::size_t i = 0; i < N; ++i) text[i] = given[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <ArgKey K>
struct StringArg {
  static constexpr ArgKey key = K;
  static constexpr std::string_view type_name = "string";
  using Value = std::string;
  static std::expected<Value, std::string> decode(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
  }
};

template <ArgKey K>
struct StringArrayArg {
  static constexpr ArgKey key = K;
  static constexpr std::string_view type_name = "string array";
  using Value = std::vector<std::string>;
  static std::expected<Value, std::string> decode(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    Value items;
    for (const auto& item : value) {
      if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
      items.push_back(item.get<std::string>());
    }
    return items;
  }
};

template <ArgKey K>
struct SetupRequestArg {
  static constexpr ArgKey key = K;
  static constexpr std::string_view type_name = "setup request";
  using Value = veskari::SetupRequest;
  static std::expected<Value, std::string> decode(const Json& value) { return decode_setup_request(value); }
};

// The argument `Arg` of a call of `command`, decoded; its error names the key and the command.
template <class Arg>
std::expected<typename Arg::Value, std::string> decode_argument(std::string_view command, const Json& args) {
  const auto value = argument_value(command, Arg::key.view(), args);
  if (!value) return std::unexpected(value.error());
  auto decoded = Arg::decode(*value);
  if (!decoded) return std::unexpected(argument_error(command, Arg::key.view(), decoded.error()));
  return decoded;
}

// -- rows ---------------------------------------------------------------------------------
//
// A row names the command, its arguments (key and type, in order) and its thread once:
//   Row<StringArg<"instancePath">, StringArrayArg<"paths">>::command<body>("stage_sink_files", Serial)
// The body gets those arguments as parameters of the matching C++ types, in that order
// (Answer body(AppContext&, const std::string&, const std::vector<std::string>&)): there is no
// key for a body to look up, and a body whose parameters do not match its row does not compile.

template <class... Args>
struct Row {
  template <Answer (*Body)(AppContext&, const typename Args::Value&...)>
  static Answer run([[maybe_unused]] const Command& command, [[maybe_unused]] const Json& args, AppContext& context) {
    std::optional<std::string> failure;
    // A braced list is evaluated in order: the arguments are decoded in the row's order, and
    // none after the first that fails.
    std::tuple<std::optional<typename Args::Value>...> values{
        decode_unless_failed<Args>(command.name, args, failure)...};
    if (failure) return std::unexpected(std::move(*failure));
    return std::apply([&](const auto&... value) { return Body(context, *value...); }, values);
  }

  template <Answer (*Body)(AppContext&, const typename Args::Value&...)>
  static Command command(std::string_view name, RunsOn runs_on) {
    return Command{name, {ArgSpec{Args::key.view(), Args::type_name}...}, runs_on, &run<Body>};
  }

 private:
  template <class Arg>
  static std::optional<typename Arg::Value> decode_unless_failed(std::string_view command, const Json& args,
                                                                  std::optional<std::string>& failure) {
    if (failure) return std::nullopt;
    auto value = decode_argument<Arg>(command, args);
    if (value) return std::move(*value);
    failure = std::move(value).error();
    return std::nullopt;
  }
};

std::span<const Command> command_table();

// The row for `name` (exact, case-sensitive match), or nullptr.
const Command* find_command(std::string_view name);

// One whole call on the calling thread: the compact JSON text of the result, or the error
// text ("Command NAME not found", an argument error, or the command's own message).
std::expected<std::string, std::string> dispatch(std::string_view name, const Json& args, AppContext& context);

// Same, for a row already found.
std::expected<std::string, std::string> run_command_row(const Command& command, const Json& args, AppContext& context);

}  // namespace veskari

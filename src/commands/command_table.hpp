#pragma once
// The command table: every command the page can call, with its argument keys and JSON types
// in order, where it runs, and its body. Adding a command is one row in command_table.cpp.
#include <expected>
#include <map>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/answer.hpp"
#include "core/json.hpp"
#include "setup/setup_request.hpp"

namespace veskari {

struct AppContext;
struct Command;

enum class ArgType { String, StringArray, SetupRequest };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// Synchronous commands run one at a time in arrival order; task-pool commands may overlap them.
enum class RunsOn { Serial, TaskPool };

// The arguments of one call, decoded in the order and with the types of the command's row.
// Bodies never look a key up: the table hands each one its arguments as parameters (see
// command_table.cpp), so a body cannot read a key its row does not declare.
class CommandArgs {
 public:
  using Value = std::variant<std::string, std::vector<std::string>, SetupRequest>;

  // The argument at `index` in the row's order, of the type the row declares for it.
  template <class T>
  const T& at(std::size_t index) const {
    return std::get<T>(values_[index]);
  }

 private:
  friend std::expected<CommandArgs, std::string> extract_args(const Command&, const Json&);
  std::vector<Value> values_;
};

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunsOn runs_on;
  Answer (*body)(const CommandArgs&, AppContext&);
};

// -- rows ---------------------------------------------------------------------------------
//
// A row names the command, its arguments (key and JSON type, in order) and its thread once:
//   Row<StringArg<"instancePath">, StringArrayArg<"paths">>::command<body>("stage_sink_files", Serial)
// The body gets those arguments as parameters of the matching C++ types, in that order
// (Answer body(AppContext&, const std::string&, const std::vector<std::string>&)): there is no
// key for a body to look up, and a body whose parameters do not match its row does not compile.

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
  static constexpr ArgType type = ArgType::String;
  using Value = std::string;
};

template <ArgKey K>
struct StringArrayArg {
  static constexpr ArgKey key = K;
  static constexpr ArgType type = ArgType::StringArray;
  using Value = std::vector<std::string>;
};

template <ArgKey K>
struct SetupRequestArg {
  static constexpr ArgKey key = K;
  static constexpr ArgType type = ArgType::SetupRequest;
  using Value = veskari::SetupRequest;
};

template <class... Args>
struct Row {
  template <Answer (*Body)(AppContext&, const typename Args::Value&...)>
  static Answer run(const CommandArgs& args, AppContext& context) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return Body(context, args.at<typename Args::Value>(I)...);
    }(std::index_sequence_for<Args...>{});
  }

  template <Answer (*Body)(AppContext&, const typename Args::Value&...)>
  static Command command(std::string_view name, RunsOn runs_on) {
    return Command{name, {ArgSpec{Args::key.view(), Args::type}...}, runs_on, &run<Body>};
  }
};

std::span<const Command> command_table();

// The row for `name` (exact, case-sensitive match), or nullptr.
const Command* find_command(std::string_view name);

// Checks `args` against the row in table order; the first failing key gives
// "invalid args `KEY` for command `NAME`: DETAIL". Keys the command does not use are ignored.
std::expected<CommandArgs, std::string> extract_args(const Command& command, const Json& args);

// One whole call on the calling thread: the compact JSON text of the result, or the error
// text ("Command NAME not found", an argument error, or the command's own message).
std::expected<std::string, std::string> dispatch(std::string_view name, const Json& args, AppContext& context);

// Same, for a row already found.
std::expected<std::string, std::string> run_command_row(const Command& command, const Json& args, AppContext& context);

}  // namespace veskari

#pragma once
// The command table: every command the page can call, with its argument keys and JSON types
// in order, where it runs, and its body. Adding a command is one row in command_table.cpp.
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "setup/setup_request.hpp"

namespace veskari {

struct AppContext;
struct Command;

// A command's result: a JSON value (records keep their declared key order) or one message.
using Answer = std::expected<OrderedJson, std::string>;

enum class ArgType { String, StringArray, SetupRequest };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// Synchronous commands run one at a time in arrival order; task-pool commands may overlap them.
enum class RunsOn { Serial, TaskPool };

// The arguments of one call, already checked against the command's row.
class CommandArgs {
 public:
  const std::string& string(std::string_view key) const;
  const std::vector<std::string>& strings(std::string_view key) const;
  const SetupRequest& request() const;

 private:
  friend std::expected<CommandArgs, std::string> extract_args(const Command&, const Json&);
  std::map<std::string, std::string, std::less<>> strings_;
  std::map<std::string, std::vector<std::string>, std::less<>> lists_;
  std::vector<SetupRequest> request_;  // zero or one
};

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunsOn runs_on;
  Answer (*body)(const CommandArgs&, AppContext&);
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

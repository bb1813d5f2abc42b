/*
 * Carries one call from a command name and JSON arguments to result text or an error message.
 * `dispatch` finds the row, `extract_args` checks and decodes the arguments in the row's order,
 * and `run_command_row` hands them to the row's body and turns its answer into text. The first
 * failure ends the call, so a body runs only once its declared arguments have all been decoded.
 */
#include "commands/command_table.hpp"

namespace veskari {
namespace {

std::string arg_error(const Command& command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command.name) + "`: " + std::string(detail);
}

}  // namespace

const Command* find_command(std::string_view name) {
  for (const auto& command : command_table())
    if (command.name == name) return &command;
  return nullptr;
}

std::expected<CommandArgs, std::string> extract_args(const Command& command, const Json& args) {
  CommandArgs out;
  for (const auto& spec : command.args) {
    // Arguments that are not an object count as having no keys: a row that declares arguments
    // reports its first one missing, while a row without arguments still runs. A key that is
    // present with a null value passes here and is left to the type checks below.
    const bool present = args.is_object() && args.contains(spec.key);
    if (!present)
      return std::unexpected(
          arg_error(command, spec.key, "command " + std::string(command.name) + " missing required key " + std::string(spec.key)));
    const Json& value = args.at(std::string(spec.key));
    switch (spec.type) {
      case ArgType::String:
        if (!value.is_string())
          return std::unexpected(arg_error(
              command, spec.key, "invalid type: " + describe_json_value(value) + ", expected a string"));
        // Each pass appends exactly one value or returns, so a value's index equals its position
        // in the row, which `CommandArgs::at` depends on.
        out.values_.emplace_back(value.get<std::string>());
        break;
      case ArgType::StringArray: {
        if (!value.is_array())
          return std::unexpected(arg_error(
              command, spec.key, "invalid type: " + describe_json_value(value) + ", expected a sequence"));
        // An empty array is accepted and gives an empty vector; a single item that is not a string
        // refuses the whole argument.
        std::vector<std::string> items;
        for (const auto& item : value) {
          if (!item.is_string())
            return std::unexpected(arg_error(
                command, spec.key, "invalid type: " + describe_json_value(item) + ", expected a string"));
          items.push_back(item.get<std::string>());
        }
        out.values_.emplace_back(std::move(items));
        break;
      }
      case ArgType::SetupRequest: {
        auto request = decode_setup_request(value);
        if (!request) return std::unexpected(arg_error(command, spec.key, request.error()));
        out.values_.emplace_back(std::move(*request));
        break;
      }
    }
  }
  return out;
}

std::expected<std::string, std::string> run_command_row(const Command& command, const Json& args, AppContext& context) {
  auto extracted = extract_args(command, args);
  if (!extracted) return std::unexpected(extracted.error());
  // Nothing may cross the bridge but an answer or a message.
  try {
    auto answer = command.body(*extracted, context);
    if (!answer) return std::unexpected(answer.error());
    // Serialized inside the `try`, so a standard exception thrown while writing the text becomes a
    // message just like one thrown by the body.
    return to_compact_text(*answer);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Veskari ran into an unexpected problem: ") + e.what());
  }
}

std::expected<std::string, std::string> dispatch(std::string_view name, const Json& args, AppContext& context) {
  const Command* command = find_command(name);
  if (!command) return std::unexpected("Command " + std::string(name) + " not found");
  return run_command_row(*command, args, context);
}

}  // namespace veskari

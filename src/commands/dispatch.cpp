/*
 * Runs a command by name: dispatch finds its row, and run_command_row runs it and turns its
 * answer, or an exception, into text. Rows decode their arguments through argument_value;
 * argument_error and invalid_type word what went wrong. A failure travels up as the error string
 * of a std::expected.
 */
#include "commands/command_table.hpp"

#include "core/translation.hpp"

namespace veskari {

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// The result refers into `args`, which must outlive it. A stage_sink_files call without
// instancePath gets "invalid args `instancePath` for command `stage_sink_files`: command
// stage_sink_files missing required key instancePath".
std::expected<std::reference_wrapper<const Json>, std::string> argument_value(std::string_view command,
                                                                              std::string_view key, const Json& args) {
  if (args.is_object())
    if (const auto found = args.find(key); found != args.end()) return std::cref(*found);
  return std::unexpected(argument_error(
      command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
}

// Scans the table in order, so the first of two rows with the same name would win.
const Command* find_command(std::string_view name) {
  for (const auto& command : command_table())
    if (command.name == name) return &command;
  return nullptr;
}

std::expected<std::string, std::string> run_command_row(const Command& command, const Json& args, AppContext& context) {
  // Nothing may cross the bridge but an answer or a message.
  try {
    auto answer = command.run(command, args, context);
    if (!answer) return std::unexpected(answer.error());
    // Kept inside the try so that a std::exception thrown while writing the text becomes a message
    // too.
    return to_compact_text(*answer);
  } catch (const std::exception& e) {
    return std::unexpected(fill(_("Veskari ran into an unexpected problem: {problem}"), {{"problem", e.what()}}));
  }
}

std::expected<std::string, std::string> dispatch(std::string_view name, const Json& args, AppContext& context) {
  const Command* command = find_command(name);
  if (!command) return std::unexpected("Command " + std::string(name) + " not found");
  return run_command_row(*command, args, context);
}

}  // namespace veskari

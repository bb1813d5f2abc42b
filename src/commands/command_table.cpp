#include "commands/command_table.hpp"

#include "commands/app_context.hpp"
#include "installations/desktop_settings.hpp"
#include "installations/instances.hpp"

namespace veskari {
namespace {

Answer host_os(const CommandArgs&, AppContext&) { return "linux"; }

Answer target_url_command(const CommandArgs&, AppContext&) {
  auto url = target_url();
  if (!url) return nullptr;
  return *url;
}

Answer save_target_url_command(const CommandArgs& args, AppContext&) { return save_target_url(args.string("url")); }

Answer forget_instance_command(const CommandArgs&, AppContext&) {
  auto done = forget_instance();
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

Answer discover_local_instances_command(const CommandArgs&, AppContext&) {
  OrderedJson list = OrderedJson::array();
  for (const auto& instance : discover_local_instances()) list.push_back(to_json(instance));
  return list;
}

using enum ArgType;
using enum RunsOn;

const std::vector<Command> table = {
    {"host_os", {}, Serial, host_os},
    {"target_url", {}, Serial, target_url_command},
    {"save_target_url", {{"url", String}}, Serial, save_target_url_command},
    {"forget_instance", {}, Serial, forget_instance_command},
    {"discover_local_instances", {}, Serial, discover_local_instances_command},
};

}  // namespace

std::span<const Command> command_table() { return table; }

}  // namespace veskari

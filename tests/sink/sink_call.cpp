// sink_call COMMAND ARGS-JSON: one command through the dispatch, in a process of its own, as
// the desktop app would run it. Prints the answer's JSON text and exits 0, or prints the
// error text and exits 1. Used where the test needs an app process that ends.
#include <cstdio>
#include <string>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: sink_call COMMAND ARGS-JSON\n", stderr);
    return 2;
  }
  veskari::AppContext context;
  // An import record of its own, gone with the process: a test never writes the user's.
  const veskari::testing::TempDir record_folder;
  context.imports.set_options({.folder = record_folder.path()});
  const auto args = veskari::parse_json_document(argv[2]);
  if (!args) {
    std::fputs("ARGS-JSON is not JSON\n", stderr);
    return 2;
  }
  const auto answer = veskari::dispatch(argv[1], *args, context);
  const std::string& text = answer ? *answer : answer.error();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return answer ? 0 : 1;
}

/*
 * Checks the command bridge from the page's side: a command name and JSON arguments go in, and the
 * JSON text or error sentence that comes out is compared word for word. DispatchTest gives each
 * test its own home folder and context, so calls within a test share saved settings while tests do
 * not. Apart from that, the command table in the documentation is parsed into CommandShape rows
 * and compared, in order, with command_table(). Argument decoding is also tested on rows built
 * here around small bodies that echo what they were given, so nothing is staged or set up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The order of the members matters: `home` needs the path of `dir`, and `context` comes last so
// that it is made after the environment has been changed and destroyed before those members are.
class DispatchTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  // settings() looks in .config below HOME, the XDG default that applies when this variable is not
  // set.
  ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv site{"VESKARI_SITE_URL", std::nullopt};
  ScopedEnv veskari_home{"VESKARI_HOME", std::nullopt};
  AppContext context;

  // `args_json` must be valid JSON: Json::parse throws on anything else, which fails the test
  // before dispatch is reached.
  std::expected<std::string, std::string> call(std::string_view name, std::string_view args_json = "{}") {
    return dispatch(name, Json::parse(args_json), context);
  }
  std::filesystem::path settings() const { return dir / ".config/veskari/desktop.env"; }
};

// A command with a new argument key fails here until the key is added to `keys`, which catches a
// misspelt key. A repeated name shows as insert() returning false in `second`.
TEST_F(DispatchTest, TableNamesAreUniqueAndEveryArgumentHasAKnownKey) {
  std::set<std::string_view> names;
  const std::set<std::string_view> keys = {"url",         "instancePath", "paths", "request", "serverHost", "serverUser",
                                           "fingerprint", "title",        "body",  "start",   "folder",
                                           "folderId",    "device",       "choice"};
  for (const auto& command : command_table()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    for (const auto& arg : command.args) EXPECT_TRUE(keys.contains(arg.key)) << command.name << " " << arg.key;
    EXPECT_NE(command.run, nullptr);
  }
}

// The command table as docs/architecture.md gives it to whoever writes the page: its
// "## Commands" table, one row per command, read back and compared with command_table().
std::string_view doc_thread_name(RunsOn runs_on) {
  // Both known values return inside the switch. The "?" after it can match no documented row,
  // because the reader accepts just these two thread names.
  switch (runs_on) {
    case RunsOn::Serial: return "serial queue";
    case RunsOn::TaskPool: return "task pool";
  }
  return "?";
}

// The common form of a documented row and a row of command_table(). The arguments are a vector,
// not a map, because their order is part of what is compared.
struct CommandShape {
  std::string name;
  std::vector<std::pair<std::string, std::string>> args;  // key, type
  RunsOn runs_on = RunsOn::Serial;
};

// "name(key: type, key: type) on thread": one line that differs for any change of name,
// argument order, key, type or thread, so two lists of them compare with a readable diff.
std::string describe(const CommandShape& shape) {
  // For example, stage_like with instancePath (string) and paths (string array) on Serial gives
  // "stage_like(instancePath: string, paths: string array) on serial queue".
  std::string text = shape.name + "(";
  for (std::size_t i = 0; i < shape.args.size(); ++i) {
    if (i > 0) text += ", ";
    text += shape.args[i].first + ": " + shape.args[i].second;
  }
  return text + ") on " + std::string(doc_thread_name(shape.runs_on));
}

// A row that cannot be read goes into `problems` and not into `rows`, and reading continues, so
// one run can report several bad rows.
struct DocumentedCommands {
  std::vector<CommandShape> rows;
  std::vector<std::string> problems;  // lines that could not be read as a command row
};

// The cells of a markdown table line "| a | b |", trimmed; nothing when it is not one.
std::optional<std::vector<std::string>> table_cells(std::string_view line) {
  line = trim_ascii(line);
  // The length is checked first: front() and back() need a character, and a lone "|" would pass
  // both comparisons and make size() - 2 wrap around.
  if (line.size() < 2 || line.front() != '|' || line.back() != '|') return std::nullopt;
  line = line.substr(1, line.size() - 2);
  std::vector<std::string> cells;
  // With the outer bars gone, " a | b " is cut at its one bar into "a" and "b". The last cell has
  // no bar after it and ends the loop, so "||" gives one empty cell. A bar inside a cell's text
  // splits that cell as well.
  for (;;) {
    const auto bar = line.find('|');
    cells.emplace_back(trim_ascii(line.substr(0, bar)));
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return cells;
}

// Reads the table under the heading "## Commands": the header row
// "| Command | Arguments | Runs on | Answer |", the separator row, then one row per command:
// `name`, then "—" or "`key`: type" pieces joined by commas (type: string, string array,
// setup request), then "serial queue" or "task pool", then the answer in words.
DocumentedCommands read_documented_commands(const std::filesystem::path& doc) {
  DocumentedCommands found;
  std::ifstream in(doc);
  if (!in) {
    found.problems.push_back("cannot read " + doc.string());
    return found;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // getline leaves the "\r" of a CRLF file in place, and the exact comparison with "## Commands"
    // below would then fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  const auto heading = std::find(lines.begin(), lines.end(), "## Commands");
  if (heading == lines.end()) {
    found.problems.push_back("no line \"## Commands\" in " + doc.string());
    return found;
  }
  // Skips the prose between heading and table but stops at the next "## " heading, so a table of a
  // later section is not taken for this one. A "### " heading does not stop the search.
  auto at = std::find_if(heading + 1, lines.end(),
                         [](const std::string& line) { return line.starts_with("|") || line.starts_with("## "); });
  if (at == lines.end() || !at->starts_with("|")) {
    found.problems.push_back("no table under \"## Commands\"");
    return found;
  }
  const std::vector<std::string> header = {"Command", "Arguments", "Runs on", "Answer"};
  // table_cells() gives nothing for a line that is no table row, and an empty optional is unequal
  // to any vector, so that case is reported here too. Reading goes on after a wrong header.
  if (table_cells(*at) != header) found.problems.push_back("unexpected table header: " + *at);
  ++at;
  const std::regex separator(R"(:?-+:?)");
  // The header may be the last line of the document, so `at` is compared with the end before it is
  // read.
  const auto cells = at == lines.end() ? std::nullopt : table_cells(*at);
  // Each cell must be dashes with an optional colon at either end, such as "---" or ":-:". When
  // this fails, `at` stays where it is, so the line is then read as a command row instead of being
  // lost.
  if (!cells || cells->size() != header.size() ||
      !std::all_of(cells->begin(), cells->end(), [&](const std::string& c) { return std::regex_match(c, separator); }))
    found.problems.push_back("no separator row under the table header");
  else
    ++at;

  const std::regex name_cell(R"(`([a-z_]+)`)");
  const std::regex argument(R"(`([A-Za-z]+)`: (string|string array|setup request))");
  const std::map<std::string, RunsOn, std::less<>> threads = {{"serial queue", RunsOn::Serial},
                                                              {"task pool", RunsOn::TaskPool}};
  // The first line that does not begin with "|" ends the table, be it blank, indented or prose.
  for (; at != lines.end() && at->starts_with("|"); ++at) {
    const std::string where = "docs/architecture.md:" + std::to_string(at - lines.begin() + 1) + ": " + *at;
    const auto row = table_cells(*at);
    if (!row || row->size() != header.size()) {
      found.problems.push_back(where + " (needs exactly 4 cells)");
      continue;
    }
    CommandShape shape;
    std::smatch match;
    // regex_match must cover the whole cell, so extra words beside the name are refused. `match`
    // points into the text of `row`, which is why the name is copied out with str().
    if (!std::regex_match((*row)[0], match, name_cell)) {
      found.problems.push_back(where + " (command cell is not `name`)");
      continue;
    }
    shape.name = match[1].str();
    // A lone dash means no arguments and leaves shape.args empty; an empty cell is not accepted in
    // its place.
    if ((*row)[1] != "\u2014") {
      bool readable = true;
      std::string_view rest = (*row)[1];
      // "`instancePath`: string, `paths`: string array" is cut at the comma into two pieces,
      // stored in that order. A piece that does not fit marks the row unreadable, and the row is
      // dropped after the loop even if other pieces did fit. A trailing comma leaves an empty
      // piece, which does not fit either.
      for (;;) {
        const auto comma = rest.find(',');
        const std::string piece(trim_ascii(rest.substr(0, comma)));
        if (std::regex_match(piece, match, argument))
          shape.args.emplace_back(match[1].str(), match[2].str());
        else
          readable = false;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (!readable) {
        found.problems.push_back(where + " (arguments are not \u2014 or `key`: type, \u2026)");
        continue;
      }
    }
    const auto thread = threads.find((*row)[2]);
    if (thread == threads.end()) {
      found.problems.push_back(where + " (runs on neither \"serial queue\" nor \"task pool\")");
      continue;
    }
    shape.runs_on = thread->second;
    found.rows.push_back(std::move(shape));
  }
  return found;
}

// A command added, removed or moved to another thread, or an argument renamed, reordered or
// given another JSON type, without the same change to the documented table fails here.
TEST(CommandTable, EveryCommandHasItsArgumentsAndThread) {
  const auto doc = read_documented_commands(std::filesystem::path(VESKARI_SOURCE_DIR) / "docs/architecture.md");
  // ADD_FAILURE does not end the test, so the reading problems appear together with the comparison
  // below.
  for (const auto& problem : doc.problems) ADD_FAILURE() << problem;

  std::vector<std::string> documented, actual;
  for (const auto& row : doc.rows) documented.push_back(describe(row));
  for (const auto& command : command_table()) {
    CommandShape shape{std::string(command.name), {}, command.runs_on};
    for (const auto& arg : command.args) shape.args.emplace_back(std::string(arg.key), std::string(arg.type));
    actual.push_back(describe(shape));
  }
  // Taking both ends lets mismatch stop at the end of the shorter list. Either iterator can
  // therefore be an end, and each is checked before it is dereferenced for the message.
  const auto differ = std::mismatch(documented.begin(), documented.end(), actual.begin(), actual.end());
  EXPECT_EQ(documented, actual) << "first difference: docs/architecture.md has "
                                << (differ.first == documented.end() ? "no more rows" : *differ.first)
                                << ", command_table() has "
                                << (differ.second == actual.end() ? "no more rows" : *differ.second);
  // Must be an ASSERT: the loop below indexes command_table() by the documented rows and would run
  // past its end if the documentation had more of them. The loop compares addresses, so
  // find_command has to return the very entry of the table, not an equal copy.
  ASSERT_EQ(command_table().size(), doc.rows.size());
  // Each documented name finds its own row, as the bridge looks commands up.
  for (std::size_t i = 0; i < doc.rows.size(); ++i)
    EXPECT_EQ(find_command(doc.rows[i].name), &command_table()[i]) << doc.rows[i].name;
}

// The cases run in order on one context. They fix that unneeded keys are ignored, even one of an
// odd type, that names are case-sensitive, and that an empty name leaves two spaces in the
// sentence. Names under .invalid are reserved and never resolve, so the probe's answer needs no
// real host.
TEST_F(DispatchTest, AnswersAndErrorsAsThePageSeesThem) {
  const struct {
    std::string_view name, args;
    bool ok;
    std::string expected;
  } cases[] = {
      {"host_os", "{}", true, "\"linux\""},
      {"host_os", R"({"extra":[1,2]})", true, "\"linux\""},
      {"target_url", "{}", true, "null"},
      {"target_url", R"({"url":5})", true, "null"},
      {"nope", "{}", false, "Command nope not found"},
      {"Host_os", "{}", false, "Command Host_os not found"},
      {"", "{}", false, "Command  not found"},
      {"save_target_url", "{}", false,
       "invalid args `url` for command `save_target_url`: command save_target_url missing required key url"},
      {"save_target_url", R"({"url":5})", false,
       "invalid args `url` for command `save_target_url`: invalid type: integer `5`, expected a string"},
      {"save_target_url", R"({"url":null})", false,
       "invalid args `url` for command `save_target_url`: invalid type: null, expected a string"},
      {"save_target_url", R"({"url":["x"]})", false,
       "invalid args `url` for command `save_target_url`: invalid type: sequence, expected a string"},
      {"save_target_url", R"({"url":"127.0.0.1:8080"})", false, "Enter a complete http:// or https:// address."},
      {"forget_instance", "{}", true, "null"},
      {"discover_local_instances", "{}", true, "[]"},
      // An address that does not answer is an answer (the cause), a bad address a rejection.
      {"probe_portal", R"({"url":"http://nas.invalid/"})", true,
       "\"The name nas.invalid was not found: check the address for typing errors.\""},
      {"probe_portal", R"({"url":"ftp://example.com/"})", false, "Enter a complete http:// or https:// address."},
  };
  for (const auto& c : cases) {
    auto answer = call(c.name, c.args);
    // ASSERT, because the next line reads either the value or the error, and reading the one that
    // is not there is undefined.
    ASSERT_EQ(answer.has_value(), c.ok) << c.name << " " << c.args;
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.expected) << c.name << " " << c.args;
  }
  // Checked after all the cases, so the accepted calls, forget_instance among them, must not have
  // created the file either.
  EXPECT_FALSE(std::filesystem::exists(settings())) << "a refused call must not write the settings file";
}

// An array has no keys to look up, so the answer is the one for a missing key and not a complaint
// about the array's type.
TEST_F(DispatchTest, ArgumentsThatAreNotAnObjectCountAsMissing) {
  auto answer = dispatch("save_target_url", Json::array(), context);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `url` for command `save_target_url`: command save_target_url missing required key url");
}

// Saving normalises the address: the spaces around it go, "HTTP" becomes lower case and the
// closing slash is added. The answers are JSON text, hence the quotes inside the expected strings
// and the bare null after forgetting.
TEST_F(DispatchTest, SaveThenReadBack) {
  auto saved = call("save_target_url", R"({"url":"  HTTP://127.0.0.1:8080  "})");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "\"http://127.0.0.1:8080/\"");
  EXPECT_EQ(*call("target_url"), "\"http://127.0.0.1:8080/\"");
  EXPECT_EQ(*call("forget_instance"), "null");
  EXPECT_EQ(*call("target_url"), "null");
}

// The same shape as the Sink staging command: a folder, then a list of paths.
Answer stage_like(AppContext&, const std::string& folder, const std::vector<std::string>& paths) {
  // The folder goes behind the paths, so the answer shows that both arguments arrived and which
  // was which: "/x" with ["a","b"] gives ["a","b","/x"].
  OrderedJson out = paths;
  out.push_back(folder);
  return out;
}

TEST_F(DispatchTest, FirstFailingArgumentInTableOrderWins) {
  // The argument types stand in the order of stage_like's parameters after the context, and that
  // is also the order in which they are checked. With instancePath 1.5 and paths 3, both wrong,
  // the error names instancePath.
  const Command row =
      Row<StringArg<"instancePath">, StringArrayArg<"paths">>::command<stage_like>("stage_like", RunsOn::Serial);
  const struct {
    std::string_view args, expected;
  } cases[] = {
      {"{}", "invalid args `instancePath` for command `stage_like`: command stage_like missing required key instancePath"},
      {R"({"paths":[]})",
       "invalid args `instancePath` for command `stage_like`: command stage_like missing required key instancePath"},
      {R"({"instancePath":"/x"})",
       "invalid args `paths` for command `stage_like`: command stage_like missing required key paths"},
      {R"({"instancePath":"/x","paths":"a"})",
       "invalid args `paths` for command `stage_like`: invalid type: string \"a\", expected a sequence"},
      {R"({"instancePath":"/x","paths":["a",true]})",
       "invalid args `paths` for command `stage_like`: invalid type: boolean `true`, expected a string"},
      {R"({"instancePath":1.5,"paths":3})",
       "invalid args `instancePath` for command `stage_like`: invalid type: floating point `1.5`, expected a string"},
      {R"({"instancePath":"/x","paths":["a","b"]})", R"(["a","b","/x"])"},
  };
  for (const auto& c : cases) {
    // Runs the row directly, without the lookup by name that dispatch would need.
    auto answer = run_command_row(row, Json::parse(c.args), context);
    EXPECT_EQ(answer ? *answer : answer.error(), c.expected) << c.args;
  }
}

// The setup command's request, decoded through the bridge: the body answers what it got.
class SetupRequestTest : public DispatchTest {
 public:
  // OrderedJson keeps the order of insertion, so the order of these lines is the order of the text
  // that OptionalFieldsTakeTheirDefaults compares. A field added here must be added to that text
  // as well.
  static Answer echo(AppContext&, const SetupRequest& r) {
    OrderedJson out;
    out["instancePath"] = r.instance_path;
    out["apps"] = r.recommended_apps;
    out["adminPassword"] = r.admin_password;
    out["domain"] = r.domain;
    out["acmeMode"] = r.acme_mode;
    out["dnsProvider"] = r.dns_provider;
    out["dnsEnv"] = r.dns_env;
    out["wgEnabled"] = r.wg_enabled;
    out["wgPort"] = r.wg_port;
    out["wgEndpoint"] = r.wg_endpoint;
    out["localOnly"] = r.local_only;
    return out;
  }

 protected:
  // The name given here is the one that appears in the error sentences the tests expect.
  const Command row = Row<SetupRequestArg<"request">>::command<echo>("complete_setup", RunsOn::Serial);
  // Leaves out the optional fields that echo reports, so what echo shows for them are the
  // decoder's defaults. Each call returns a new object that a test may change freely.
  static Json minimal() {
    return Json::parse(R"({"instancePath":"~/veskari","serverHost":"","serverUser":"","siteUrl":"",
      "archiveRoot":"~/Archive","recommendedApps":["a"],"adminUser":"","adminEmail":""})");
  }
  // nlohmann reads a braced list of pairs that begin with a string as an object, so this is
  // {"request": ...}. Value and error come back as one string, and the expected text tells them
  // apart.
  std::string run(const Json& request) {
    auto answer = run_command_row(row, Json{{"request", request}}, context);
    return answer ? *answer : answer.error();
  }
};

TEST_F(SetupRequestTest, OptionalFieldsTakeTheirDefaults) {
  // wgEnabled is the one switch that is on when left out; localOnly is off and the text fields are
  // empty.
  EXPECT_EQ(run(minimal()),
            R"({"instancePath":"~/veskari","apps":["a"],"adminPassword":"","domain":"","acmeMode":"","dnsProvider":"",)"
            R"("dnsEnv":"","wgEnabled":true,"wgPort":"","wgEndpoint":"","localOnly":false})");
  // The values set here differ from the defaults, so a field the decoder passed over would show.
  // The unknown key must not make the request fail.
  auto full = minimal();
  full["wgEnabled"] = false;
  full["localOnly"] = true;
  full["wgPort"] = "443";
  full["unknownKey"] = {1, 2};
  // Json::parse also guards the call: an error sentence is not JSON and would throw here.
  EXPECT_EQ(Json::parse(run(full))["wgEnabled"], false);
  EXPECT_EQ(Json::parse(run(full))["localOnly"], true);
  EXPECT_EQ(Json::parse(run(full))["wgPort"], "443");
}

TEST_F(SetupRequestTest, DecodeErrorsNameTheFirstFieldThatDoesNotFit) {
  const std::string lead = "invalid args `request` for command `complete_setup`: ";
  // With two fields missing, the error names instancePath, not adminEmail. Leaving adminPassword
  // out gives its default, but an explicit null is refused, and the text "true" is not converted
  // to a boolean. The last cases replace the whole request, so the error is about the struct and
  // not about a field.
  const struct {
    std::function<void(Json&)> change;
    std::string detail;
  } cases[] = {
      {[](Json& r) { r.erase("recommendedApps"); }, "missing field `recommendedApps`"},
      {[](Json& r) { r.erase("adminEmail"); }, "missing field `adminEmail`"},
      {[](Json& r) { r.erase("instancePath"); r.erase("adminEmail"); }, "missing field `instancePath`"},
      {[](Json& r) { r["serverHost"] = nullptr; }, "invalid type: null, expected a string"},
      {[](Json& r) { r["recommendedApps"] = "whatsapp"; }, "invalid type: string \"whatsapp\", expected a sequence"},
      {[](Json& r) { r["recommendedApps"] = {"a", 1}; }, "invalid type: integer `1`, expected a string"},
      {[](Json& r) { r["wgEnabled"] = "true"; }, "invalid type: string \"true\", expected a boolean"},
      {[](Json& r) { r["adminPassword"] = nullptr; }, "invalid type: null, expected a string"},
      {[](Json& r) { r = Json::array(); }, "invalid type: sequence, expected struct SetupRequest"},
      {[](Json& r) { r = nullptr; }, "invalid type: null, expected struct SetupRequest"},
      {[](Json& r) { r = "x"; }, "invalid type: string \"x\", expected struct SetupRequest"},
  };
  for (const auto& c : cases) {
    // A new request for each case keeps one change from leaking into the next.
    auto request = minimal();
    c.change(request);
    EXPECT_EQ(run(request), lead + c.detail) << c.detail;
  }
  // Without the "request" key, decoding does not get as far as the fields: the sentence names the
  // missing argument and the command.
  auto answer = run_command_row(row, Json::object(), context);
  EXPECT_EQ(answer.error(),
            "invalid args `request` for command `complete_setup`: command complete_setup missing required key request");
}

}  // namespace
}  // namespace veskari

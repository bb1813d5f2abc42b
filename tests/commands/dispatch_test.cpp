#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

class DispatchTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv site{"VESKARI_SITE_URL", std::nullopt};
  ScopedEnv veskari_home{"VESKARI_HOME", std::nullopt};
  AppContext context;

  std::expected<std::string, std::string> call(std::string_view name, std::string_view args_json = "{}") {
    return dispatch(name, Json::parse(args_json), context);
  }
  std::filesystem::path settings() const { return dir / ".config/veskari/desktop.env"; }
};

TEST_F(DispatchTest, TableNamesAreUniqueAndEveryArgumentHasAKnownKey) {
  std::set<std::string_view> names;
  const std::set<std::string_view> keys = {"url",         "instancePath", "paths", "request", "serverHost", "serverUser",
                                           "fingerprint", "title",        "body",  "start",   "folder"};
  for (const auto& command : command_table()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    for (const auto& arg : command.args) EXPECT_TRUE(keys.contains(arg.key)) << command.name << " " << arg.key;
    EXPECT_NE(command.body, nullptr);
  }
}

// The table as the page and the shell rely on it, written out independently: a command moved
// onto another thread, an argument renamed, reordered or given another JSON type fails here.
TEST(CommandTable, EveryCommandHasItsArgumentsAndThread) {
  using enum ArgType;
  using enum RunsOn;
  struct Expected {
    std::string_view name;
    std::vector<std::pair<std::string_view, ArgType>> args;
    RunsOn runs_on;
  };
  const std::vector<Expected> expected = {
      {"host_os", {}, Serial},
      {"target_url", {}, Serial},
      {"save_target_url", {{"url", String}}, Serial},
      {"forget_instance", {}, Serial},
      {"discover_local_instances", {}, Serial},
      {"open_portal", {{"url", String}}, TaskPool},
      {"probe_portal", {{"url", String}}, TaskPool},
      {"start_demo", {}, Serial},
      {"start_local_portal", {{"instancePath", String}}, Serial},
      {"complete_setup", {{"request", SetupRequest}}, Serial},
      {"cancel_setup", {}, TaskPool},
      {"retry_server_login", {{"request", SetupRequest}}, Serial},
      {"check_server_connection", {{"serverHost", String}, {"serverUser", String}}, Serial},
      {"server_host_key", {{"serverHost", String}}, Serial},
      {"trust_server_host_key", {{"serverHost", String}, {"fingerprint", String}}, Serial},
      {"recommended_apps", {{"instancePath", String}}, Serial},
      {"sink_status", {{"instancePath", String}}, Serial},
      {"process_sink", {{"instancePath", String}}, Serial},
      {"open_sink", {{"instancePath", String}}, Serial},
      {"stage_sink_files", {{"instancePath", String}, {"paths", StringArray}}, Serial},
      {"notify_import", {{"title", String}, {"body", String}}, TaskPool},
      {"take_opened_files", {}, TaskPool},
      {"choose_folder", {{"title", String}, {"start", String}}, TaskPool},
      {"instance_folders", {{"instancePath", String}}, Serial},
      {"open_instance_folder", {{"instancePath", String}, {"folder", String}}, Serial},
  };
  ASSERT_EQ(command_table().size(), expected.size());
  for (const auto& want : expected) {
    SCOPED_TRACE(want.name);
    const Command* row = find_command(want.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->runs_on, want.runs_on);
    std::vector<std::pair<std::string_view, ArgType>> args;
    for (const auto& arg : row->args) args.emplace_back(arg.key, arg.type);
    EXPECT_EQ(args, want.args);
  }
}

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
    ASSERT_EQ(answer.has_value(), c.ok) << c.name << " " << c.args;
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.expected) << c.name << " " << c.args;
  }
  EXPECT_FALSE(std::filesystem::exists(settings())) << "a refused call must not write the settings file";
}

TEST_F(DispatchTest, ArgumentsThatAreNotAnObjectCountAsMissing) {
  auto answer = dispatch("save_target_url", Json::array(), context);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "invalid args `url` for command `save_target_url`: command save_target_url missing required key url");
}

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
  OrderedJson out = paths;
  out.push_back(folder);
  return out;
}

TEST_F(DispatchTest, FirstFailingArgumentInTableOrderWins) {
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
    auto answer = run_command_row(row, Json::parse(c.args), context);
    EXPECT_EQ(answer ? *answer : answer.error(), c.expected) << c.args;
  }
}

// The setup command's request, decoded through the bridge: the body answers what it got.
class SetupRequestTest : public DispatchTest {
 public:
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
  const Command row = Row<SetupRequestArg<"request">>::command<echo>("complete_setup", RunsOn::Serial);
  static Json minimal() {
    return Json::parse(R"({"instancePath":"~/veskari","serverHost":"","serverUser":"","siteUrl":"",
      "archiveRoot":"~/Archive","recommendedApps":["a"],"adminUser":"","adminEmail":""})");
  }
  std::string run(const Json& request) {
    auto answer = run_command_row(row, Json{{"request", request}}, context);
    return answer ? *answer : answer.error();
  }
};

TEST_F(SetupRequestTest, OptionalFieldsTakeTheirDefaults) {
  EXPECT_EQ(run(minimal()),
            R"({"instancePath":"~/veskari","apps":["a"],"adminPassword":"","domain":"","acmeMode":"","dnsProvider":"",)"
            R"("dnsEnv":"","wgEnabled":true,"wgPort":"","wgEndpoint":"","localOnly":false})");
  auto full = minimal();
  full["wgEnabled"] = false;
  full["localOnly"] = true;
  full["wgPort"] = "443";
  full["unknownKey"] = {1, 2};
  EXPECT_EQ(Json::parse(run(full))["wgEnabled"], false);
  EXPECT_EQ(Json::parse(run(full))["localOnly"], true);
  EXPECT_EQ(Json::parse(run(full))["wgPort"], "443");
}

TEST_F(SetupRequestTest, DecodeErrorsNameTheFirstFieldThatDoesNotFit) {
  const std::string lead = "invalid args `request` for command `complete_setup`: ";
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
    auto request = minimal();
    c.change(request);
    EXPECT_EQ(run(request), lead + c.detail) << c.detail;
  }
  auto answer = run_command_row(row, Json::object(), context);
  EXPECT_EQ(answer.error(),
            "invalid args `request` for command `complete_setup`: command complete_setup missing required key request");
}

}  // namespace
}  // namespace veskari

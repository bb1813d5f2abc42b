// The home-server exchanges against a real OpenSSH server on loopback (see ssh_server.hpp):
// the connection check, the login with the stand-in's setup_authelia.sh, the odd outputs a
// server can give (from fixture scripts), and a whole home-server complete_setup.
#include <gtest/gtest.h>

#include <memory>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/os_error.hpp"
#include "setup/server_login.hpp"
#include "setup_test_support.hpp"
#include "ssh_server.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::ScopedEnv;
using testing::SshServer;
using testing::TempDir;
using testing::write_file;

const fs::path stand_in_login_script = fs::path(VESKARI_SOURCE_DIR) / "stand-in-server/scripts/setup_authelia.sh";

class SshTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::make_unique<TempDir>();
    server_ = std::make_unique<SshServer>(root_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    root_.reset();
  }
  void SetUp() override {
    if (!server_->skip_reason().empty()) GTEST_SKIP() << server_->skip_reason();
    // Each test starts with a server that has no login yet.
    fs::remove_all(server_->remote_home());
    fs::create_directories(server_->remote_home());
  }

  static fs::path login_state() { return server_->remote_home() / "veskari-private/login"; }

  // An installation folder whose setup_authelia.sh is `script`.
  fs::path installation_with(const std::string& script) {
    const fs::path folder = dir / ("F" + std::to_string(++folders));
    testing::make_installation(folder);
    write_file(folder / "scripts/setup_authelia.sh", script);
    return folder;
  }
  fs::path stand_in_installation() { return installation_with(read_file(stand_in_login_script)); }

  std::expected<std::optional<AdminCredentials>, std::string> login(const fs::path& folder, AdminLogin values) {
    return run_authelia_setup(folder, "homeserver.lan", SshServer::user, values);
  }

  static inline std::unique_ptr<TempDir> root_;
  static inline std::unique_ptr<SshServer> server_;
  TempDir dir;
  int folders = 0;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "xdg").string()};
  ScopedEnv path{"PATH", testing::path_with_first(server_->client_bin().string())};
  AppContext context;
  const AdminLogin admin{.user = "admin", .email = "admin@example.org", .site_url = "http://homeserver.lan/",
                         .password = ""};
};

TEST_F(SshTest, ConnectionCheck) {
  const std::string unreachable =
      "Could not reach root@homeserver.lan over SSH. Make sure the server is on, homeserver.lan is still its real "
      "address, and your key is authorized (from a terminal: ssh-copy-id root@homeserver.lan). You can finish setup "
      "anyway and fix this later -- it won't stop the install, but the portal won't be reachable until it's "
      "resolved.";
  TempDir empty;
  const struct {
    const char* what;
    std::string path;
    std::expected<std::string, std::string> answer;
  } cases[] = {
      {"authorized key", testing::path_with_first(server_->client_bin().string()), "null"},
      {"refused key", testing::path_with_first(server_->stranger_bin().string()), std::unexpected(unreachable)},
      {"no ssh client", empty.path().string(), std::unexpected("Could not run ssh: " + os_error_text(ENOENT))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv with{"PATH", c.path};
    EXPECT_EQ(dispatch("check_server_connection", Json{{"serverHost", " homeserver.lan "}, {"serverUser", "root"}},
                       context),
              c.answer);
  }
}

TEST_F(SshTest, TheStandInScriptCreatesOneLoginAndThenReportsIt) {
  const fs::path folder = stand_in_installation();
  auto first = login(folder, admin);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->username, "admin");
  EXPECT_EQ((*first)->password.size(), 24u) << "a password the server chose";
  EXPECT_EQ(mode_of(login_state() / "users_database.yml"), 0600u);
  EXPECT_EQ(read_file(login_state() / "users_database.yml").find((*first)->password), std::string::npos)
      << "only a hash is kept";

  auto second = login(folder, admin);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->has_value()) << "ALREADY_CONFIGURED";
}

TEST_F(SshTest, AChosenPasswordIsNotEchoedBack) {
  AdminLogin chosen = admin;
  chosen.password = "  correct-horse-9  ";
  auto result = login(stand_in_installation(), chosen);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->username, "admin");
  EXPECT_EQ((*result)->password, "(the password you chose)");
}

TEST_F(SshTest, ArgumentsArriveExactlyAsChecked) {
  // Empty, tilde-led and option-like values: a fixture script reports what it received.
  const fs::path folder = installation_with(
      "printf 'ADMIN_USER=%s|%s|%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" \"$4\" \"$HOME\"\n"
      "echo ADMIN_PASSWORD=p\n");
  const struct {
    AdminLogin values;
    std::string received;
  } cases[] = {
      {{.user = "~admin", .email = "-e@x", .site_url = "http://h/~x/", .password = ""}, "4|~admin|-e@x|http://h/~x/|"},
      {{.user = "-n", .email = "~", .site_url = "http://h/", .password = "~/password%+"},
       "4|-n|~|http://h/|~/password%+"},
  };
  for (const auto& c : cases) {
    auto result = login(folder, c.values);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->username, c.received + "|" + server_->remote_home().string());
  }
}

TEST_F(SshTest, WhatOddServersSay) {
  const std::string unexpected =
      "The server didn't report a new login the way this was expecting -- check it by hand: docker logs "
      "veskari_authelia";
  // More than a pipe holds, both ways, so the script, its output and its errors all have to
  // flow at the same time.
  const std::string chatty = "# " + std::string(200000, 'x') +
                             "\nhead -c 300000 /dev/zero | tr '\\0' e >&2\nhead -c 300000 /dev/zero | tr '\\0' o\n"
                             "printf '\\nADMIN_USER=big\\nADMIN_PASSWORD=p\\n'\n";
  const struct {
    const char* what;
    std::string script;
    std::string password;
    std::optional<std::pair<std::string, std::string>> credentials;  // nullopt: no new login
    std::string error;
  } cases[] = {
      {"already configured among other lines", "echo ADMIN_USER=x; echo 'login: ALREADY_CONFIGURED'", "",
       std::nullopt, ""},
      {"nothing useful", "echo 'all done'", "", std::nullopt, unexpected},
      {"no password line after an empty password", "echo ADMIN_USER=admin", "", std::nullopt, unexpected},
      {"no password line after a chosen one", "echo ADMIN_USER=admin", "chosen-password",
       std::pair{"admin", "(the password you chose)"}, ""},
      {"CRLF lines", "printf 'ADMIN_USER=admin\\r\\nADMIN_PASSWORD=pw\\r\\n'", "", std::pair{"admin", "pw"}, ""},
      {"failure with a reason", "echo '  disk full  ' >&2; echo ADMIN_USER=x; exit 3", "", std::nullopt, "disk full"},
      {"failure without a reason", "exit 3", "", std::nullopt, "Could not set up the login on the server."},
      {"large exchange", chatty, "", std::pair{"big", "p"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AdminLogin values = admin;
    values.password = c.password;
    auto result = login(installation_with(c.script), values);
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->has_value(), c.credentials.has_value());
    if (c.credentials) {
      EXPECT_EQ((*result)->username, c.credentials->first);
      EXPECT_EQ((*result)->password, c.credentials->second);
    }
  }
}

TEST_F(SshTest, HomeServerSetupEndsWithTheNewLogin) {
  // Fully installed folders: no installation step runs, only the configuration and ssh.
  const auto request_for = [](const fs::path& folder) {
    auto r = testing::home_server_request(folder);
    r.server_user = SshServer::user;
    r.admin_user = "admin";
    return r;
  };
  auto request = request_for(stand_in_installation());
  auto answer = dispatch("complete_setup", Json{{"request", testing::to_request_json(request)}}, context);
  ASSERT_TRUE(answer) << answer.error();
  const auto result = OrderedJson::parse(*answer);
  ASSERT_EQ(result["adminCredentials"].size(), 2u) << *answer;
  const std::string password = result["adminCredentials"]["password"];
  EXPECT_EQ(*answer, OrderedJson({{"url", "http://homeserver.lan/"},
                                  {"instancePath", request.instance_path},
                                  {"warnings", OrderedJson::array()},
                                  {"adminCredentials", {{"username", "admin"}, {"password", password}}}})
                         .dump());
  EXPECT_EQ(read_file(dir / "xdg/veskari/desktop.env"), "SITE_URL=http://homeserver.lan/\n");

  // A second installation for the same server: the login exists, nothing is said about it.
  request = request_for(stand_in_installation());
  answer = dispatch("complete_setup", Json{{"request", testing::to_request_json(request)}}, context);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(OrderedJson::parse(*answer)["warnings"], OrderedJson::array());
  EXPECT_EQ(OrderedJson::parse(*answer)["adminCredentials"], nullptr);

  // A login that fails on the server is a warning; the setup still succeeds.
  request = request_for(installation_with("echo 'no docker here' >&2; exit 1"));
  answer = dispatch("complete_setup", Json{{"request", testing::to_request_json(request)}}, context);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(OrderedJson::parse(*answer)["warnings"], OrderedJson::array({"Could not set up the login: no docker here"}));
}

}  // namespace
}  // namespace veskari

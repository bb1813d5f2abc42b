// The home-server exchanges against a real OpenSSH server on loopback (see ssh_server.hpp):
// the connection check, the login with the stand-in's setup_authelia.sh, the odd outputs a
// server can give (from fixture scripts), and a whole home-server complete_setup.
#include <gtest/gtest.h>

#include <memory>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/os_error.hpp"
#include "setup/host_keys.hpp"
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

// This path comes from the source tree through a build-time macro, so the tests run the
// repository's own script. It is only read; each installation gets a copy of its contents.
const fs::path stand_in_login_script = fs::path(VESKARI_SOURCE_DIR) / "stand-in-server/scripts/setup_authelia.sh";

// One sshd serves the whole suite, because starting it means generating keys and waiting for its
// log. Everything on the client side (folder, environment, AppContext) belongs to the fixture
// object, which gtest builds anew for each test. State on the server's side is therefore the only
// thing that can leak between tests, and SetUp clears it.
class SshTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder has to exist before the server, which writes its keys, configuration and client
    // wrappers into it. If sshd can't be used here, the constructor leaves a skip reason for SetUp
    // instead of a running server.
    root_ = std::make_unique<TempDir>();
    server_ = std::make_unique<SshServer>(root_->path());
  }
  static void TearDownTestSuite() {
    // The server goes first: its destructor sends SIGTERM and joins the thread reading sshd's log,
    // all before the folder it was built on is given up.
    server_.reset();
    root_.reset();
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and gtest then leaves out the test body, so the bodies can
    // rely on a running server.
    if (!server_->skip_reason().empty()) GTEST_SKIP() << server_->skip_reason();
    // Each test starts with a server that has no login yet.
    fs::remove_all(server_->remote_home());
    // The folder itself must be back before a test logs in, since sshd hands this path to each
    // session as HOME.
    fs::create_directories(server_->remote_home());
  }

  static fs::path login_state() { return server_->remote_home() / "veskari-private/login"; }

  // An installation folder whose setup_authelia.sh is `script`.
  fs::path installation_with(const std::string& script) {
    // The counter gives F1, F2 and so on, so a test that needs several installations never writes
    // one over another. It starts again at 0 for each test, along with a new `dir`.
    const fs::path folder = dir / ("F" + std::to_string(++folders));
    testing::make_installation(folder);
    write_file(folder / "scripts/setup_authelia.sh", script);
    return folder;
  }
  fs::path stand_in_installation() { return installation_with(read_file(stand_in_login_script)); }

  // The result has three outcomes: an error text, an empty optional when the server already had a
  // login, and credentials when one was made. Tests must check the outer value before looking at
  // the optional. The host name needn't resolve, because the wrapper's configuration sends every
  // name to 127.0.0.1.
  std::expected<std::optional<AdminCredentials>, std::string> login(const fs::path& folder, AdminLogin values) {
    return run_authelia_setup(folder, "homeserver.lan", SshServer::user, values);
  }

  static inline std::unique_ptr<TempDir> root_;
  static inline std::unique_ptr<SshServer> server_;
  // Members are built in the order they are declared, so `dir` has to stay above the environment
  // values made from it, and those above `context`, which is then constructed with the test
  // environment already in place.
  TempDir dir;
  int folders = 0;
  // This is the client's HOME, not the remote one. The trust tests put their known_hosts file
  // under it, at the path where a user's own would be.
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "xdg").string()};
  // The default `ssh` logs in with the authorized key and accepts any host key. Tests about other
  // keys or servers put another wrapper first with a ScopedEnv of their own. This initializer runs
  // before SetUp can skip, which works because client_bin() only joins a path and needs no running
  // sshd.
  ScopedEnv path{"PATH", testing::path_with_first(server_->client_bin().string())};
  AppContext context;
  // An empty password leaves the choice to the server. The value is const, so a test that needs
  // another password changes a copy.
  const AdminLogin admin{.user = "admin", .email = "admin@example.org", .site_url = "http://homeserver.lan/",
                         .password = ""};
};

TEST_F(SshTest, ConnectionCheck) {
  const std::string unreachable =
      "Could not reach root@homeserver.lan over SSH. Make sure the server is on, homeserver.lan is still its real "
      "address, and your key is authorized (from a terminal: ssh-copy-id root@homeserver.lan). You can finish setup "
      "anyway and fix this later -- it won't stop the install, but the portal won't be reachable until it's "
      "resolved.";
  // This empty folder becomes the whole PATH in the last case, not just its first entry; otherwise
  // the system's real ssh would still be found and ENOENT would never come up.
  TempDir empty;
  const struct {
    const char* what;
    std::string path;
    std::expected<std::string, std::string> answer;
  } cases[] = {
      {"authorized key", testing::path_with_first(server_->client_bin().string()), "null"},
      {"refused key", testing::path_with_first(server_->stranger_bin().string()),
       std::unexpected(unreachable + " The server refused this computer's SSH key.")},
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

// The unreachable-server text, then the sentence that names the cause.
std::string unreachable_because(const std::string& cause) {
  // The same wording is spelled out in ConnectionCheck, so a change to the message has to be made
  // in both places. The space at the end separates it from the cause.
  return "Could not reach root@homeserver.lan over SSH. Make sure the server is on, homeserver.lan is still its "
         "real address, and your key is authorized (from a terminal: ssh-copy-id root@homeserver.lan). You can "
         "finish setup anyway and fix this later -- it won't stop the install, but the portal won't be reachable "
         "until it's resolved. " + cause;
}

// "ssh-ed25519 AAAA…" of a public key file, without its comment.
std::string key_of(const fs::path& pub) {
  const std::string line = read_file(pub);
  // A public key line reads "type blob comment", and the cut falls at the second space. The
  // comment field has to be there: without it the search finds nothing and the whole line comes
  // back, line break included.
  const auto second = line.find(' ', line.find(' ') + 1);
  return line.substr(0, second);
}

std::string fingerprint_of(const fs::path& pub) {
  const std::string listed = testing::output_of("/usr/bin/ssh-keygen", {"-l", "-E", "sha256", "-f", pub.string()});
  // ssh-keygen prints a line such as "256 SHA256:abc name (ED25519)". With that line `start` is 4
  // and the next space is at 14, so ten characters are kept: "SHA256:abc", prefix included, which
  // is the form the commands exchange.
  const auto start = listed.find("SHA256:");
  return listed.substr(start, listed.find(' ', start) - start);
}

TEST_F(SshTest, EachCauseOfAFailedConnectionHasItsOwnSentence) {
  const fs::path empty_known = dir / "empty_known_hosts";
  write_file(empty_known, "");
  const fs::path changed_known = dir / "changed_known_hosts";
  // The entry uses the name homeserver.lan because strict_bin sets that as HostKeyAlias, and ssh
  // looks the key up under the alias. The other key is also ed25519, so ssh sees a changed key
  // rather than a type it has no record of.
  write_file(changed_known, "homeserver.lan " + key_of(server_->other_key_pub()) + "\n");
  // Each wrapper makes the real ssh fail in one way. The last two cases get there through
  // HostName: a loopback port that was just bound and released again, and a name under .invalid, a
  // domain reserved so that it never resolves. The expected sentences still say homeserver.lan,
  // the name the user typed.
  const struct {
    const char* what;
    fs::path bin;
    std::string cause;
  } cases[] = {
      {"host key not known yet", server_->strict_bin(empty_known),
       "This computer doesn't know the server's host key yet, so ssh won't connect without asking: check the key's "
       "fingerprint and trust this server."},
      {"host key changed", server_->strict_bin(changed_known),
       "The server's host key has changed since this computer last connected. Someone may be intercepting the "
       "connection: don't connect until you know why. If you reinstalled the server, remove its old key with: "
       "ssh-keygen -R homeserver.lan"},
      {"nothing listening", server_->unreachable_bin("127.0.0.1", SshServer::unused_port()),
       "The server refused the connection: SSH may not be running on homeserver.lan."},
      {"name not found", server_->unreachable_bin("veskari-test.invalid", 22),
       "The name homeserver.lan could not be found: check the address, or this computer's network."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv with{"PATH", testing::path_with_first(c.bin.string())};
    EXPECT_EQ(dispatch("check_server_connection", Json{{"serverHost", "homeserver.lan"}, {"serverUser", "root"}},
                       context),
              std::unexpected(unreachable_because(c.cause)));
  }
}

// A plain TEST, without the fixture, so it also runs on machines where sshd can't be started and
// the SshTest cases are skipped.
TEST(SshCauses, ReadFromWhatSshPrinted) {
  // The time-out cannot be staged on loopback; ssh's wording for it (and the others) is here.
  const struct {
    // Some samples share a line: "Host key verification failed." ends both the changed-key and the
    // unknown-key output. The classification must therefore rest on the more specific line before
    // it. The \r\n endings are part of the input that has to be coped with.
    const char* err;
    SshCause cause;
  } cases[] = {
      {"ssh: connect to host 10.0.0.9 port 22: Connection timed out\r\n", SshCause::TimedOut},
      {"Connection timed out during banner exchange\r\n", SshCause::TimedOut},
      {"ssh: Could not resolve hostname x: Temporary failure in name resolution\r\n", SshCause::NameNotResolved},
      {"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\r\nHost key verification failed.\r\n",
       SshCause::ChangedHostKey},
      {"No ED25519 host key is known for x and you have requested strict checking.\r\nHost key verification "
       "failed.\r\n",
       SshCause::UnknownHostKey},
      {"", SshCause::Unknown},
      {"kex_exchange_identification: read: Connection reset by peer\r\n", SshCause::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ssh_cause(c.err), c.cause) << c.err;
  // An unknown cause adds no sentence, so no guess is presented to the user as the reason.
  EXPECT_EQ(ssh_cause_text(SshCause::Unknown, "x"), "");
}

TEST_F(SshTest, TrustingTheServerAddsExactlyTheKeyTheUserWasShown) {
  // The file doesn't exist yet. The same path goes to strict_bin as UserKnownHostsFile, so the
  // entry that the trust command writes is the one ssh later checks.
  const fs::path known = dir / "home/.ssh/known_hosts";
  ScopedEnv with{"PATH", testing::path_with_first(server_->strict_bin(known).string())};
  const Json host{{"serverHost", "homeserver.lan"}};
  auto offered = dispatch("server_host_key", host, context);
  ASSERT_TRUE(offered) << offered.error();
  const std::string fingerprint = fingerprint_of(server_->host_key_pub());
  // The expected fingerprint is computed by ssh-keygen from the key file on disk, independently of
  // the scan. The comparison is on text, so the order of the JSON fields counts too.
  EXPECT_EQ(*offered, R"({"known":false,"keyType":"ssh-ed25519","fingerprint":")" + fingerprint + R"("})");

  // A fingerprint other than the server's own is refused, and nothing is written.
  const std::string other = fingerprint_of(server_->other_key_pub());
  EXPECT_EQ(dispatch("trust_server_host_key", Json{{"serverHost", "homeserver.lan"}, {"fingerprint", other}}, context),
            std::unexpected("The server's host key is not the one you were shown (it is now " + fingerprint +
                            "). Check it again before trusting it."));
  EXPECT_FALSE(fs::exists(known));

  auto trusted =
      dispatch("trust_server_host_key", Json{{"serverHost", "homeserver.lan"}, {"fingerprint", fingerprint}}, context);
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(*trusted, "null");
  // The entry holds name, type and blob, without the key file's comment, and ends in a line break
  // so that a later entry starts on its own line.
  EXPECT_EQ(read_file(known), "homeserver.lan " + key_of(server_->host_key_pub()) + "\n");
  // These are the modes for a file and folder that trusting had to create; a file that was already
  // there keeps its own, as the next test checks.
  EXPECT_EQ(mode_of(known), 0600u);
  EXPECT_EQ(mode_of(known.parent_path()), 0700u);
  // The strict wrapper now connects without a question, which shows that ssh itself accepts the
  // entry that was written.
  EXPECT_EQ(dispatch("check_server_connection", Json{{"serverHost", "homeserver.lan"}, {"serverUser", "root"}},
                     context),
            std::string("null"));
  // Once the name is on file there is nothing left to offer, so key type and fingerprint come back
  // empty.
  EXPECT_EQ(dispatch("server_host_key", host, context), std::string(R"({"known":true,"keyType":"","fingerprint":""})"));
}

TEST_F(SshTest, TrustAppendsToAKnownHostsFileAndKeepsItsMode) {
  const fs::path known = dir / "home/.ssh/known_hosts";
  write_file(known, "other.lan ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOther");  // no final line break
  // 0644 differs from the 0600 that a newly created file gets, so a rewrite that reset the mode
  // would show.
  fs::permissions(known, fs::perms(0644));
  ScopedEnv with{"PATH", testing::path_with_first(server_->strict_bin(known).string())};
  const std::string fingerprint = fingerprint_of(server_->host_key_pub());
  ASSERT_EQ(
      dispatch("trust_server_host_key", Json{{"serverHost", "homeserver.lan"}, {"fingerprint", fingerprint}}, context),
      std::string("null"));
  // The missing line break has to be added before the new entry; otherwise the two would run
  // together on one line and both be spoiled.
  EXPECT_EQ(read_file(known), "other.lan ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOther\nhomeserver.lan " +
                                  key_of(server_->host_key_pub()) + "\n");
  EXPECT_EQ(mode_of(known), 0644u);
}

TEST_F(SshTest, AChangedKeyIsNeitherOfferedNorReplaced) {
  const fs::path known = dir / "home/.ssh/known_hosts";
  const std::string on_file = "homeserver.lan " + key_of(server_->other_key_pub()) + "\n";
  write_file(known, on_file);
  ScopedEnv with{"PATH", testing::path_with_first(server_->strict_bin(known).string())};
  // "known" means that the name has an entry, not that the entry matches the server. Here it holds
  // another key, and the answer still offers no fingerprint to trust.
  EXPECT_EQ(dispatch("server_host_key", Json{{"serverHost", "homeserver.lan"}}, context),
            std::string(R"({"known":true,"keyType":"","fingerprint":""})"));
  // Even the server's true current fingerprint doesn't get past an existing entry. The user has to
  // remove the old key first, so a changed key can't be accepted with one click.
  EXPECT_EQ(dispatch("trust_server_host_key",
                     Json{{"serverHost", "homeserver.lan"}, {"fingerprint", fingerprint_of(server_->host_key_pub())}},
                     context),
            std::unexpected(std::string("This computer already has a host key for homeserver.lan; it is not replaced "
                                        "from here. If the server was reinstalled, remove the old key with: "
                                        "ssh-keygen -R homeserver.lan")));
  EXPECT_EQ(read_file(known), on_file);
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

  // The remote home isn't cleared within a test, so the script finds the login from the first run.
  // That is a success with an empty optional, not an error.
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
  // The caller gets this fixed text in place of the password, so what the user typed doesn't
  // travel back in the answer.
  EXPECT_EQ((*result)->password, "(the password you chose)");
}

TEST_F(SshTest, ArgumentsArriveExactlyAsChecked) {
  // Empty, tilde-led and option-like values: a fixture script reports what it received.
  const fs::path folder = installation_with(
      "printf 'ADMIN_USER=%s|%s|%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" \"$4\" \"$HOME\"\n"
      "echo ADMIN_PASSWORD=p\n");
  // These values would go wrong if the remote shell expanded a tilde, dropped an empty argument or
  // split a word. The count comes first in `received` so that a lost empty password shows up as 3
  // instead of 4.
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
  // The rows fix which signal wins. ALREADY_CONFIGURED beats an ADMIN_USER line, and a non-zero
  // exit beats both output and credentials, with the trimmed error output as the message. A
  // missing password line is accepted only if the user chose the password, since otherwise nobody
  // would learn it. In the large exchange, printf starts with a line break so that ADMIN_USER
  // doesn't end up at the tail of the 300000 characters before it.
  const struct {
    const char* what;
    std::string script;
    std::string password;
    std::optional<std::pair<std::string, std::string>> credentials;  // nullopt: no new login
    // An empty text here means the call must succeed; `credentials` is then compared, and in the
    // failure rows it is not looked at.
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
    // Each row gets an installation of its own. The remote home is shared by all rows, which does
    // no harm because these scripts write nothing there.
    auto result = login(installation_with(c.script), values);
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    // This has to be an ASSERT: the lines below dereference the optional, which is only valid once
    // both sides agree that it holds a value.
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
  // The server makes up the password, so it is taken from the answer and put into the expected
  // object. Every other field is still compared exactly, and OrderedJson keeps the key order so
  // that the two texts can match.
  const std::string password = result["adminCredentials"]["password"];
  EXPECT_EQ(*answer, OrderedJson({{"url", "http://homeserver.lan/"},
                                  {"instancePath", request.instance_path},
                                  {"warnings", OrderedJson::array()},
                                  {"warningCauses", OrderedJson::array()},
                                  {"adminCredentials", {{"username", "admin"}, {"password", password}}}})
                         .dump());
  EXPECT_EQ(read_file(dir / "xdg/veskari/desktop.env"), "SITE_URL=http://homeserver.lan/\n");

  // A second installation for the same server: the login exists, nothing is said about it.
  request = request_for(stand_in_installation());
  // Only the installation folder is new; the remote home still holds the login from the first
  // setup, so the script reports it as already configured.
  answer = dispatch("complete_setup", Json{{"request", testing::to_request_json(request)}}, context);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(OrderedJson::parse(*answer)["warnings"], OrderedJson::array());
  EXPECT_EQ(OrderedJson::parse(*answer)["adminCredentials"], nullptr);

  // A login that fails on the server is a warning; the setup still succeeds.
  request = request_for(installation_with("echo 'no docker here' >&2; exit 1"));
  answer = dispatch("complete_setup", Json{{"request", testing::to_request_json(request)}}, context);
  ASSERT_TRUE(answer) << answer.error();
  // The script's error output becomes the end of the warning. The only cause is "login" and not
  // "server", because the connection itself worked.
  EXPECT_EQ(OrderedJson::parse(*answer)["warnings"], OrderedJson::array({"Could not set up the login: no docker here"}));
  EXPECT_EQ(OrderedJson::parse(*answer)["warningCauses"], OrderedJson::array({"login"}));
}

TEST_F(SshTest, TheLoginCanBeTriedAgainOnceTheServerIsTrusted) {
  // A first connection to a server whose key is not on file yet: the setup finishes with
  // the connection warning and no login; after trusting the key the login is set up.
  const fs::path known = dir / "home/.ssh/known_hosts";
  // No known_hosts file exists at this point, so the strict ssh refuses the server as unknown
  // until the trust command below creates it.
  ScopedEnv with{"PATH", testing::path_with_first(server_->strict_bin(known).string())};
  auto request = testing::home_server_request(stand_in_installation());
  request.server_user = SshServer::user;
  request.admin_user = "admin";
  // The same request serves the setup and every retry, as a page would send it again; only the
  // known_hosts file and the server's state change in between.
  const Json sent{{"request", testing::to_request_json(request)}};
  auto answer = dispatch("complete_setup", sent, context);
  ASSERT_TRUE(answer) << answer.error();
  const auto warnings = OrderedJson::parse(*answer)["warnings"];
  // Both lists have the same order: index 0 is the connection, index 1 the login that couldn't
  // follow from it.
  ASSERT_EQ(warnings.size(), 2u) << *answer;
  EXPECT_EQ(warnings[1], "Could not set up the login for admin: the server wasn't reachable. Run this again from "
                         "Settings once it is.");
  // What each warning is about travels beside it, for the page to offer the retry.
  EXPECT_EQ(OrderedJson::parse(*answer)["warningCauses"], OrderedJson::array({"server", "login"}));

  const std::string unknown_key =
      unreachable_because("This computer doesn't know the server's host key yet, so ssh won't connect without "
                          "asking: check the key's fingerprint and trust this server.");
  EXPECT_EQ(warnings[0], unknown_key);
  EXPECT_EQ(dispatch("retry_server_login", sent, context), std::unexpected(unknown_key)) << "still not trusted";
  // Neither the setup nor the refused retry left anything on the server, so the login made further
  // down has to come from the retry after trusting.
  EXPECT_FALSE(fs::exists(login_state()));

  ASSERT_TRUE(dispatch("trust_server_host_key",
                       Json{{"serverHost", "homeserver.lan"}, {"fingerprint", fingerprint_of(server_->host_key_pub())}},
                       context));
  auto retried = dispatch("retry_server_login", sent, context);
  ASSERT_TRUE(retried) << retried.error();
  // The retry answers with the credentials object itself, while complete_setup nests it under
  // adminCredentials.
  const auto login = OrderedJson::parse(*retried);
  EXPECT_EQ(login["username"], "admin");
  EXPECT_EQ(login["password"].get<std::string>().size(), 24u);
  // Again: the server has its login now.
  EXPECT_EQ(dispatch("retry_server_login", sent, context), std::string("null"));
}

}  // namespace
}  // namespace veskari

// The setup steps without a home server: option injection and remote quoting, the login
// report, the recommended apps, the installation sequence's failures and complete_setup's
// failure/warning boundary. Child processes are real; where a step needs an interpreter
// that misbehaves in a way real pip can't be made to (failing without a word), a small
// shell script stands in for it and the test says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/os_error.hpp"
#include "setup/install_sequence.hpp"
#include "setup/recommended_apps.hpp"
#include "server_app/contract.hpp"
#include "setup/server_login.hpp"
#include "setup_test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::make_installation;
using testing::read_file;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Runs the setup code against temporary folders and real child processes, and compares exact
// messages, arguments and file contents. The first tests call single functions with tables of
// inputs; the later ones go through run_install_sequence, install_recommended_apps or dispatch, so
// the JSON request and answer are covered too. PATH decides which programs a step can find, so the
// text of a failure shows how far the steps got before stopping. The steps run in a set order, and
// many cases depend on it: installation, server values, configuration, then the saved address. The
// constant here is the system's "no such file" text that many expected messages end with.
const std::string enoent = os_error_text(ENOENT);

// The execute bits matter because these scripts are started directly as programs; with plain file
// permissions the start itself would fail and the script's behaviour would never be seen.
void write_script(const fs::path& path, std::string_view text) { write_file(path, text, fs::perms(0755)); }

// A folder of chosen programs, used as the whole PATH: what is not linked in is "missing".
fs::path programs(const TempDir& dir, std::initializer_list<const char*> names) {
  const fs::path bin = dir / "bin";
  // An existing bin folder is accepted here, but linking the same name twice in one TempDir would
  // throw, so a test should name each program once.
  fs::create_directories(bin);
  // The links point into /usr/bin. A name that isn't there gives a dangling link, which still
  // counts as missing when the program is looked up.
  for (const char* name : names) fs::create_symlink(fs::path("/usr/bin") / name, bin / name);
  return bin;
}

// ---------------------------------------------------------------------------------------
// Option injection and remote quoting

TEST(CommandLines, PathsThatLookLikeOptionsGetADotSlash) {
  // Only a leading dash changes a path. A dash further in, as in /home/a/-x, can't be read as an
  // option, and ~x stays as it is because no shell expands these arguments.
  const struct {
    fs::path in;
    std::string out;
  } cases[] = {
      {"-veskari", "./-veskari"}, {"-x/.venv", "./-x/.venv"}, {"--help", "./--help"},
      {"/home/a/-x", "/home/a/-x"}, {"veskari", "veskari"},     {"./-x", "./-x"},
      {"~x", "~x"},
  };
  for (const auto& c : cases) EXPECT_EQ(contract::as_argument(c.in), c.out) << c.in;
  // The target gets its ./ even though -- already ends git's options, so the path has one spelling
  // in every command built from it.
  EXPECT_EQ(contract::git_clone("/r.git", "-F"), (std::vector<std::string>{"clone", "--", "/r.git", "./-F"}));
  // The rule is applied to the whole path, so the dash in front of the installation folder is
  // covered for the .venv below it as well.
  EXPECT_EQ(contract::create_venv("-F"), (std::vector<std::string>{"-m", "venv", "./-F/.venv"}));
  EXPECT_EQ(contract::setup_private_structure("-F", "-H"),
            (std::vector<std::string>{"./-F/veskari-private-sample/setup_private_structure.sh", "./-H/veskari-private"}));
}

TEST(CommandLines, RemoteArgumentsSurviveTheRemoteShell) {
  // ssh joins everything after the destination into one line for the server user's shell;
  // `sh -c` on that line is exactly what the server does with it.
  const std::vector<std::string> values = {"-admin", "~root", "", "a b", "$HOME", "it's", "*"};
  // The first four values become the script's arguments: a leading dash, a leading tilde, an empty
  // string and a space, each of which a shell could change or lose.
  const auto args = contract::ssh_login_setup("u@h", values[0], values[1], values[2], values[3]);
  // Eight fixed arguments plus the four values. This has to be an ASSERT because the lines below
  // index into the list and would read past the end of a shorter one.
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 8),
            (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "u@h", "bash", "-s", "--"}));
  // Index 10 is the third value, after 8 fixed arguments and 2 values. Left unquoted, the empty
  // string would vanish from the joined line and the fourth value would move into its place.
  EXPECT_EQ(args[10], "''") << "an empty password must stay an argument";
  // printf repeats its format for each argument, so the brackets show where the shell split the
  // line. An unquoted "a b" would print [a][b], and a dropped empty value would leave out its [].
  std::string line = "printf '[%s]'";
  for (const auto& v : values) line += " " + contract::remote_shell_quote(v);
  // Getting the values back unchanged also shows that ~root, $HOME and * weren't expanded, and
  // that the quote inside it's didn't end the quoting early.
  EXPECT_EQ(testing::output_of("sh", {"-c", line}), "[-admin][~root][][a b][$HOME][it's][*]");
  EXPECT_EQ(contract::ssh_check("u@h"),
            (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "ConnectTimeout=5", "u@h", "true"}));
}

TEST(CommandLines, HomeServerValuesThatLookLikeOptionsAreRefused) {
  // Blanks in front don't hide the dash: "  -h" is refused just like "-h". Dashes inside a name
  // are ordinary, as home-server and al-ice show.
  const struct {
    std::string host, user, message;
  } cases[] = {
      {"-oProxyCommand", "alice", "Home server address can't start with -."},
      {"  -h", "alice", "Home server address can't start with -."},
      {"homeserver", "-oProxyCommand", "Home server user can't start with -."},
      {"home-server", "al-ice", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.user);
    auto checked = check_server_connection(c.host, c.user);
    if (c.message.empty()) {
      // For accepted values the two validators are asked directly, because the outcome of the full
      // check depends on ssh and the network. A refusal would turn into an empty string here and
      // differ from the expected value.
      EXPECT_EQ(checked_server_host(c.host).value_or(""), c.host);
      EXPECT_EQ(checked_server_user(c.user).value_or(""), c.user);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.message);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The login script's report

TEST(LoginReport, ReadsTheScriptsOutput) {
  const std::string unexpected =
      "The server didn't report a new login the way this was expecting -- check it by hand: docker logs "
      "veskari_authelia";
  // A key counts only at the start of a line and in its exact case, and its first occurrence wins.
  // The value runs from the first = to the line end, so ADMIN_PASSWORD=a=b gives a=b; a carriage
  // return at the end is dropped while spaces stay. ALREADY_CONFIGURED anywhere in the output
  // outweighs a complete user and password, and a byte that isn't UTF-8 becomes the replacement
  // character.
  const struct {
    std::string out;
    // With a chosen password the script needn't report one, and a placeholder text is returned
    // instead. The user line is still required, so a report without it fails in both settings.
    bool chosen;
    std::optional<std::pair<std::string, std::string>> credentials;  // nullopt: no new login
    // An empty text means that the report is read successfully. Together with nullopt credentials
    // that is the already configured case, which is a success without a new login.
    std::string error;
  } cases[] = {
      {"ADMIN_USER=admin\nADMIN_PASSWORD=s3cret pw\n", false, std::pair{"admin", "s3cret pw"}, ""},
      {"noise\r\nADMIN_PASSWORD= spaced \r\nADMIN_USER=admin\r\n", false, std::pair{"admin", " spaced "}, ""},
      {"ADMIN_USER=first\nADMIN_USER=second\nADMIN_PASSWORD=a=b\nADMIN_PASSWORD=later", false,
       std::pair{"first", "a=b"}, ""},
      {"ADMIN_USER=\nADMIN_PASSWORD=x\n", false, std::pair{"", "x"}, ""},
      {"ADMIN_USER=admin\n", true, std::pair{"admin", "(the password you chose)"}, ""},
      {"ADMIN_USER=admin\n", false, std::nullopt, unexpected},
      {"ALREADY_CONFIGURED\n", false, std::nullopt, ""},
      {"ADMIN_USER=admin\nADMIN_PASSWORD=x\nstatus: ALREADY_CONFIGURED!\n", false, std::nullopt, ""},
      {" ADMIN_USER=admin\nadmin_password=x\n", true, std::nullopt, unexpected},
      {"", true, std::nullopt, unexpected},
      {"ADMIN_USER=\xff\nADMIN_PASSWORD=x\n", false, std::pair{"\xEF\xBF\xBD", "x"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto report = read_login_report(c.out, c.chosen);
    if (!c.error.empty()) {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error(), c.error);
      // A failed report holds no value, so the checks below, which look inside it, must be
      // skipped.
      continue;
    }
    ASSERT_TRUE(report) << report.error();
    // There are two layers: the outer one says whether the output was understood, the inner one
    // whether it held a new login. The inner one must match before the credentials are
    // dereferenced.
    ASSERT_EQ(report->has_value(), c.credentials.has_value());
    if (c.credentials) {
      EXPECT_EQ((*report)->username, c.credentials->first);
      EXPECT_EQ((*report)->password, c.credentials->second);
    }
  }
}

// The cases pin an order: values first, then the script file, then ssh. Each later message is
// therefore proof that the earlier checks accepted the login.
TEST(LoginSetup, ValuesAreCheckedBeforeAnythingIsRead) {
  TempDir dir;
  // No ssh anywhere: a check that let a value through would end in "Could not run ssh".
  ScopedEnv path{"PATH", programs(dir, {}).string()};
  const fs::path folder = dir / "V";
  // The script exists for the value cases, so a bad value that slipped through would show up as
  // the ssh message and not as an unreadable script.
  write_file(folder / "scripts/setup_authelia.sh", "echo ALREADY_CONFIGURED\n");
  // This login passes as it stands, including the empty password, as the "no ssh" case shows by
  // getting as far as starting ssh.
  const AdminLogin good{.user = "admin", .email = "a@b.example", .site_url = "http://h/", .password = ""};
  // The password length is counted in characters and before trimming. An accented letter of two
  // bytes plus 8 digits is 10 bytes but 9 characters, so it is refused; two blanks, 8 letters and
  // two blanks make 12, so that one passes. An = has a message of its own, different from the one
  // for other characters outside the set.
  const struct {
    const char* what;
    std::function<void(AdminLogin&)> change;
    // Pointing at a missing folder moves the failure to reading the script, which shows that the
    // value itself was accepted.
    fs::path folder;
    std::string message;
  } cases[] = {
      {"user", [](auto& l) { l.user = "ad min"; }, folder,
       "Admin username can only contain letters, numbers and ./:@%+=,~-"},
      {"email", [](auto& l) { l.email = ""; }, folder, "Admin email is required."},
      {"query string", [](auto& l) { l.site_url = "http://h/?x=1"; }, folder,
       "Site URL contains an unsupported character."},
      {"query without =", [](auto& l) { l.site_url = "http://h/?x"; }, folder,
       "Site URL can only contain letters, numbers and ./:@%+=,~-"},
      {"9 characters", [](auto& l) { l.password = "123456789"; }, folder,
       "The admin password must be at least 10 characters."},
      {"9 letters, 10 bytes", [](auto& l) { l.password = "\xc3\xa9" "12345678"; }, folder,
       "The admin password must be at least 10 characters."},
      {"space", [](auto& l) { l.password = "pass word 12"; }, folder,
       "Admin password can only contain letters, numbers and ./:@%+=,~-"},
      {"equals", [](auto& l) { l.password = "password=12"; }, folder,
       "Admin password contains an unsupported character."},
      {"counted before trimming", [](auto& l) { l.password = "  abcdefgh  "; }, dir / "missing",
       "Could not read setup_authelia.sh: " + enoent},
      {"no script", [](auto&) {}, dir / "missing", "Could not read setup_authelia.sh: " + enoent},
      {"no ssh", [](auto&) {}, folder, "Could not run ssh: " + enoent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes its own copy, so one bad field can't carry over and hide the message of
    // the next case.
    AdminLogin login = good;
    c.change(login);
    auto result = run_authelia_setup(c.folder, "homeserver", "alice", login);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.message);
  }
}

// ---------------------------------------------------------------------------------------
// Recommended apps

class RecommendedAppsTest : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialized in declaration order, and both HOME and
  // the installation folder are built from this path.
  TempDir dir;
  // HOME is the temporary folder itself, so "~/V" in a request and the folder member name the same
  // place.
  ScopedEnv home{"HOME", dir.path().string()};
  AppContext context;
  fs::path folder = dir / "V";

  // The store folder's name is separate from the slug in the manifest. Below, folder z holds zeta
  // and folder a2 holds Alpha, so a lookup by folder name would be noticed.
  void manifest(const std::string& app, const std::string& json) {
    write_file(folder / "apps/store" / app / "manifest.json", json);
  }
  // Four of these manifests count: z, a1, a2 and dup. The others each break one rule: recommended
  // must be the JSON value true, not "true" or 1, slug and name must both be there, the slug must
  // be a string, and the file must parse to an object.
  void store() {
    manifest("z", R"({"recommended": true, "slug": "zeta", "name": "Zeta", "description": "Last"})");
    // A description of the wrong type doesn't disqualify an app; it is listed with an empty
    // description, the same as a2, which has none at all.
    manifest("a1", R"({"recommended": true, "slug": "alpha", "name": "alpha", "description": 5})");
    manifest("a2", R"({"recommended": true, "slug": "Alpha", "name": "Big Alpha", "extra": [1]})");
    manifest("dup", R"({"recommended": true, "slug": "zeta", "name": "Zeta again"})");
    manifest("string-true", R"({"recommended": "true", "slug": "s", "name": "S"})");
    manifest("number-one", R"({"recommended": 1, "slug": "n", "name": "N"})");
    manifest("not", R"({"recommended": false, "slug": "mail", "name": "Mail"})");
    manifest("no-name", R"({"recommended": true, "slug": "nameless"})");
    manifest("slug-number", R"({"recommended": true, "slug": 7, "name": "Seven"})");
    manifest("broken", R"({"recommended": true, "slug": "broken")");
    manifest("array", R"([{"recommended": true, "slug": "arr", "name": "Arr"}])");
    // An ordinary string literal is needed here because a raw one would keep the backslash escape
    // as text. The single byte isn't valid UTF-8, so the manifest can't be read as JSON.
    manifest("latin1", "{\"recommended\": true, \"slug\": \"l\", \"name\": \"\xe9\"}");
    // An app folder without a manifest and a file lying directly in the store must both be passed
    // over without ending the listing.
    fs::create_directories(folder / "apps/store/empty-folder");
    write_file(folder / "apps/store/loose-file.json", "{}");
  }
};

TEST_F(RecommendedAppsTest, OnlyTrueRecommendationsAreListedInByteOrder) {
  store();
  auto answer = dispatch("recommended_apps", Json{{"instancePath", "~/V"}}, context);
  ASSERT_TRUE(answer) << answer.error();
  auto apps = Json::parse(*answer);
  std::vector<std::string> slugs;
  for (const auto& app : apps) slugs.push_back(app["slug"]);
  // The entries are indexed below, so a wrong count has to stop the test here; the whole answer is
  // printed to show which manifest was wrongly kept or dropped.
  ASSERT_EQ(slugs.size(), 4u) << *answer;
  // Upper-case letters come before lower-case ones in byte order, so Alpha precedes alpha. An
  // order that ignored case could not tell the two apart.
  EXPECT_EQ(std::vector<std::string>(slugs.begin(), slugs.begin() + 2), (std::vector<std::string>{"Alpha", "alpha"}));
  // Two manifests with the same slug are both listed. The test doesn't say which of the two comes
  // first.
  EXPECT_EQ(slugs[2], "zeta");
  EXPECT_EQ(slugs[3], "zeta");
  // The raw text is searched, not the parsed value, because this also fixes the key order slug,
  // name, description and shows that the unknown "extra" key isn't passed on.
  EXPECT_NE(answer->find(R"({"slug":"Alpha","name":"Big Alpha","description":""})"), std::string::npos) << *answer;
  EXPECT_NE(answer->find(R"({"slug":"alpha","name":"alpha","description":""})"), std::string::npos) << *answer;
  EXPECT_NE(answer->find(R"({"slug":"zeta","name":"Zeta","description":"Last"})"), std::string::npos) << *answer;
}

TEST_F(RecommendedAppsTest, TheCommandAnswersForAnyFolderAndChecksTheText) {
  // The store isn't filled in this test, so an installation without apps and a folder that doesn't
  // exist give the same empty list. Only the text of the path can make the command fail.
  const struct {
    std::string path;
    bool ok;
    std::string answer;
  } cases[] = {
      {"~/V", true, "[]"},
      {(dir / "nowhere").string(), true, "[]"},
      {"  ", false, "Installation folder is required."},
      {"a=b", false, "Installation folder contains an unsupported character."},
  };
  for (const auto& c : cases) {
    auto answer = dispatch("recommended_apps", Json{{"instancePath", c.path}}, context);
    ASSERT_EQ(answer.has_value(), c.ok) << c.path;
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer);
  }
}

TEST_F(RecommendedAppsTest, InstallsRequestedRecommendedAppsInOrderAndWarnsForEachFailure) {
  store();
  // The installation's interpreter is the system's real one; modules.py is a fixture that
  // logs what it was asked and fails for two slugs, loudly and silently.
  fs::create_directories(folder / ".venv/bin");
  // A link to the system's interpreter at the place where the installation looks for its own saves
  // creating a real environment.
  fs::create_symlink("/usr/bin/python3", folder / ".venv/bin/python3");
  // sys.exit with a string prints it to standard error and ends with status 1, which is the loud
  // failure. sys.exit(4) prints nothing, which is the silent one.
  write_file(folder / "scripts/modules.py", R"(import pathlib, sys
log = pathlib.Path(__file__).parent / "installed.log"
with log.open("a") as f:
    f.write(" ".join(sys.argv[1:]) + "\n")
if sys.argv[2] == "Alpha":
    sys.exit("  no network for Alpha \n")
if sys.argv[2] == "alpha":
    sys.exit(4)
)");
  // Seven requests lead to four runs. mail, unknown and s aren't on the recommended list and are
  // dropped without a warning, zeta is run as often as it is requested, and the failure of Alpha
  // doesn't stop the apps after it.
  const auto warnings =
      install_recommended_apps(folder, {"zeta", "mail", "Alpha", "zeta", "unknown", "alpha", "s"});
  EXPECT_EQ(read_file(folder / "scripts/installed.log"), "install zeta\ninstall Alpha\ninstall zeta\ninstall alpha\n");
  const std::string python = (folder / ".venv/bin/python3").string();
  // The program's own words are used, trimmed of the blanks and newline around them. Where it said
  // nothing, a general sentence naming the interpreter takes their place.
  EXPECT_EQ(warnings, (std::vector<std::string>{"Could not install Alpha: no network for Alpha",
                                                "Could not install alpha: " + python +
                                                    " stopped before Veskari was ready."}));
  EXPECT_TRUE(install_recommended_apps(folder, {}).empty());
}

TEST_F(RecommendedAppsTest, AMissingOrUnusableInterpreterIsAWarning) {
  store();
  const std::string python = (folder / ".venv/bin/python3").string();
  // mail isn't recommended, so no run is attempted for it and only zeta produces a warning.
  EXPECT_EQ(install_recommended_apps(folder, {"mail", "zeta"}),
            (std::vector<std::string>{"Could not install zeta: Could not start " + python + ": " + enoent}));
  const std::vector<std::string> not_ready = {"Could not install the requested apps: Python isn't ready."};
  // The path holds a byte that isn't UTF-8. It is judged before the requested list is looked at,
  // so even an empty list gives the warning, and there is one for the whole call instead of one
  // per app.
  EXPECT_EQ(install_recommended_apps(dir / "bad-\xff-name", {}), not_ready);
  EXPECT_EQ(install_recommended_apps(dir / "bad-\xff-name", {"zeta"}), not_ready);
}

// ---------------------------------------------------------------------------------------
// The installation sequence

class InstallSequenceTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  AppContext context;
};

TEST_F(InstallSequenceTest, RefusesFoldersItCannotUse) {
  // With no programs at all, a folder that passes every check stops at git, so the last case shows
  // acceptance without cloning anything.
  ScopedEnv path{"PATH", programs(dir, {}).string()};
  write_file(dir / "a-file", "x");
  fs::create_directories(dir / "empty");
  // A check that follows links would take the dangling one for a free path. It is expected to be
  // refused as taken, like a real folder.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  const std::string taken =
      "That folder already exists and isn't a Veskari installation. Choose a different folder.";
  // Being empty doesn't make an existing folder usable, and a trailing slash doesn't change the
  // answer. A parent that is a file fails while creating folders, before git is tried.
  const struct {
    fs::path folder;
    std::string message;
  } cases[] = {
      {"/", "Choose a folder inside your home directory."},
      {"//", "Choose a folder inside your home directory."},
      {dir / "a-file/V", "Could not create the installation folder: " + os_error_text(EEXIST)},
      {dir / "a-file", taken},
      {dir / "empty", taken},
      {dir / "empty/", taken},
      {dir / "dangling", taken},
      {dir / "new/deeper/V", "Could not start git: " + enoent},
  };
  for (const auto& c : cases) {
    auto done = run_install_sequence(c.folder);
    ASSERT_FALSE(done) << c.folder;
    EXPECT_EQ(done.error(), c.message) << c.folder;
  }
  EXPECT_TRUE(fs::is_directory(dir / "new/deeper")) << "parents are created before the clone";
  EXPECT_FALSE(fs::exists(dir / "new/deeper/V"));
}

TEST_F(InstallSequenceTest, AFolderThatLooksLikeAnOptionIsClonedAsAFolder) {
  // Real git cloning the stand-in repository; python3 is missing, so the sequence stops
  // right after the clone. Through the command, as the page calls it.
  ScopedEnv path{"PATH", programs(dir, {"git"}).string()};
  fs::create_directories(dir / "cwd");
  // The relative path -veskari is resolved against the working folder, so this keeps the clone
  // inside the temporary folder.
  ScopedCwd cwd(dir / "cwd");
  auto request = testing::home_server_request("-veskari");
  request.local_only = true;
  auto answer = dispatch("complete_setup", Json{{"request", testing::to_request_json(request)}}, context);
  ASSERT_FALSE(answer);
  // A missing python3 is the first thing to fail after cloning; trouble with the dash in the
  // folder name would have shown as a failure of git instead.
  EXPECT_EQ(answer.error(), "Could not start python3: " + enoent);
  EXPECT_TRUE(fs::is_regular_file(dir / "cwd/-veskari/bin/veskari"));
  EXPECT_TRUE(fs::is_regular_file(dir / "cwd/-veskari/veskari-private-sample/setup_private_structure.sh"));
}

TEST_F(InstallSequenceTest, AnInstallationWithoutDatabaseResumesWithoutCloning) {
  // No git and no python3 on PATH: a clone or a new environment would fail the call. The
  // environment's interpreter is a script that logs its arguments (it stands in for
  // Python so the test can see the exact calls); bash and the private-structure script are real.
  ScopedEnv path{"PATH", programs(dir, {"bash", "mkdir", "cp", "dirname"}).string()};
  const fs::path folder = dir / "V";
  make_installation(folder, false);
  // The log lands beside the script because $0 is its own path, and $* puts all arguments of one
  // call on one line. printf is built into the shell, so the short PATH is enough.
  write_script(folder / ".venv/bin/python3", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$0.log\"\n");
  fs::create_directories(folder / "veskari-private-sample");
  fs::copy_file(fs::path(VESKARI_SOURCE_DIR) / "stand-in-server/veskari-private-sample/setup_private_structure.sh",
                folder / "veskari-private-sample/setup_private_structure.sh");
  write_file(folder / "veskari-private-sample/README.txt", "private\n");
  ASSERT_TRUE(run_install_sequence(folder));
  // The comparison covers the whole log: exactly two calls, the requirements first and the
  // database second, since seeding runs a script of the installation that may need those packages.
  EXPECT_EQ(read_file(folder / ".venv/bin/python3.log"),
            "-m pip install -q -r " + (folder / "requirements.txt").string() + "\n" +
                (folder / "scripts/db_seed.py").string() + " --init\n");
  // The private folder is created under HOME and not inside the installation, and the sample's
  // content is copied into it.
  EXPECT_TRUE(fs::is_directory(dir / "home/veskari-private/login"));
  EXPECT_EQ(read_file(dir / "home/veskari-private/README.txt"), "private\n");
}

TEST_F(InstallSequenceTest, InterpreterFailuresEndTheSequence) {
  ScopedEnv path{"PATH", programs(dir, {}).string()};
  // In the first case the interpreter fails without output, so the general sentence is expected.
  // In the second it would succeed, so the failure can only come from the folder name, which isn't
  // valid UTF-8.
  const struct {
    const char* what;
    fs::path folder;
    std::string interpreter;  // the script standing in for the environment's Python
    std::string message;
  } cases[] = {
      // Real pip's own failures are in the end-to-end test; pip never fails without a word.
      {"silent", dir / "silent", "#!/bin/sh\nexit 3\n",
       (dir / "silent/.venv/bin/python3").string() + " stopped before Veskari was ready."},
      {"not text", dir / "bad-\xff", "#!/bin/sh\nexit 0\n", "Could not prepare Python for this installation."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_installation(c.folder, false);
    write_script(c.folder / ".venv/bin/python3", c.interpreter);
    auto done = run_install_sequence(c.folder);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.message);
  }
}

// ---------------------------------------------------------------------------------------
// complete_setup: the failure/warning boundary

class CompleteSetupTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  // The desktop's settings are found through this variable, which the tests set apart from
  // home/.config so that the two places can't be confused.
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "xdg").string()};
  ScopedEnv user{"USER", "alice"};
  // Nothing on PATH: the cases here must not need any outside program except the ones
  // they name, and ssh is missing so the home server is unreachable.
  ScopedEnv path{"PATH", programs(dir, {}).string()};
  AppContext context;
  fs::path folder = dir / "home/Veskari";

  void SetUp() override {
    // This installation is complete, so complete_setup gets past the installation step although
    // neither git nor an interpreter can be started.
    make_installation(folder);
    write_file(folder / "apps/store/w/manifest.json", R"({"recommended":true,"slug":"whatsapp","name":"WhatsApp"})");
  }
  // Goes through dispatch and not straight to the setup function, so the JSON names of the request
  // fields and the text of the answer are tested as well.
  std::expected<std::string, std::string> call(const SetupRequest& request) {
    return dispatch("complete_setup", Json{{"request", testing::to_request_json(request)}}, context);
  }
  fs::path desktop_env() const { return dir / "xdg/veskari/desktop.env"; }
  // This file stays under home/.config even though XDG_CONFIG_HOME points elsewhere, unlike
  // desktop.env above.
  fs::path pointer() const { return dir / "home/.config/veskari/home"; }
};

TEST_F(CompleteSetupTest, UnreachableServerGivesWarningsInOrderAndSavesTheAddress) {
  auto request = testing::home_server_request("~/Veskari");
  request.server_host = " 127.0.0.1 ";
  request.admin_user = " admin ";
  request.recommended_apps = {"whatsapp"};
  auto answer = call(request);
  ASSERT_TRUE(answer) << answer.error();
  const std::string python = (folder / ".venv/bin/python3").string();
  // The two lists run in parallel: the cause at each position names the step behind the warning at
  // the same position. Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(*answer, OrderedJson({{"url", "http://127.0.0.1/"},
                                  {"instancePath", folder.string()},
                                  {"warnings",
                                   {"Could not run ssh: " + enoent,
                                    "Could not install whatsapp: Could not start " + python + ": " + enoent,
                                    "Could not set up the login for admin: the server wasn't reachable. Run this "
                                    "again from Settings once it is."}},
                                  {"warningCauses", {"server", "apps", "login"}},
                                  {"adminCredentials", nullptr}})
                         .dump());
  EXPECT_EQ(read_file(desktop_env()), "SITE_URL=http://127.0.0.1/\n");
  EXPECT_EQ(read_file(pointer()), folder.string());
  // The newline in front ties the match to the start of a line, so a longer key that ends in
  // SITE_URL couldn't satisfy it.
  EXPECT_NE(read_file(folder / "config/site.env").find("\nSITE_URL=http://127.0.0.1/\n"), std::string::npos);

  // Configured now: the same request is refused before anything runs or changes.
  write_file(desktop_env(), "SITE_URL=http://other.example/\n");
  auto again = call(request);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "This folder already has a Veskari configuration. Pick it from the list above instead of setting it up "
            "again, or choose a different, empty folder.");
  // The file was given a different address before the second call, so any attempt to save again
  // would be visible here.
  EXPECT_EQ(read_file(desktop_env()), "SITE_URL=http://other.example/\n");
}

TEST_F(CompleteSetupTest, FailuresUpToTheSavedAddressEndTheCallWithoutWritingOn) {
  // Each case spoils one field of a request that is otherwise accepted. The last one passes the
  // server and address checks and is stopped only by the configuration's own check of the port.
  const struct {
    const char* what;
    std::function<void(SetupRequest&)> change;
    std::string message;
  } cases[] = {
      {"folder", [](auto& r) { r.instance_path = " "; }, "Installation folder is required."},
      {"host", [](auto& r) { r.server_host = "alice@home"; },
       "Home server address can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just the "
       "host or IP; the SSH user goes in its own field)"},
      {"host as an option", [](auto& r) { r.server_host = "-oProxyCommand"; },
       "Home server address can't start with -."},
      {"user", [](auto& r) { r.server_user = ""; }, "Home server user is required."},
      {"address", [](auto& r) { r.site_url = "ftp://homeserver.lan/"; }, "Enter a complete http:// or https:// address."},
      {"configuration", [](auto& r) { r.wg_port = "70000"; }, "The WireGuard port must be a number (1-65535)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = testing::home_server_request(folder);
    c.change(request);
    auto answer = call(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
    // These three checks also let the cases share one folder: a configuration left behind would
    // make the next call fail as already configured, whatever its own bad value.
    EXPECT_FALSE(fs::exists(folder / "config/site.env"));
    EXPECT_FALSE(fs::exists(pointer()));
    EXPECT_FALSE(fs::exists(desktop_env()));
  }
}

TEST_F(CompleteSetupTest, APointerOrAddressThatCannotBeSavedEndsTheCall) {
  // Root ignores permission bits: a file where a folder must go makes each save fail.
  const struct {
    const char* what;
    fs::path blocker;
    std::string message;
  } cases[] = {
      {"pointer", dir / "home/.config", "Could not save this installation: " + os_error_text(EEXIST)},
      {"address", dir / "xdg/veskari", "Could not save the address: " + os_error_text(EEXIST)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both saves need to create a folder at or below the blocked path, so a plain file there gives
    // the "file exists" error.
    write_file(c.blocker, "in the way");
    // A configuration written in the round before would get the next call refused as already
    // configured. In the first round there is nothing to remove, which fs::remove accepts.
    fs::remove(folder / "config/site.env");
    auto answer = call(testing::home_server_request(folder));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
    // Left in place, the blocker of the pointer case would still be in the way when the address
    // case runs.
    fs::remove(c.blocker);
  }
}

TEST_F(CompleteSetupTest, InstallationComesBeforeTheServerValues) {
  // The folder is new, so it has to be cloned first. The host is invalid as well, and getting
  // git's message shows that the host hadn't been looked at yet.
  auto request = testing::home_server_request(dir / "home/Fresh");
  request.server_host = "not a host";
  auto answer = call(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not start git: " + enoent);
}

TEST_F(CompleteSetupTest, LocalOnlyRunsAgainAndLeavesTheSavedAddressAlone) {
  // bin/veskari is a fixture that fails the first time and builds the second.
  write_script(folder / "bin/veskari",
               "#!/bin/sh\nd=${0%/bin/veskari}\nif [ -e \"$d/tried\" ]; then : > \"$d/built\"; exit 0; fi\n"
               ": > \"$d/tried\"\necho ' no pages today ' >&2\nexit 1\n");
  // A local-only run has no address of its own to save, so this one must still be there unchanged
  // after both calls.
  write_file(desktop_env(), "SITE_URL=https://saved.example/\n");
  auto request = testing::home_server_request(folder);
  request.local_only = true;
  // A host with spaces is refused in server mode, so the success below shows that local mode
  // doesn't check it.
  request.server_host = "ignored here";
  auto first = call(request);
  ASSERT_TRUE(first) << first.error();
  // Failing to build the pages is a warning and not an error. The program's message is trimmed and
  // placed in the middle of the sentence, and the url is empty because there is no server.
  EXPECT_EQ(*first, OrderedJson({{"url", ""},
                                 {"instancePath", folder.string()},
                                 {"warnings",
                                  {"Could not generate the local portal pages yet: no pages today They will be "
                                   "generated when the portal is first opened."}},
                                 {"warningCauses", {"pages"}},
                                 {"adminCredentials", nullptr}})
                        .dump());
  // A configuration with an empty SITE_URL doesn't count as set up, so the second call may replace
  // it, hand edits included.
  write_file(folder / "config/site.env", "LOCAL_MODE=1\nSITE_URL=\nedited=by hand\n");
  auto second = call(request);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(Json::parse(*second)["warnings"], Json::array());
  EXPECT_TRUE(fs::exists(folder / "built"));
  // The hand-written file had no such first line, so finding it shows that the file was written
  // anew and not just left or extended.
  EXPECT_TRUE(read_file(folder / "config/site.env").starts_with("# Created by Veskari Desktop."));
  EXPECT_EQ(read_file(desktop_env()), "SITE_URL=https://saved.example/\n");
  EXPECT_EQ(read_file(pointer()), folder.string());
}

TEST_F(CompleteSetupTest, BadRequestsAreRefusedByTheBridge) {
  // The message tells apart a missing argument, a missing field inside the request and a value of
  // the wrong type. A null counts as a wrong type and not as missing.
  const struct {
    const char* command;
    Json args;
    std::string message;
  } cases[] = {
      {"complete_setup", Json::object(),
       "invalid args `request` for command `complete_setup`: command complete_setup missing required key request"},
      {"complete_setup", Json{{"request", {{"instancePath", "x"}}}},
       "invalid args `request` for command `complete_setup`: missing field `serverHost`"},
      {"check_server_connection", Json::object(),
       "invalid args `serverHost` for command `check_server_connection`: command check_server_connection missing "
       "required key serverHost"},
      {"check_server_connection", Json{{"serverHost", "h"}, {"serverUser", 5}},
       "invalid args `serverUser` for command `check_server_connection`: invalid type: integer `5`, expected a "
       "string"},
      {"recommended_apps", Json{{"instancePath", nullptr}},
       "invalid args `instancePath` for command `recommended_apps`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = dispatch(c.command, c.args, context);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.message);
  }
  // The refused complete_setup calls must stop before any step that saves something.
  EXPECT_FALSE(fs::exists(pointer()));
}

}  // namespace
}  // namespace veskari

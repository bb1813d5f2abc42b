// The folder commands as the page calls them: instance_folders and open_instance_folder against
// a real installation folder in a temporary home, and choose_folder's side of the chooser.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/os_error.hpp"
#include "sink/sink_fixture.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::fixtures_dir;
using testing::make_installation;
using testing::process_gone;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

// The helpers go through dispatch, so the tests see the JSON text or error message that a command
// answers with. The paths build on one another in declaration order: root from dir, home from
// root, installation from home, and then home_env, which makes ~ mean this home.
class FolderCommands : public ::testing::Test {
 protected:
  TempDir dir;
  // Made canonical because the commands answer with links resolved; a temporary folder reached
  // through a link would otherwise not match the expected paths.
  fs::path root = fs::canonical(dir.path());
  fs::path home = root / "home";
  fs::path installation = home / "veskari";
  ScopedEnv home_env{"HOME", home.string()};
  AppContext context;

  void SetUp() override { make_installation(installation); }

  void site_env(std::string_view content) const { write_file(installation / "config/site.env", content); }

  std::expected<std::string, std::string> call(std::string_view command, Json args) {
    return dispatch(command, args, context);
  }
  std::expected<std::string, std::string> folders(const fs::path& instance) {
    return call("instance_folders", Json{{"instancePath", instance.string()}});
  }
  std::expected<std::string, std::string> open(std::string_view folder, const fs::path& instance) {
    return call("open_instance_folder", Json{{"instancePath", instance.string()}, {"folder", folder}});
  }
  // Answers are compared as text, so the key order counts: installation first, then archive, as in
  // {"installation":"/x/home/veskari","archive":null}. OrderedJson keeps the order of insertion.
  static std::string answer(const fs::path& installation, std::optional<fs::path> archive) {
    OrderedJson out;
    out["installation"] = installation.string();
    out["archive"] = archive ? OrderedJson(archive->string()) : OrderedJson(nullptr);
    return out.dump();
  }
};

TEST_F(FolderCommands, ArchiveFolderComesFromSiteEnv) {
  const struct {
    const char* what;
    std::optional<std::string> content;  // config/site.env; none: no file
    std::optional<fs::path> archive;
  } cases[] = {
      {"no site.env", std::nullopt, std::nullopt},
      {"no ARCHIVE_ROOT line", "SITE_URL=http://127.0.0.1:8080/\nLOCAL_MODE=1\n", std::nullopt},
      {"an empty value", "ARCHIVE_ROOT=\n", std::nullopt},
      {"white space only", "ARCHIVE_ROOT=   \n", std::nullopt},
      {"a longer key is another key", "MY_ARCHIVE_ROOT=/srv/archive\n", std::nullopt},
      {"a comment", "# ARCHIVE_ROOT=/srv/archive\n", std::nullopt},
      {"not UTF-8", "ARCHIVE_ROOT=/srv/archive\nNOTE=caf\xE9\n", std::nullopt},
      {"absolute", "LOCAL_MODE=1\nARCHIVE_ROOT=/srv/archive\n", fs::path("/srv/archive")},
      {"quoted, with a space, CRLF", "ARCHIVE_ROOT=\"/srv/my archive\"\r\n", fs::path("/srv/my archive")},
      {"indented", "  ARCHIVE_ROOT=/srv/archive  \n", fs::path("/srv/archive")},
      {"the first value counts", "ARCHIVE_ROOT=/srv/one\nARCHIVE_ROOT=/srv/two\n", fs::path("/srv/one")},
      {"an empty first value does not", "ARCHIVE_ROOT=\nARCHIVE_ROOT=/srv/two\n", fs::path("/srv/two")},
      {"in the home folder", "ARCHIVE_ROOT=~/Archive\n", home / "Archive"},
      {"the home folder itself", "ARCHIVE_ROOT=~\n", home},
      {"relative: from the installation", "ARCHIVE_ROOT=archive\n", installation / "archive"},
      {"relative with a dash", "ARCHIVE_ROOT=-archive\n", installation / "-archive"},
  };
  // The archive folders need not exist, since this command only names them: ~/Archive becomes
  // home/Archive although nothing made it. A relative value is joined to the installation, not to
  // the working directory of the process. One byte that is not UTF-8 on the NOTE line throws out
  // the whole file, including the good ARCHIVE_ROOT line before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's file, so that the row without content really runs with no
    // site.env; removing a missing file is no error.
    fs::remove(installation / "config/site.env");
    if (c.content) site_env(*c.content);
    EXPECT_EQ(folders(installation), answer(installation, c.archive));
  }
}

TEST_F(FolderCommands, InstallationIsCheckedAndAnsweredCanonical) {
  site_env("ARCHIVE_ROOT=/srv/archive\n");
  fs::create_symlink(installation, root / "link");
  EXPECT_EQ(folders(root / "link"), answer(installation, fs::path("/srv/archive")));
  EXPECT_EQ(folders(fs::path("~/veskari/")), answer(installation, fs::path("/srv/archive")));

  make_installation(home / "half", /*full=*/false);
  const struct {
    fs::path given;
    std::string error;
  } refused[] = {
      {home / "half", "This Veskari installation is not ready yet."},
      {home, "This Veskari installation is not ready yet."},
      {home / "missing", "Could not find this Veskari installation."},
      {"  ", "Installation folder is required."},
  };
  // home exists but is no installation, and gets the same message as the half-made one; only a
  // path that is not there is reported as not found, and one of spaces counts as empty. open is
  // given a valid folder name, so its refusal can only come from the path.
  for (const auto& c : refused) {
    EXPECT_EQ(folders(c.given), std::unexpected(c.error)) << c.given;
    EXPECT_EQ(open("installation", c.given), std::unexpected(c.error)) << c.given;
  }
}

TEST_F(FolderCommands, OpenRefusesWhatIsNotAnExistingFolder) {
  write_file(root / "a-file", "");
  const struct {
    const char* what;
    std::optional<std::string> content;
    std::string folder;
    std::string error;
  } cases[] = {
      {"unknown folder", "ARCHIVE_ROOT=/srv\n", "sink", R"(Unknown folder "sink"; use "installation" or "archive".)"},
      {"names are exact", "ARCHIVE_ROOT=/srv\n", "Archive",
       R"(Unknown folder "Archive"; use "installation" or "archive".)"},
      {"empty name", "ARCHIVE_ROOT=/srv\n", "", R"(Unknown folder ""; use "installation" or "archive".)"},
      {"no site.env", std::nullopt, "archive", "This installation has no archive folder set up."},
      {"no ARCHIVE_ROOT", "LOCAL_MODE=1\n", "archive", "This installation has no archive folder set up."},
      {"empty ARCHIVE_ROOT", "ARCHIVE_ROOT=\n", "archive", "This installation has no archive folder set up."},
      {"archive missing", "ARCHIVE_ROOT=" + (root / "Archive").string() + "\n", "archive",
       "The archive folder " + (root / "Archive").string() + " does not exist."},
      {"relative archive missing", "ARCHIVE_ROOT=archive\n", "archive",
       "The archive folder " + (installation / "archive").string() + " does not exist."},
      {"archive under a file", "ARCHIVE_ROOT=" + (root / "a-file/Archive").string() + "\n", "archive",
       "The archive folder " + (root / "a-file/Archive").string() + " does not exist."},
      {"archive is a file", "ARCHIVE_ROOT=" + (root / "a-file").string() + "\n", "archive",
       "The archive folder " + (root / "a-file").string() + " is not a folder."},
  };
  // The checks come before xdg-open is looked for: with none on PATH, a call that got as far
  // as starting it would fail with "Could not open the folder: …" instead.
  ScopedEnv path("PATH", (root / "no-programs").string());
  // The rows with a bad folder name do set ARCHIVE_ROOT, so it is the name that is refused. For a
  // path below a-file the system reports ENOTDIR rather than ENOENT, and that too must read as a
  // folder that does not exist. The errors name the resolved path: for ARCHIVE_ROOT=archive the
  // text holds installation/archive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(installation / "config/site.env");
    if (c.content) site_env(*c.content);
    EXPECT_EQ(open(c.folder, installation), std::unexpected(c.error));
  }
  // The root folder is sure to exist, so it passes the checks above and the call stops only at the
  // missing xdg-open. This shows that a call which passes them does reach that step.
  site_env("ARCHIVE_ROOT=/\n");
  EXPECT_EQ(open("archive", installation),
            std::unexpected("Could not open the folder: " + os_error_text(ENOENT)));
}

// xdg-open itself would start a file manager, which this machine does not have; a recording
// stand-in on PATH (tests/sink/fixtures) takes its place and writes down what it was given.
TEST_F(FolderCommands, OpenStartsXdgOpenOnTheAbsoluteFolder) {
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  fs::copy_file(fixtures_dir / "recording_xdg_open.py", bin / "xdg-open");
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  ScopedEnv path("PATH", bin.string());
  fs::create_directories(home / "Archive");
  // Handed over as the bare name, -archive could be read as an option; joined to the installation
  // it begins with a slash and is plainly a path.
  fs::create_directories(installation / "-archive");
  fs::create_directories(root / "disk/Archive");
  fs::create_symlink(root / "disk/Archive", root / "Archive-link");

  const struct {
    const char* what;
    std::string content;
    std::string folder;
    fs::path expected;
  } cases[] = {
      {"the installation, named through a link", "", "installation", installation},
      {"an absolute archive", "ARCHIVE_ROOT=" + (root / "disk/Archive").string() + "\n", "archive",
       root / "disk/Archive"},
      {"a link to the archive stays as named", "ARCHIVE_ROOT=" + (root / "Archive-link").string() + "\n", "archive",
       root / "Archive-link"},
      {"~/Archive", "ARCHIVE_ROOT=~/Archive\n", "archive", home / "Archive"},
      {"a relative name that looks like an option", "ARCHIVE_ROOT=-archive\n", "archive",
       installation / "-archive"},
  };
  // Each call names the installation through this link. The installation is opened under its
  // resolved path, but an archive that is itself a link is opened under the name given in
  // site.env.
  fs::create_symlink(installation, root / "installation-link");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site_env(c.content);
    // A new record file for each case: with one shared name, the wait below would be satisfied at
    // once by the file of the case before.
    const fs::path record = root / ("xdg-open-" + std::to_string(n++) + ".json");
    ScopedEnv record_env("VESKARI_XDG_OPEN_RECORD", record.string());
    ASSERT_EQ(open(c.folder, root / "installation-link"), "null");
    ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
    const Json seen = Json::parse(read_file(record));
    EXPECT_EQ(seen["args"], Json({c.expected.string()}));
    // A child that has ended keeps its process id until it is waited for, so the id goes away only
    // after the exit has been collected.
    EXPECT_TRUE(wait_until([&] { return process_gone(seen["pid"].get<pid_t>()); })) << "xdg-open left as a zombie";
  }
}

// The desktop's folder chooser needs a window system, which these tests do not have: a
// stand-in answers in its place and records what it was asked. The real chooser is driven in
// tests/e2e/test_folder_chooser.py.
class ScriptedChooser final : public FolderChooser {
 public:
  // The default is a success that holds no path, which is how a cancelled chooser answers; it is
  // not the error side of the expected.
  std::expected<std::optional<fs::path>, std::string> answer = std::nullopt;
  std::vector<std::pair<std::string, fs::path>> asked;

  std::expected<std::optional<fs::path>, std::string> choose_folder(const std::string& title,
                                                                     const fs::path& start) override {
    asked.emplace_back(title, start);
    return answer;
  }
};

class ChooseFolder : public FolderCommands {
 protected:
  ScriptedChooser chooser;

  std::expected<std::string, std::string> choose(std::string_view start, std::string_view title = "Archive folder") {
    return call("choose_folder", Json{{"title", title}, {"start", start}});
  }
};

TEST_F(ChooseFolder, OpensInTheNearestExistingFolder) {
  context.folder_chooser = &chooser;
  fs::create_directories(home / "Photos/2019");
  fs::create_directories(root / "a/b");
  write_file(root / "a/file.txt", "");
  const struct {
    std::string start;
    fs::path expected;
  } cases[] = {
      {(root / "a/b").string(), root / "a/b"},
      {(root / "a/missing").string(), root / "a"},
      {(root / "a/missing/deeper/").string(), root / "a"},
      {(root / "a/file.txt").string(), root / "a"},
      {(root / "a/file.txt/x").string(), root / "a"},
      {(root / "missing/../a/b/missing").string(), root / "a/b"},
      {"/", "/"},
      {"~", home},
      {"~/", home},
      {"~/Photos/2019", home / "Photos/2019"},
      {"~//Photos", home / "Photos"},
      {"~/Photos/2020/March", home / "Photos"},
      {"  ~/Photos  ", home / "Photos"},
      {"", home},
      {"Photos", home},
      {"~other/Photos", home},
  };
  // The search climbs until it meets a folder: a/missing/deeper/ and a/file.txt/x both end at a.
  // The .. is resolved in the text first, so missing/../a/b/missing becomes a/b/missing and gives
  // a/b; climbing the raw path would pass through missing, which is not on disk, and end at root.
  // An empty start, a relative one and ~other/Photos all fall back to home.
  for (const auto& c : cases) {
    chooser.asked.clear();
    EXPECT_EQ(choose(c.start), "null") << c.start;
    ASSERT_EQ(chooser.asked.size(), 1u) << c.start;
    EXPECT_EQ(chooser.asked[0].first, "Archive folder");
    EXPECT_EQ(chooser.asked[0].second, c.expected) << c.start;
  }
  // Without a home folder on disk, the chooser still opens somewhere that exists.
  fs::remove_all(home);
  chooser.asked.clear();
  // Climbing from home/Photos now passes the removed home and stops at root, the first folder
  // left.
  EXPECT_EQ(choose("~/Photos"), "null");
  ASSERT_EQ(chooser.asked.size(), 1u);
  EXPECT_EQ(chooser.asked[0].second, root);
}

TEST_F(ChooseFolder, AnswersTheChosenPathOrWhyNot) {
  // JSON text must be UTF-8, so a path with a lone byte E9 has no faithful form in the answer and
  // gets this message; the same letter as the pair C3 A9 goes through unchanged.
  const std::string unusable = "This folder's name cannot be used here; choose another folder.";
  const struct {
    const char* what;
    std::expected<std::optional<fs::path>, std::string> chosen;
    std::expected<std::string, std::string> expected;
  } cases[] = {
      {"cancelled", std::nullopt, "null"},
      {"chosen", fs::path("/srv/Photos 2019"), R"("/srv/Photos 2019")"},
      {"chosen, not ASCII", fs::path("/srv/Caf\xC3\xA9"), "\"/srv/Caf\xC3\xA9\""},
      {"chosen, not UTF-8", fs::path("/srv/Caf\xE9"), std::unexpected(unusable)},
      {"chooser failed", std::unexpected(std::string("Could not open the folder chooser: the program is closing.")),
       std::unexpected(std::string("Could not open the folder chooser: the program is closing."))},
  };
  context.folder_chooser = &chooser;
  for (const auto& c : cases) {
    chooser.answer = c.chosen;
    EXPECT_EQ(choose("~"), c.expected) << c.what;
  }
  // With no chooser set the command must fail with a message; answering null would look like a
  // user who cancelled.
  context.folder_chooser = nullptr;
  EXPECT_EQ(choose("~"),
            std::unexpected(std::string("Could not open the folder chooser: no window system is available.")));
}

}  // namespace
}  // namespace veskari

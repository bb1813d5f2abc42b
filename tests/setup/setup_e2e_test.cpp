// The whole local-only setup as the page runs it, against the stand-in repository: a real
// git clone, a real virtual environment and pip, the real private-structure script, a
// real database, real page generation and real app installs.
//
// Debian's /usr/bin is put first on PATH: the `python3` found first may be a pyenv build,
// and a venv with pip must be created offline, which Debian's python3-venv does. Without
// PATH, the system's default folders ("/bin:/usr/bin") find Debian's python3 too.
#include <gtest/gtest.h>

#include <memory>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/build_config.hpp"
#include "installations/instances.hpp"
#include "server_app/installation.hpp"
#include "setup_test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::output_of;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

class LocalSetupTest : public ::testing::Test {
 protected:
  // One installation for the suite: creating its environment is the slow part.
  static void SetUpTestSuite() {
    root_ = std::make_unique<TempDir>();
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home().string()));
    env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root_->path() / "xdg").string()));
    env_.push_back(std::make_unique<ScopedEnv>("USER", "alice"));
    env_.push_back(std::make_unique<ScopedEnv>("VESKARI_HOME", std::nullopt));
    env_.push_back(std::make_unique<ScopedEnv>("PATH", testing::path_with_first("/usr/bin:/bin")));
    write_file(home() / "Archive/2019/beach.jpg", std::string(2048, 'j'));
    write_file(home() / "Archive/chats/family.txt", "hello\n");
    context_ = std::make_unique<AppContext>();
    first_answer_ = call(request());
  }
  static void TearDownTestSuite() {
    context_.reset();
    while (!env_.empty()) env_.pop_back();
    root_.reset();
  }

  static fs::path home() { return root_->path() / "home"; }
  static fs::path folder() { return home() / "Veskari"; }
  static SetupRequest request(const std::string& instance_path = "~/Veskari") {
    auto r = testing::home_server_request(instance_path);
    r.local_only = true;
    r.recommended_apps = {"whatsapp", "mail", "takeout", "whatsapp", "not-in-store"};
    return r;
  }
  static std::expected<std::string, std::string> call(const SetupRequest& r) {
    return dispatch("complete_setup", Json{{"request", testing::to_request_json(r)}}, *context_);
  }
  // A local-only setup that had nothing to warn about.
  static std::string answer_for(const std::string& path) {
    return OrderedJson({{"url", ""},
                        {"instancePath", path},
                        {"warnings", OrderedJson::array()},
                        {"warningCauses", OrderedJson::array()},
                        {"adminCredentials", nullptr}})
        .dump();
  }
  // What the installation's own tool says it holds.
  static Json status_of(const fs::path& f) { return Json::parse(output_of((f / "bin/veskari").string(), {"status"})); }

  static inline std::unique_ptr<TempDir> root_;
  static inline std::vector<std::unique_ptr<ScopedEnv>> env_;
  static inline std::unique_ptr<AppContext> context_;
  static inline std::expected<std::string, std::string> first_answer_;
};

TEST_F(LocalSetupTest, InstallsConfiguresBuildsAndAddsTheApps) {
  ASSERT_TRUE(first_answer_) << first_answer_.error();
  EXPECT_EQ(*first_answer_, answer_for(folder().string()));

  EXPECT_TRUE(is_fully_installed(folder()));
  EXPECT_EQ(output_of("git", {"-C", folder().string(), "remote", "get-url", "origin"}),
            std::string(build::repository_url) + "\n");
  EXPECT_TRUE(fs::is_regular_file(folder() / ".venv/bin/python3"));
  EXPECT_TRUE(fs::is_directory(home() / "veskari-private/login"));

  const std::string config = read_file(folder() / "config/site.env");
  EXPECT_TRUE(config.starts_with("# Created by Veskari Desktop. You can update these values later in Settings.\n"
                                 "LOCAL_MODE=1\n"));
  EXPECT_NE(config.find("\nARCHIVE_ROOT=" + (home() / "Archive").string() + "\n"), std::string::npos);
  EXPECT_EQ(mode_of(folder() / "config/site.env"), 0600u);
  EXPECT_EQ(read_file(home() / ".config/veskari/home"), folder().string());
  EXPECT_FALSE(fs::exists(root_->path() / "xdg/veskari/desktop.env")) << "local-only never saves an address";

  // The pages were generated from this installation's data.
  EXPECT_TRUE(fs::is_regular_file(folder() / "build/site/journey/index.html"));
  const std::string start = read_file(folder() / "build/site/index.html");
  EXPECT_NE(start.find("2 files"), std::string::npos) << start;
  EXPECT_NE(start.find("runs on this computer only"), std::string::npos);
  EXPECT_NE(read_file(folder() / "build/site/journey/index.html").find("Veskari was installed"), std::string::npos);

  // whatsapp twice, takeout once; mail is not recommended and not-in-store is unknown.
  const Json status = status_of(folder());
  EXPECT_EQ(status["apps"], Json::array({"takeout", "whatsapp"}));
  EXPECT_EQ(status["journey_entries"], 4) << "installed, then three app installs";
  EXPECT_TRUE(fs::is_regular_file(folder() / "local/apps/whatsapp/manifest.json"));

  // Discovery sees it as a configured local-only installation.
  auto found = dispatch("discover_local_instances", Json::object(), *context_);
  ASSERT_TRUE(found);
  EXPECT_NE(found->find(R"("configured":true,"localOnly":true)"), std::string::npos) << *found;
}

TEST_F(LocalSetupTest, TheSameRequestAgainRewritesAndRebuilds) {
  ASSERT_TRUE(first_answer_) << first_answer_.error();
  const auto venv_made = fs::last_write_time(folder() / ".venv/pyvenv.cfg");
  const std::string head = output_of("git", {"-C", folder().string(), "rev-parse", "HEAD"});
  write_file(folder() / "config/site.env", "LOCAL_MODE=1\nSITE_URL=\nMAIL_SIGNATURE=edited\n");
  fs::remove(folder() / "build/site/index.html");

  auto again = call(request());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, answer_for(folder().string()));
  EXPECT_EQ(read_file(folder() / "config/site.env").find("edited"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(folder() / "build/site/index.html"));
  EXPECT_EQ(status_of(folder())["journey_entries"], 7);
  EXPECT_EQ(fs::last_write_time(folder() / ".venv/pyvenv.cfg"), venv_made) << "the environment is kept";
  EXPECT_EQ(output_of("git", {"-C", folder().string(), "rev-parse", "HEAD"}), head);
}

TEST_F(LocalSetupTest, PipsOwnComplaintIsTheSetupsMessage) {
  ASSERT_TRUE(first_answer_) << first_answer_.error();
  // A checkout without a database whose requirements pip refuses; it borrows the suite's
  // environment so no second one has to be created.
  const fs::path broken = home() / "Broken";
  output_of("git", {"clone", "-q", build::repository_url, broken.string()});
  ASSERT_TRUE(fs::is_regular_file(broken / "bin/veskari"));
  write_file(broken / "requirements.txt", "this is not a requirement ~~\n");
  fs::create_directory_symlink(folder() / ".venv", broken / ".venv");
  auto answer = call(request("~/Broken"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("ERROR: Invalid requirement: 'this is not a requirement ~~'")) << answer.error();
  EXPECT_FALSE(fs::exists(broken / "config/site.env"));
}

TEST(LocalSetupOptionLikeFolder, AFolderNamedLikeAnOptionIsInstalledAsAFolder) {
  // A second real environment: every program (git, python3 -m venv, pip, bash, the
  // database seed, the page build, the app installer) gets a path starting with "-".
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "xdg").string()};
  ScopedEnv path{"PATH", testing::path_with_first("/usr/bin:/bin")};
  fs::create_directories(dir / "work");
  auto r = testing::home_server_request("-veskari");
  r.local_only = true;
  r.recommended_apps = {"takeout"};
  AppContext context;
  auto answer = [&] {
    testing::ScopedCwd cwd(dir / "work");
    return dispatch("complete_setup", Json{{"request", testing::to_request_json(r)}}, context);
  }();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"url":"","instancePath":"-veskari","warnings":[],"warningCauses":[],"adminCredentials":null})");
  const fs::path f = dir / "work/-veskari";
  EXPECT_TRUE(is_fully_installed(f));
  EXPECT_TRUE(fs::is_regular_file(f / "build/site/journey/index.html"));
  EXPECT_TRUE(fs::is_directory(f / "local/apps/takeout"));
  EXPECT_NE(read_file(f / "config/site.env").find("\nVESKARI_HOME=-veskari\n"), std::string::npos);
  EXPECT_EQ(read_file(dir / "home/.config/veskari/home"), "-veskari");
}

TEST(LocalSetupWithoutPath, SucceedsWhenTheAppWasStartedWithoutPath) {
  // Some launchers and service managers start the app with no PATH at all: git, python3 and
  // bash are then found in the default folders, and each must still find itself (a venv is
  // not made by a python3 that cannot tell where it lives).
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "xdg").string()};
  ScopedEnv no_path{"PATH", std::nullopt};
  auto r = testing::home_server_request("~/Veskari");
  r.local_only = true;
  r.recommended_apps = {"takeout"};
  AppContext context;
  auto answer = dispatch("complete_setup", Json{{"request", testing::to_request_json(r)}}, context);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path f = dir / "home/Veskari";
  EXPECT_EQ(*answer, OrderedJson({{"url", ""},
                                  {"instancePath", f.string()},
                                  {"warnings", std::vector<std::string>{}},
                                  {"warningCauses", std::vector<std::string>{}},
                                  {"adminCredentials", nullptr}})
                         .dump());
  EXPECT_TRUE(is_fully_installed(f));
  EXPECT_TRUE(fs::is_regular_file(f / ".venv/bin/python3"));
  EXPECT_TRUE(fs::is_regular_file(f / "build/site/journey/index.html"));
  EXPECT_TRUE(fs::is_directory(f / "local/apps/takeout"));
}

}  // namespace
}  // namespace veskari

// What sits at ~/.ssh/known_hosts when it is not a list of known hosts: each is answered at
// once with a sentence, before any server is asked, by both host-key commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "setup/host_keys.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

class KnownHostsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  // No server answers on this name: a command that got as far as asking one would say so.
  ScopedEnv path{"PATH", "/usr/bin:/bin"};
  const fs::path known = dir / "home/.ssh/known_hosts";
  AppContext context;

  // A command that hangs (as one reading a FIFO did) is caught by the test's ctest time-out.
  std::expected<std::string, std::string> answer(const char* command, const Json& args) {
    return dispatch(command, args, context);
  }
};

TEST_F(KnownHostsTest, AnythingButARegularFileOfASaneSizeIsRefusedWithASentence) {
  const std::string file = known.string();
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string sentence;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Veskari won't read " + file +
           ": it is not a regular file (a pipe or a device, say). Move it aside, or make it a plain file of known "
           "hosts, and try again."},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "Veskari won't read " + file +
           ": it is not a regular file (a pipe or a device, say). Move it aside, or make it a plain file of known "
           "hosts, and try again."},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       file + " is a folder, so Veskari can't check the server's host key against it. Move it aside and try again."},
      {"a file of 200 MB",
       [](const fs::path& p) {
         // Sparse: as large as it says without taking the disk.
         UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
         ASSERT_TRUE(fd);
         ASSERT_EQ(::ftruncate(fd.get(), 200 * 1024 * 1024), 0);
       },
       "Veskari won't read " + file +
           ": it is larger than 8 MB, which no list of known hosts needs. Check what it holds, and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(known.parent_path());
    fs::create_directories(known.parent_path());
    c.make(known);
    const Json host{{"serverHost", "homeserver.lan"}};
    EXPECT_EQ(answer("server_host_key", host), std::unexpected(c.sentence));
    EXPECT_EQ(answer("trust_server_host_key", Json{{"serverHost", "homeserver.lan"}, {"fingerprint", "SHA256:x"}}),
              std::unexpected(c.sentence));
  }
}

TEST_F(KnownHostsTest, AHostOnFileIsFoundThroughALinkAsSshFindsIt) {
  // Dotfile managers link the file; what it leads to is read, and the answer needs no server.
  const fs::path real = dir / "dotfiles/known_hosts";
  testing::write_file(real, "other.lan ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOther\n"
                            "homeserver.lan ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOnFile\n");
  fs::create_directories(known.parent_path());
  fs::create_symlink(real, known);
  EXPECT_EQ(answer("server_host_key", Json{{"serverHost", "homeserver.lan"}}),
            std::string(R"({"known":true,"keyType":"","fingerprint":""})"));
}

}  // namespace
}  // namespace veskari

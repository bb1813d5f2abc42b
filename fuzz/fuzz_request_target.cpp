// libFuzzer target for request targets: whatever the bytes, a resolved file lies inside the
// served folder. The folder is a real one with links pointing in and out of it.
// Built by build.sh, not by CMake.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "http/request_target.hpp"

namespace fs = std::filesystem;

namespace {

fs::path root;
fs::path outside;

void require(bool condition) {
  if (!condition) std::abort();
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << path.filename().string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "veskari-fuzz-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  // Canonical, because resolved paths are compared with root as text; a temporary folder reached
  // through a link would fail the prefix check.
  const fs::path base = fs::canonical(pattern);
  root = base / "site";
  outside = base / "outside";
  for (const char* name : {"index.html", "a/index.html", "a/b/c.css", ".hidden/x.js", "q?x", "caf\xc3\xa9.png", "a b/c d.txt"})
    touch(root / name);
  for (const char* name : {"secret.txt", "site2/x.html"}) touch(outside.parent_path() / name);
  fs::create_directories(outside);
  fs::create_symlink("../secret.txt", root / "out-file");
  // Relative to the link's own folder, so out-dir/secret.txt names base/secret.txt, outside root.
  fs::create_symlink("..", root / "out-dir");
  fs::create_symlink("../site2", root / "sibling");
  fs::create_symlink("a/b/c.css", root / "in-file");
  fs::create_symlink("a", root / "in-dir");
  // Points at itself, so following it ends in an error, not a file.
  fs::create_symlink("loop", root / "loop");
  // atexit takes a plain function, so the lambda captures nothing and reads the global root, which
  // is destroyed only after this handler runs.
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root.parent_path(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const auto resolved = veskari::resolve_demo_file(root, target);
  if (resolved) {
    const std::string& text = resolved->native();
    // The slash matters: base/site2/x.html starts with base/site but not with base/site/.
    require(text == root.native() || text.starts_with(root.native() + "/"));
    require(fs::exists(*resolved));
    // No link or dot-dot may remain: in-file has to come back as root/a/b/c.css.
    require(fs::canonical(*resolved) == *resolved);
  }
  // Asked of the raw target, even when nothing resolved.
  const auto type = veskari::demo_content_type(fs::path(std::string(target)));
  require(!type.empty());
  return 0;
}

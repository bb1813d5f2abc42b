// Request targets to files inside a real folder with real symbolic links, and the
// Content-Type table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "http/request_target.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Builds a small tree in a temporary folder and checks how request targets map to files below its
// site folder, then how file names map to content types. A target is tried first as a pure path
// lookup through resolve_demo_file, then as an opened file through open_served_file, and last
// through open_without_links. The tree is created once per suite and shared through static
// members, so a test that adds a file has to remove it again. The content type cases need no tree.
class ResolveTest : public ::testing::Test {
 protected:
  // Googletest runs this once for each suite, and each instantiation of ResolveTargetTest counts
  // as a suite of its own, so the tree is built afresh for each of them.
  static void SetUpTestSuite() {
    dir = std::make_unique<TempDir>();
    // Made canonical because the tests compare whole paths: a temporary folder that is itself
    // reached through a link would otherwise differ from the resolved result.
    const fs::path base = fs::canonical(dir->path());
    // Each file holds its own path as its text, which later shows which file was opened:
    // site/sub/page.html is 18 bytes long and begins with 's'.
    for (const char* file : {"site/index.html", "site/sub/index.html", "site/sub/page.html", "site/.well-known/x.json",
                             "site/q?x", "site/a+b.html", "site/caf\xc3\xa9.html", "secret.txt", "site2/x.html"})
      write_file(base / file, file);
    // A relative link is read from the folder that holds it, so ../secret.txt here means the file
    // beside site, outside the root.
    fs::create_symlink("../secret.txt", base / "site/link-out");
    fs::create_symlink("..", base / "site/dir-out");
    // The name site2 begins with the root's own name, so a check that compared paths as plain text
    // prefixes would wrongly take it as inside.
    fs::create_symlink("../site2", base / "site/to-sibling");
    fs::create_symlink("sub/page.html", base / "site/link-in.txt");
    // Names the lexical walk refuses, present on disk: the refusal, not a missing file, is
    // what keeps these targets out (a colon or trailing dot would pick another stream or
    // file on some systems; a backslash is a separator there).
    for (const char* file : {"site/sub\\page.html", "site/c:index.html", "site/index.html.", "site/index.html ",
                             "site/sub./page.html"})
      write_file(base / file, "refused");
    root = base / "site";
  }
  static void TearDownTestSuite() { dir.reset(); }

  // Static because googletest makes a new fixture object for each test, while the tree has to
  // outlive them.
  static inline std::unique_ptr<TempDir> dir;
  static inline fs::path root;
};

struct TargetCase {
  std::string target;
  std::string resolves_to;  // relative to the root; empty: unresolvable
};

// ResolveTest already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ResolveTargetTest : public ResolveTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ResolveTargetTest, Resolves) {
  const auto& [target, expected] = GetParam();
  const auto resolved = resolve_demo_file(root, target);
  if (expected.empty()) {
    EXPECT_FALSE(resolved) << target << " gave " << resolved->string();
  } else {
    ASSERT_TRUE(resolved) << target;
    EXPECT_EQ(*resolved, expected == "." ? root : root / expected) << target;
  }
}

// The query is cut off before decoding: /../.. after the question mark does no harm, while %3F
// becomes part of the name q?x. An encoded slash separates like a plain one, empty segments
// collapse, and a plus sign stays a plus sign. The target /sub gives the folder itself, and only
// the trailing slash adds index.html. A link inside the root resolves to the file it points to.
INSTANTIATE_TEST_SUITE_P(
    Found, ResolveTargetTest,
    ::testing::Values(TargetCase{"/", "index.html"}, TargetCase{"", "index.html"}, TargetCase{"?x=1", "index.html"},
                      TargetCase{"/index.html?x=/../..", "index.html"}, TargetCase{"//sub//page.html", "sub/page.html"},
                      TargetCase{"/sub/", "sub/index.html"}, TargetCase{"/sub", "sub"},
                      TargetCase{"/sub%2Fpage.html", "sub/page.html"}, TargetCase{"/sub%2fpage.html", "sub/page.html"},
                      TargetCase{"/%73ub/page.html", "sub/page.html"}, TargetCase{"/.well-known/x.json", ".well-known/x.json"},
                      TargetCase{"/q%3Fx", "q?x"}, TargetCase{"/a+b.html", "a+b.html"},
                      TargetCase{"/caf%C3%A9.html", "caf\xc3\xa9.html"}, TargetCase{"/link-in.txt", "sub/page.html"}));

// Dot segments are refused even where they would stay inside, as in /sub/../index.html. The %ff
// and %c0%ae cases decode to bytes that are not valid UTF-8. The link cases name things that exist
// on disk but lead out of the root.
INSTANTIATE_TEST_SUITE_P(
    Refused, ResolveTargetTest,
    ::testing::Values(
        TargetCase{"/../secret.txt", ""}, TargetCase{"/sub/../index.html", ""}, TargetCase{"/%2e%2e/secret.txt", ""},
        TargetCase{"/%2E%2E%2Fsecret.txt", ""}, TargetCase{"/%2e/index.html", ""}, TargetCase{"/./index.html", ""},
        TargetCase{"/sub\\page.html", ""}, TargetCase{"/sub%5Cpage.html", ""}, TargetCase{"/sub%5cpage.html", ""},
        TargetCase{"/index.html%00", ""}, TargetCase{"/index.html%00.png", ""}, TargetCase{"/c:index.html", ""},
        TargetCase{"/c%3Aindex.html", ""}, TargetCase{"/index.html.", ""}, TargetCase{"/index.html%20", ""},
        TargetCase{"/sub./page.html", ""}, TargetCase{"/%", ""}, TargetCase{"/%4", ""}, TargetCase{"/%zz", ""},
        TargetCase{"/a%g1", ""}, TargetCase{"/%%34%31", ""}, TargetCase{"/%ff", ""}, TargetCase{"/%c0%ae%c0%ae/secret.txt", ""},
        TargetCase{"/missing.html", ""}, TargetCase{"/link-out", ""}, TargetCase{"/dir-out/secret.txt", ""},
        TargetCase{"/to-sibling/x.html", ""}, TargetCase{"/%252e%252e/secret.txt", ""}));

TEST_F(ResolveTest, DecodesOnceOnly) {
  // "%252e" is the three characters "%2e" after one decoding: a name, not a dot segment.
  write_file(root / "%2e", "literal");
  EXPECT_EQ(resolve_demo_file(root, "/%252e"), root / "%2e");
  // Later tests of the suite share this folder. The check above is an EXPECT, which does not
  // return on failure, so the removal still runs.
  fs::remove(root / "%2e");
}

TEST_F(ResolveTest, ServedFileIsOpenedOnlyWhenRegular) {
  auto folder = ServedFolder::open(root);
  ASSERT_TRUE(folder) << folder.error();
  const auto opened = open_served_file(*folder, "/link-in.txt");
  ASSERT_EQ(opened.kind, ServedFile::Kind::Open);
  EXPECT_EQ(opened.size, std::string_view("site/sub/page.html").size());
  // The name as requested, not the link's target, although the size above is that of the target.
  EXPECT_EQ(opened.relative, "link-in.txt");
  // A folder resolves as a path but is not served, and it reports the same kind as an absent file
  // or a link that leads out.
  for (const char* target : {"/sub", "/missing", "/link-out", "/dir-out/secret.txt", "/../secret.txt"})
    EXPECT_EQ(open_served_file(*folder, target).kind, ServedFile::Kind::Missing) << target;
}

// The way files are opened where openat2 is missing: no link is followed at all, so none
// can lead outside (nor, here, inside).
TEST_F(ResolveTest, OpeningWithoutLinksRefusesEveryLink) {
  UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  auto page = open_without_links(folder.get(), "sub/page.html", O_RDONLY);
  ASSERT_TRUE(page);
  char byte = 0;
  EXPECT_EQ(::read(page->get(), &byte, 1), 1);
  EXPECT_EQ(byte, 's');
  // The link in dir-out/secret.txt is a middle component, so checking only the last one would not
  // be enough. The last two names contain no link and fail for their dot-dot segment.
  for (const char* relative : {"link-in.txt", "link-out", "dir-out/secret.txt", "to-sibling/x.html", "missing.html",
                               "../secret.txt", "sub/../index.html"})
    EXPECT_FALSE(open_without_links(folder.get(), relative, O_RDONLY)) << relative;
}

struct TypeCase {
  std::string file;
  std::string type;
};

class ContentTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeTest, FollowsTheExtension) { EXPECT_EQ(demo_content_type(GetParam().file), GetParam().type); }

// Only the text after the last dot of the last path segment counts, in either letter case:
// a.tar.png is a PNG, while /s.png/a has no extension. A name that merely starts with a dot, such
// as .png, has none either. Unlisted extensions, even .htm and .txt, fall back to
// application/octet-stream.
INSTANTIATE_TEST_SUITE_P(
    Types, ContentTypeTest,
    ::testing::Values(TypeCase{"/s/a.html", "text/html; charset=utf-8"}, TypeCase{"/s/a.HTML", "text/html; charset=utf-8"},
                      TypeCase{"/s/a.css", "text/css; charset=utf-8"}, TypeCase{"/s/a.js", "text/javascript; charset=utf-8"},
                      TypeCase{"/s/a.json", "application/json; charset=utf-8"}, TypeCase{"/s/a.svg", "image/svg+xml"},
                      TypeCase{"/s/a.png", "image/png"}, TypeCase{"/s/a.jpg", "image/jpeg"}, TypeCase{"/s/a.JPeG", "image/jpeg"},
                      TypeCase{"/s/a.gif", "image/gif"}, TypeCase{"/s/a.webp", "image/webp"}, TypeCase{"/s/a.ico", "image/x-icon"},
                      TypeCase{"/s/a.woff", "font/woff"}, TypeCase{"/s/a.woff2", "font/woff2"},
                      TypeCase{"/s/a.tar.png", "image/png"}, TypeCase{"/s/a.htm", "application/octet-stream"},
                      TypeCase{"/s/a.txt", "application/octet-stream"}, TypeCase{"/s/a.mjs", "application/octet-stream"},
                      TypeCase{"/s/a.map", "application/octet-stream"}, TypeCase{"/s/a.xml", "application/octet-stream"},
                      TypeCase{"/s/README", "application/octet-stream"}, TypeCase{"/s/.png", "application/octet-stream"},
                      TypeCase{"/s/a.", "application/octet-stream"}, TypeCase{"/s.png/a", "application/octet-stream"},
                      TypeCase{"/s/a.\xff\x70ng", "application/octet-stream"},
                      TypeCase{"/s/a.\xc3\x89", "application/octet-stream"}));

}  // namespace
}  // namespace veskari

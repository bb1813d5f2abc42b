// What the desktop hands over in a file drag, turned into the page's drag events.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main_window/drop_events.hpp"

namespace veskari::shell {
namespace {

// Follows a file drag from the text the desktop sends to the JSON the page receives.
// uris_from_uri_list splits the text into addresses, paths_from_uris keeps the local ones as plain
// paths, and drag_event_json writes an event around such paths. The table rows cover the first two
// steps together, and the DragEventJson tests cover the last with paths of their own. Each row's
// name becomes part of its test's name, so it must be unique and made of letters, digits or
// underscores.
struct UriListCase {
  std::string name;
  std::string uri_list;
  std::vector<std::string> paths;
};

class UriListTest : public testing::TestWithParam<UriListCase> {};

TEST_P(UriListTest, GivesTheLocalPathsInOrder) {
  const UriListCase& c = GetParam();
  // Comparing whole vectors checks order and count too, so a skipped address may not leave an
  // empty entry behind.
  EXPECT_EQ(paths_from_uris(uris_from_uri_list(c.uri_list)), c.paths);
}

// Lines may end in CRLF or a bare LF, and the last may have no ending. Percent escapes decode byte
// by byte: %C3%A9 gives the two UTF-8 bytes of é.
INSTANTIATE_TEST_SUITE_P(
    Drops, UriListTest,
    testing::Values(
        UriListCase{"ThreeFilesCrLf", "file:///tmp/a.jpg\r\nfile:///tmp/b.mp4\r\nfile:///home/u/c\r\n",
                    {"/tmp/a.jpg", "/tmp/b.mp4", "/home/u/c"}},
        UriListCase{"LfAndNoFinalBreak", "file:///tmp/a\nfile:///tmp/b", {"/tmp/a", "/tmp/b"}},
        UriListCase{"PercentEncoding", "file:///tmp/My%20Photos/%C3%A9t%C3%A9.png\r\n", {"/tmp/My Photos/été.png"}},
        UriListCase{"CommentsAndBlankLines", "# dragged by a file manager\r\n\r\nfile:///tmp/x\r\n", {"/tmp/x"}},
        UriListCase{"LocalhostHost", "file://localhost/tmp/x\r\n", {"/tmp/x"}},
        UriListCase{"NotLocalFilesAreLeftOut",
                    "http://example.com/a.jpg\r\nfile://otherhost/tmp/x\r\nsmb://nas/share/y\r\nfile:///tmp/z\r\n",
                    {"/tmp/z"}},
        UriListCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<UriListCase>& param_info) { return param_info.param.name; });

TEST(DragEventJson, CarriesPathsAndPositionOnlyWhereTheyBelong) {
  // The comparison is on text, so key order matters, and coordinates print as floating-point
  // numbers: 10 becomes 10.0.
  EXPECT_EQ(drag_event_json({DragEventType::Enter, {"/tmp/a", "/tmp/b"}, DragPosition{10, 20.5}, {}}),
            R"({"payload":{"type":"enter","paths":["/tmp/a","/tmp/b"],"position":{"x":10.0,"y":20.5}}})");
  // Paths passed with an Over event are dropped; only the position is written.
  EXPECT_EQ(drag_event_json({DragEventType::Over, {"/ignored"}, DragPosition{1, 2}, {}}),
            R"({"payload":{"type":"over","position":{"x":1.0,"y":2.0}}})");
  EXPECT_EQ(drag_event_json({DragEventType::Drop, {"/tmp/a b", "/tmp/\"q\""}, DragPosition{3, 4}, {}}),
            R"({"payload":{"type":"drop","paths":["/tmp/a b","/tmp/\"q\""],"position":{"x":3.0,"y":4.0}}})");
  EXPECT_EQ(drag_event_json({DragEventType::Leave, {"/ignored"}, DragPosition{5, 6}, {}}),
            R"({"payload":{"type":"leave"}})");
  // An empty drop still carries "paths" as an empty array instead of leaving the key out.
  EXPECT_EQ(drag_event_json({DragEventType::Drop, {}, DragPosition{0, 0}, {}}),
            R"({"payload":{"type":"drop","paths":[],"position":{"x":0.0,"y":0.0}}})");
}

// Paths are text for the page: bytes that are not UTF-8 show as U+FFFD, and the drop's
// tokens (only on a drop) are what lead back to the exact bytes.
TEST(DragEventJson, ReadablePathsAndTokensOnlyOnDrops) {
  // In Latin-1 \xe9 is é, but here it is followed by an ASCII byte, which is invalid UTF-8. Each
  // one turns into the three bytes EF BF BD, while the valid path next to it is unchanged.
  EXPECT_EQ(drag_event_json({DragEventType::Drop, {"/tmp/latin1-\xe9t\xe9.jpg", "/tmp/ok"}, DragPosition{1, 2},
                             {"veskari-drop:1", "veskari-drop:2"}}),
            "{\"payload\":{\"type\":\"drop\",\"paths\":[\"/tmp/latin1-\xef\xbf\xbdt\xef\xbf\xbd.jpg\",\"/tmp/ok\"],"
            "\"tokens\":[\"veskari-drop:1\",\"veskari-drop:2\"],\"position\":{\"x\":1.0,\"y\":2.0}}}");
  // A token is passed in here as well, yet an Enter event leaves it out.
  EXPECT_EQ(drag_event_json({DragEventType::Enter, {"/tmp/\xff"}, DragPosition{1, 2}, {"veskari-drop:1"}}),
            "{\"payload\":{\"type\":\"enter\",\"paths\":[\"/tmp/\xef\xbf\xbd\"],\"position\":{\"x\":1.0,\"y\":2.0}}}");
}

}  // namespace
}  // namespace veskari::shell

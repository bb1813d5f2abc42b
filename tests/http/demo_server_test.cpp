// The demo server end to end: start_demo on a real resource folder, real requests on
// loopback, and the bundled demo archive itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "http/demo_server.hpp"
#include "http/http_client.hpp"
#include "core/resource_dir.hpp"
#include "http/server_probe.hpp"
#include "http/server_test_support.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::Exchange;
using testing::expected_answer;
using testing::json_type;
using testing::port_of;
using testing::TempDir;
using testing::text_type;
using testing::write_file;

// The blanks and the final line feed matter: the state must come back as the file's own bytes, so
// a server that parsed and reprinted the JSON would fail.
constexpr std::string_view state_bytes = "{\"sink\": {\"pending\": 3}}\n";

// Gives each test a fresh, complete demo and its own context, so the server slot starts empty. The
// order of the members counts: demo is built from resources, and the context with its server slot
// is destroyed before the folder being served.
class DemoServerTest : public ::testing::Test {
 protected:
  TempDir resources;
  fs::path demo = resources / "demo";
  AppContext context;

  void SetUp() override {
    context.resource_dir = resources.path();
    write_file(demo / "index.html", "<!doctype html><title>Demo</title>");
    write_file(demo / "demo-manifest.json", "{}");
    write_file(demo / "api/settings-state.json", state_bytes);
    write_file(demo / "albums/index.html", "albums");
    // The PNG signature is enough here, as the type is expected to follow from the file name. The
    // capitals check that the extension is matched without regard to case.
    write_file(demo / "albums/COVER.PNG", std::string("\x89PNG\r\n\x1a\n", 8));
    write_file(demo / "notes.htm", "htm");
    // Each digit equals its own offset, so the range rows can be read off directly: bytes 7 to 9
    // are 789.
    write_file(demo / "clip.bin", "0123456789");
    write_file(demo / "empty.txt", "");
    // The target is relative to the link's own folder, so this one stays inside the demo and is
    // served.
    fs::create_symlink("albums/index.html", demo / "alias.html");
    // Present, but refused by name before the file system is asked.
    for (const char* name : {"albums/back\\slash.png", "c:drive.html", "dot.html.", "space.html "})
      write_file(demo / name, "refused");
    // Lies beside the demo folder, so the requests with .. or %2e%2e name a file that really
    // exists and must still get 404.
    write_file(resources / "outside.txt", "secret");
    fs::create_symlink("../outside.txt", demo / "albums/escape.txt");
  }

  // Turns a failed start into an exception, which GoogleTest reports with its message, so tests
  // can use the address at once. Tests that expect a failure call start_demo themselves.
  std::string start() {
    auto url = start_demo(context.demo_servers, context.resource_dir);
    if (!url) throw std::runtime_error(url.error());
    return *url;
  }
};

TEST_F(DemoServerTest, StartsOnceAndIsReused) {
  const auto url = start();
  EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:[1-9][0-9]*/)"))) << url;
  // The second call checks no folder: with the manifest gone it still answers the same address.
  fs::remove(demo / "demo-manifest.json");
  EXPECT_EQ(start(), url);
  EXPECT_EQ(testing::get(port_of(url), "/").status_line, "HTTP/1.1 200 OK");
  // A second thread of this name would show that the second call had started another server.
  EXPECT_EQ(testing::thread_names().count("veskari-demo"), 1u);
}

TEST_F(DemoServerTest, CommandRowAnswersTheAddress) {
  auto answer = dispatch("start_demo", Json::object(), context);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(context.demo_servers.value);
  // A command answers JSON text, hence the quotes around the address.
  EXPECT_EQ(*answer, "\"" + context.demo_servers.value->url + "\"");
}

TEST_F(DemoServerTest, DeadServerIsReplaced) {
  const auto first = start();
  // Breaks the listener while the server's entry stays in the slot, so the next start has to
  // notice that it no longer runs instead of handing out the old address.
  ASSERT_TRUE(testing::break_listener(port_of(first), *context.demo_servers.value->running));
  const auto second = start();
  EXPECT_NE(second, first);
  EXPECT_TRUE(context.demo_servers.value->is_running());
  EXPECT_EQ(testing::get(port_of(second), "/").body, "<!doctype html><title>Demo</title>");
  // Connecting to the old port must fail and one demo thread must remain: the dead server is
  // cleared away, not left beside its successor.
  EXPECT_THROW(testing::Connection{port_of(first)}, std::runtime_error);
  EXPECT_EQ(testing::thread_names().count("veskari-demo"), 1u);
}

TEST_F(DemoServerTest, DamagedSlotIsReported) {
  // The demo folder is complete here, so the error can come only from this flag.
  context.demo_servers.damaged = true;
  EXPECT_EQ(start_demo(context.demo_servers, context.resource_dir).error(), "Could not read the local demo state.");
}

// One way to spoil the fixture's complete demo, with the exact message that the start must then
// give.
struct StartFailure {
  // Becomes part of the test's name, so it must be unique in the list and hold only letters,
  // digits or underscores.
  std::string name;
  std::function<void(const fs::path& resources)> spoil;
  std::string message;
  bool locate_from_program = false;  // leave the resource folder to default_resource_dir()
};

class DemoStartFailureTest : public DemoServerTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(DemoStartFailureTest, LeavesTheSlotEmpty) {
  GetParam().spoil(resources.path());
  // Undoes what SetUp stored; an empty path is what makes start_demo look for the folder itself.
  if (GetParam().locate_from_program) context.resource_dir.clear();
  const auto answer = start_demo(context.demo_servers, context.resource_dir);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), GetParam().message);
  // A failed start must leave nothing behind that a later call could take for a server to reuse.
  EXPECT_FALSE(context.demo_servers.value);
}

const std::string incomplete = "The bundled Veskari demo is incomplete. Reinstall the latest version.";

INSTANTIATE_TEST_SUITE_P(
    Failures, DemoStartFailureTest,
    ::testing::Values(
        // The test program has no share/veskari-desktop beside its folder, so locating the
        // resource folder from the running program fails as it would in a broken install.
        StartFailure{"NoResourceFolder", [](const fs::path&) {},
                     "Could not locate the bundled demo: No such file or directory (os error 2)", true},
        StartFailure{"NoDemoFolder", [](const fs::path& r) { fs::remove_all(r / "demo"); },
                     "This installer does not contain the Veskari demo. Reinstall the latest version."},
        StartFailure{"DemoIsAFile",
                     [](const fs::path& r) {
                       // A demo that exists but is not a folder counts as incomplete; only a
                       // missing one gets the message that the installer does not contain it.
                       fs::remove_all(r / "demo");
                       write_file(r / "demo", "");
                     },
                     incomplete},
        StartFailure{"NoIndex", [](const fs::path& r) { fs::remove(r / "demo/index.html"); }, incomplete},
        StartFailure{"NoManifest", [](const fs::path& r) { fs::remove(r / "demo/demo-manifest.json"); }, incomplete},
        StartFailure{"ManifestIsAFolder",
                     [](const fs::path& r) {
                       // The right name is not enough: a folder in the manifest's place must be
                       // refused like a missing manifest.
                       fs::remove(r / "demo/demo-manifest.json");
                       fs::create_directory(r / "demo/demo-manifest.json");
                     },
                     incomplete}),
    [](const auto& row) { return row.param.name; });

TEST_F(DemoServerTest, ReplacedAfterAFailedStartOnlyWhenDead) {
  const auto url = start();
  fs::remove(demo / "index.html");
  EXPECT_EQ(start(), url);  // running: reused without a look at the folder
  ASSERT_TRUE(testing::break_listener(port_of(url), *context.demo_servers.value->running));
  // With the server dead, the folder is checked again and the missing index stops the start. The
  // dead entry must be gone from the slot as well, even though nothing takes its place.
  EXPECT_EQ(start_demo(context.demo_servers, context.resource_dir).error(), incomplete);
  EXPECT_FALSE(context.demo_servers.value);
}

// Runs the rows of both lists below, each against a fresh server. In those rows a trailing true
// goes with the answers that are static files.
class DemoAnswerTest : public DemoServerTest, public ::testing::WithParamInterface<Exchange> {};

TEST_P(DemoAnswerTest, ByteForByte) {
  const unsigned port = port_of(start());
  EXPECT_EQ(testing::answer_to(port, GetParam()), testing::expected_answer_to(GetParam()));
}

// Has to match the server's text exactly. A change also alters the 128 bytes stated in
// FixedBodyLengths.
const std::string demo_user =
    R"({"status":"OK","data":{"username":"demo","display_name":"Demo owner","groups":["admins"],"has_totp":false,"has_webauthn":false}})";
const std::string read_only = R"({"error":"This bundled demo is read-only."})";
const std::string not_allowed = R"({"error":"Method not allowed."})";
// A GET below /settings-api/queue/ gets this with 200 OK, while a DELETE there gets read_only with
// 409.
const std::string queue_refused = R"({"status":"error","message":"The bundled demo is read-only."})";

// The rows fix how a request is sorted. The query and trailing slashes are dropped before a fixed
// path is compared, so drift_queue// still matches. What else starts with /settings-api or
// /ingest-api is refused with 409 whatever the method, and the prefix is compared as plain text,
// so /settings-apiary counts too. Outside these prefixes a method other than GET or HEAD gets 405,
// even on a path with a fixed answer, and methods are case-sensitive, so "get" is refused.
INSTANTIATE_TEST_SUITE_P(
    Fixed, DemoAnswerTest,
    ::testing::Values(
        Exchange{"GET", "/auth/api/user/info", "200 OK", std::string(json_type), demo_user},
        Exchange{"GET", "/auth/api/user/info/?x=1", "200 OK", std::string(json_type), demo_user},
        Exchange{"HEAD", "/auth/api/user/info", "200 OK", std::string(json_type), demo_user},
        Exchange{"GET", "/settings-api/state", "200 OK", std::string(json_type), std::string(state_bytes)},
        Exchange{"GET", "/settings-api/coach_list", "200 OK", std::string(json_type), R"({"pending":[],"approved":[]})"},
        Exchange{"GET", "/settings-api/drift_queue//", "200 OK", std::string(json_type), R"({"groups":[]})"},
        Exchange{"GET", "/settings-api/review_queue", "200 OK", std::string(json_type), R"({"items":[],"category_labels":{}})"},
        Exchange{"GET", "/settings-api/queue/approve?id=4", "200 OK", std::string(json_type), queue_refused},
        Exchange{"GET", "/settings-api", "409 Conflict", std::string(json_type), read_only},
        Exchange{"GET", "/settings-apiary", "409 Conflict", std::string(json_type), read_only},
        Exchange{"HEAD", "/ingest-api/upload", "409 Conflict", std::string(json_type), read_only},
        Exchange{"POST", "/settings-api/state", "409 Conflict", std::string(json_type), read_only},
        Exchange{"PUT", "/ingest-api?x=/y", "409 Conflict", std::string(json_type), read_only},
        Exchange{"DELETE", "/settings-api/queue/x", "409 Conflict", std::string(json_type), read_only},
        Exchange{"POST", "/index.html", "405 Method Not Allowed", std::string(json_type), not_allowed},
        Exchange{"get", "/", "405 Method Not Allowed", std::string(json_type), not_allowed},
        Exchange{"OPTIONS", "/auth/api/user/info", "405 Method Not Allowed", std::string(json_type), not_allowed}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

// A folder is served through its index.html only when the target ends in a slash: /albums/ works,
// while /albums is 404, not a redirect. The type comes from the extension, and .htm is not a known
// one, so it falls back to application/octet-stream. Names with a backslash, a colon, or a dot or
// blank at the end are 404 although SetUp created such files, and percent-encoding does not help:
// %5C is refused like the backslash itself.
INSTANTIATE_TEST_SUITE_P(
    Static, DemoAnswerTest,
    ::testing::Values(
        Exchange{"GET", "/", "200 OK", "text/html; charset=utf-8", "<!doctype html><title>Demo</title>", true},
        Exchange{"GET", "/?utm=1", "200 OK", "text/html; charset=utf-8", "<!doctype html><title>Demo</title>", true},
        Exchange{"HEAD", "/index.html", "200 OK", "text/html; charset=utf-8", "<!doctype html><title>Demo</title>", true},
        Exchange{"GET", "/albums/", "200 OK", "text/html; charset=utf-8", "albums", true},
        Exchange{"GET", "/albums/COVER.PNG", "200 OK", "image/png", std::string("\x89PNG\r\n\x1a\n", 8), true},
        Exchange{"GET", "/notes.htm", "200 OK", "application/octet-stream", "htm", true},
        Exchange{"GET", "/demo-manifest.json", "200 OK", std::string(json_type), "{}", true},
        Exchange{"GET", "/alias.html", "200 OK", "text/html; charset=utf-8", "albums", true},
        Exchange{"GET", "/albums", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"HEAD", "/albums", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/missing.png", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/albums/escape.txt", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/albums/../../outside.txt", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/%2e%2e/outside.txt", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/auth/other", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/albums/back%5Cslash.png", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/albums/back\\slash.png", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/c:drive.html", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/dot.html.", "404 Not Found", std::string(text_type), "Not found"},
        Exchange{"GET", "/space.html%20", "404 Not Found", std::string(text_type), "Not found"}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

// Raw text on both sides lets a row repeat a header line or put blanks in it, as TwoRangeLines and
// UnitCaseAndBlanks do.
struct RangeCase {
  std::string name;
  std::string request;  // method, target and header lines, without the empty line
  std::string answer;   // every byte
};

class RangeTest : public DemoServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, IsAnsweredAsExpected) {
  const unsigned port = port_of(start());
  // The first line break ends the last header line and the second is the empty line that closes
  // the header, so a row must not end in a break of its own.
  EXPECT_EQ(testing::exchange_raw(port, GetParam().request + "\r\n\r\n"), GetParam().answer);
}

const std::string octets = "application/octet-stream";
const std::string clip = "0123456789";

// Builds a row that expects 206. The range is the text after "Range: ", and content_range leaves
// out the unit: "bytes=-3" with "7-9/10" and "789" expects "Content-Range: bytes 7-9/10" and those
// three bytes as the body.
RangeCase part(std::string name, std::string range, std::string content_range, std::string body) {
  return {std::move(name), "GET /clip.bin HTTP/1.1\r\nRange: " + range,
          expected_answer("206 Partial Content", octets, body, false,
                          "Content-Range: bytes " + content_range + "\r\nAccept-Ranges: bytes\r\n")};
}
RangeCase refused(std::string name, std::string range, std::string target = "/clip.bin", std::string size = "10") {
  return {std::move(name), "GET " + target + " HTTP/1.1\r\nRange: " + range,
          expected_answer("416 Range Not Satisfiable", std::string(text_type), "Range not satisfiable", false,
                          "Content-Range: bytes */" + size + "\r\nAccept-Ranges: bytes\r\n")};
}
// Takes whole header lines, unlike the two helpers above, so a row can send Range twice or add
// If-Range. The expected answer is the complete file, as if no range had been asked for.
RangeCase ignored(std::string name, std::string lines) {
  return {std::move(name), "GET /clip.bin HTTP/1.1\r\n" + lines, testing::expected_file_answer("200 OK", octets, clip)};
}

// Both ends of a range are included and the last offset of the clip is 9, so 0-3 is four bytes. An
// end past the file is cut to 9, even one too large for a 64-bit integer, while a start of 10 or
// more is refused. A suffix counts from the end: -3 gives 7 to 9, -30 the whole clip and -0
// nothing, which is refused. In an empty file no range can be met. Reversed, malformed or multiple
// ranges are not errors; they yield the whole file with 200.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    ::testing::Values(
        part("FirstBytes", "bytes=0-3", "0-3/10", "0123"), part("OneByte", "bytes=9-9", "9-9/10", "9"),
        part("FromOffset", "bytes=7-", "7-9/10", "789"), part("Suffix", "bytes=-3", "7-9/10", "789"),
        part("SuffixLongerThanFile", "bytes=-30", "0-9/10", clip), part("EndPastFile", "bytes=5-100", "5-9/10", "56789"),
        part("HugeEnd", "bytes=2-99999999999999999999999", "2-9/10", "23456789"),
        part("UnitCaseAndBlanks", " Bytes= 1-2 \t", "1-2/10", "12"),
        refused("StartAtEnd", "bytes=10-"), refused("StartPastEnd", "bytes=11-20"),
        refused("HugeStart", "bytes=99999999999999999999999-"), refused("EmptySuffix", "bytes=-0"),
        refused("EmptyFile", "bytes=0-", "/empty.txt", "0"), refused("EmptyFileSuffix", "bytes=-1", "/empty.txt", "0"),
        ignored("SeveralRanges", "Range: bytes=0-1,3-4"), ignored("Reversed", "Range: bytes=3-1"),
        ignored("NotNumbers", "Range: bytes=a-b"), ignored("OtherUnit", "Range: items=0-1"),
        ignored("TrailingGarbage", "Range: bytes=1-2x"), ignored("NoDash", "Range: bytes=5"),
        ignored("Signed", "Range: bytes=+1-2"), ignored("BlankInsideNumber", "Range: bytes=1 0-"),
        ignored("NoRangeSet", "Range: bytes="), ignored("NoUnit", "Range: 0-1"),
        ignored("TwoRangeLines", "Range: bytes=0-1\r\nRange: bytes=2-3"),
        // No answer carries a validator, so no If-Range can match: the whole file.
        ignored("WithIfRange", "Range: bytes=0-1\r\nIf-Range: \"x\""),
        RangeCase{"HeadIgnoresRange", "HEAD /clip.bin HTTP/1.1\r\nRange: bytes=0-3",
                  testing::expected_file_answer("200 OK", octets, clip, true)},
        RangeCase{"FixedAnswersIgnoreRange", "GET /auth/api/user/info HTTP/1.1\r\nRange: bytes=0-3",
                  expected_answer("200 OK", std::string(json_type), demo_user)},
        RangeCase{"MissingFileIsNotFound", "GET /missing.bin HTTP/1.1\r\nRange: bytes=0-3",
                  expected_answer("404 Not Found", std::string(text_type), "Not found")}),
    [](const auto& row) { return row.param.name; });

TEST_F(DemoServerTest, FifoIsNotFoundAndDoesNotHoldTheServer) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The server must therefore turn it away without such an open, and the second request shows that
  // it still answers.
  ASSERT_EQ(::mkfifo((demo / "pipe.html").c_str(), 0600), 0);
  const unsigned port = port_of(start());
  EXPECT_EQ(testing::get(port, "/pipe.html").raw, expected_answer("404 Not Found", text_type, "Not found"));
  EXPECT_EQ(testing::get(port, "/index.html").status_line, "HTTP/1.1 200 OK");
}

TEST_F(DemoServerTest, StateFileUnavailable) {
  // Started while the state file is still there; removing it afterwards shows that the file is
  // looked up for each request, not kept from the start.
  const unsigned port = port_of(start());
  const auto unavailable = expected_answer("500 Internal Server Error", std::string(json_type),
                                           R"({"error":"The bundled demo state is unavailable."})");
  fs::remove(demo / "api/settings-state.json");
  EXPECT_EQ(testing::get(port, "/settings-api/state").raw, unavailable);
  // On Linux a folder can be opened for reading and fails only when it is read, so this reaches a
  // different failure than the missing file but must give the same answer.
  fs::create_directory(demo / "api/settings-state.json");
  EXPECT_EQ(testing::get(port, "/settings-api/state/").raw, unavailable);
}

TEST_F(DemoServerTest, NetworkSettingsArePlaceholders) {
  const auto response = testing::get(port_of(start()), "/settings-api/network");
  EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(response.header("Content-Type"), json_type);
  const auto parsed = OrderedJson::parse(response.body);
  // Printing the parsed body again must give the same bytes, which rules out extra blanks and
  // shows that parsing kept the keys in the order sent. The key checks below depend on that.
  EXPECT_EQ(parsed.dump(), response.body);  // compact, keys in this order
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed["values"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"DOMAIN", "SITE_URL", "EMAIL", "WG_ENABLED", "WG_PORT"}));
  // The .invalid ending is reserved and never resolves, so the placeholders cannot point at a real
  // host.
  EXPECT_TRUE(parsed["values"]["DOMAIN"].get<std::string>().ends_with(".invalid"));
  EXPECT_TRUE(parsed["values"]["EMAIL"].get<std::string>().ends_with(".invalid"));
  EXPECT_EQ(parsed["values"]["SITE_URL"], "");
  // The flag and the port are sent as strings, not as a boolean or a number.
  EXPECT_EQ(parsed["values"]["WG_ENABLED"], "1");
  EXPECT_EQ(parsed["values"]["WG_PORT"], "51820");
  EXPECT_EQ(parsed["dns_env_vars"], OrderedJson::array());
  // Compares the first two top-level keys, so values has to come before dns_env_vars.
  EXPECT_EQ(std::vector<std::string>({parsed.begin().key(), std::next(parsed.begin()).key()}),
            (std::vector<std::string>{"values", "dns_env_vars"}));
}

TEST_F(DemoServerTest, FixedBodyLengths) {
  // The lengths stated for the fixed answers, as a guard against a stray character.
  const unsigned port = port_of(start());
  // Plain numbers, not the sizes of the constants above, so the same slip made in both the server
  // and those constants is still caught.
  EXPECT_EQ(testing::get(port, "/auth/api/user/info").body.size(), 128u);
  EXPECT_EQ(testing::get(port, "/settings-api/queue/x").body.size(), 61u);
  EXPECT_EQ(testing::get(port, "/ingest-api").body.size(), 43u);
  EXPECT_EQ(testing::get(port, "/x", "POST").body.size(), 31u);
}

// The archive that ships: found from the build tree the way the program finds it, started,
// and every page's local links answered.
TEST(BundledDemo, StartsFromTheBuildTreeAndHasNoBrokenLinks) {
  // The path of the program decides where the resources are looked for, so the program's place in
  // the build tree is passed in and not that of this test.
  auto resources = resource_dir_for(fs::path(VESKARI_BINARY_DIR) / "bin" / "veskari-desktop");
  ASSERT_TRUE(resources) << resources.error();
  // Both sides are resolved because the build tree has to lead to the source demo itself, not to a
  // copy that could grow stale.
  EXPECT_EQ(fs::canonical(*resources / "demo"), fs::canonical(fs::path(VESKARI_SOURCE_DIR) / "demo"));

  AppContext context;
  context.resource_dir = *resources;
  auto url = start_demo(context.demo_servers, context.resource_dir);
  ASSERT_TRUE(url) << url.error();
  const unsigned port = port_of(*url);
  const fs::path root = *resources / "demo";

  // Shows that the shipped manifest and state are valid JSON, which the start itself does not
  // prove: the fixture starts without any such check on its state file.
  EXPECT_TRUE(parse_json_document(testing::get(port, "/demo-manifest.json").body));
  EXPECT_TRUE(parse_json_document(testing::get(port, "/settings-api/state").body));

  // Captures the double-quoted value of href or src. A value that holds a # does not match and is
  // not followed. The re delimiter is needed because the pattern itself contains )", which would
  // end a plain raw string.
  const std::regex link(R"re((?:href|src)\s*=\s*"([^"#]*)")re");
  std::size_t pages = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // stat only, never open: opening a FIFO left in the folder would block this test forever.
    const auto kind = entry.status().type();
    if (kind == fs::file_type::directory) continue;
    if (kind != fs::file_type::regular) {
      // Records the failure and goes on, so one odd entry does not hide broken links in the other
      // files.
      ADD_FAILURE() << entry.path() << " in the demo folder is not a regular file or folder";
      continue;
    }
    const auto ext = entry.path().extension();
    if (ext != ".html" && ext != ".css" && ext != ".js") continue;
    const std::string text = testing::read_file(entry.path());
    // Searched as plain text in pages, styles and scripts alike, so an absolute address in a
    // comment fails too.
    EXPECT_EQ(text.find("http://"), std::string::npos) << entry.path() << " reaches outside";
    EXPECT_EQ(text.find("https://"), std::string::npos) << entry.path() << " reaches outside";
    // Styles and scripts are finished here; only pages are counted and have their links followed.
    if (ext != ".html") continue;
    ++pages;
    const std::string page = "/" + fs::relative(entry.path(), root).generic_string();
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      std::string target = (*it)[1];
      // These need no request: an empty value, a mail address, or data held in the link itself.
      if (target.empty() || target.starts_with("mailto:") || target.starts_with("data:")) continue;
      // Takes a relative link from the page's own folder: on /albums/index.html, a.png becomes
      // /albums/a.png. The page starts with a slash, so rfind always finds one.
      if (!target.starts_with("/")) target = page.substr(0, page.rfind('/') + 1) + target;
      // Relative links with ".." are the browser's to resolve; do that here.
      std::vector<std::string> parts;
      std::string piece;
      std::stringstream stream(target);
      // Splits at the slashes and drops empty pieces and single dots. For /albums/../x.css the
      // parts grow to albums, shrink to none at the dots and end as x.css, which is requested as
      // /x.css.
      while (std::getline(stream, piece, '/')) {
        if (piece == "..") {
          // At the root there is nothing left to remove, and the dots are dropped, as browsers do.
          if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
          parts.push_back(piece);
        }
      }
      std::string resolved;
      for (const auto& part : parts) resolved += "/" + part;
      // Splitting loses a final slash, and it matters: a folder is served with it and answered 404
      // without it.
      if (target.ends_with("/")) resolved += "/";
      // A link such as /albums/.. leaves no parts at all, but a request needs at least the slash.
      if (resolved.empty()) resolved = "/";
      EXPECT_EQ(testing::get(port, resolved).status_line, "HTTP/1.1 200 OK") << page << " links to " << target;
    }
  }
  // Keeps the test from passing merely because the walk found few or no pages to check.
  EXPECT_GE(pages, 5u);
}

TEST(ResourceDir, SitsBesideTheProgramsFolder) {
  TempDir dir;
  fs::create_directories(dir / "prefix/share/veskari-desktop/demo");
  // The temporary folder may itself be reached through a link, so its path is resolved before
  // results are compared with it.
  const auto base = fs::canonical(dir.path());
  // The share folder is sought next to the program's folder, not inside it. The program need not
  // exist: only the share side was created here.
  EXPECT_EQ(resource_dir_for(base / "prefix/bin/veskari-desktop"), base / "prefix/share/veskari-desktop");
  // Nothing was created under elsewhere, so the search ends in error number 2, worded as
  // os_error_text words it.
  EXPECT_EQ(resource_dir_for(base / "elsewhere/bin/veskari-desktop").error(),
            "Could not locate the bundled demo: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace veskari

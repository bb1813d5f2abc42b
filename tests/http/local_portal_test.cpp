// The local portal end to end: a fixture installation whose bin/veskari is a small real
// script, start_local_portal through its slot, and real requests on loopback.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "http/http_client.hpp"
#include "http/local_portal.hpp"
#include "http/server_probe.hpp"
#include "http/server_test_support.hpp"
#include "server_app/installation.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::expected_answer;
using testing::json_type;
using testing::port_of;
using testing::read_file;
using testing::TempDir;
using testing::text_type;
using testing::write_file;

// The route table compares answers byte for byte, so key order and spacing count here.
// FixedBodyLengths separately pins this body at 132 bytes, and a changed text needs its number
// changed there too.
const std::string owner_user =
    R"({"status":"OK","data":{"username":"owner","display_name":"This computer","groups":["admins"],"has_totp":false,"has_webauthn":false}})";
const std::string home_server_only =
    R"({"error":"This service runs on a home server. The local portal serves your generated pages only."})";
const std::string read_only =
    R"({"error":"The local portal serves your generated pages read-only. Live editing needs a home server."})";
// The complete raw answer, header order included. It has no body, so GET and HEAD must produce the
// same bytes, and the relative Location keeps the text independent of the port.
const std::string redirect =
    "HTTP/1.1 302 Found\r\nLocation: /journey/\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
// Expected when the tool exits with 0 but the installation still has no build/site folder to
// serve.
const std::string not_generated =
    "This installation's portal pages haven't been generated yet. From a terminal, run: veskari build";

// "build" writes build/site/journey/index.html and notes each run in build.log.
constexpr std::string_view building_tool = R"(#!/bin/sh
here=$(cd "$(dirname "$0")/.." && pwd)
[ "$1" = build ] && [ $# -eq 1 ] || { echo "unexpected arguments: $*" >&2; exit 2; }
echo run >> "$here/build.log"
mkdir -p "$here/build/site/journey"
printf '<h1>Journey</h1>' > "$here/build/site/journey/index.html"
)";

// Each test gets its own folder and its own AppContext, whose local_portals slot holds the running
// portal between starts. Member order matters: instance is initialised from dir, and context,
// declared last, is destroyed first, before the folder object.
class LocalPortalTest : public ::testing::Test {
 protected:
  TempDir dir;
  // canonical needs an existing path, so it resolves the temporary folder and the installation's
  // name is appended afterwards. Tests compare such paths with the slot's instance and with error
  // texts, where an unresolved link would make equal folders look different.
  fs::path instance = fs::canonical(dir.path()) / "veskari";
  AppContext context;

  // Leaves the installation without pages, so a plain start has to run the tool first. Tests that
  // want no build write the journey page before starting.
  void SetUp() override { make_instance(instance, building_tool); }

  // Calling this again on the same folder replaces its tool, as the held build test does. The
  // script is executed directly, hence mode 0755.
  static void make_instance(const fs::path& folder, std::string_view tool) {
    testing::make_installation(folder);
    write_file(folder / "bin/veskari", tool, fs::perms(0755));
  }

  // Hands a failure back as a value. Every start within a test goes through the same slot, so a
  // later start meets the portal an earlier one left there.
  std::expected<std::string, std::string> start(const fs::path& folder) {
    return start_local_portal(context.local_portals, folder.string());
  }
  // For tests in which the start must succeed. A gtest ASSERT needs a function returning void, so
  // a failure is thrown instead and ends the test with the portal's own message.
  std::string started(const fs::path& folder) {
    auto url = start(folder);
    if (!url) throw std::runtime_error(url.error());
    return *url;
  }
  // The tool appends the line "run" once per build, so the number of line ends is the number of
  // builds. Tests that expect no build check that the log is absent instead.
  std::size_t builds(const fs::path& folder) const {
    const auto log = read_file(folder / "build.log");
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  }
};

TEST_F(LocalPortalTest, BuildsMissingPagesThenServesAndIsReused) {
  const auto url = started(instance);
  EXPECT_EQ(builds(instance), 1u);
  // Without index.html the start page is the journey.
  EXPECT_EQ(testing::get(port_of(url), "/").raw, redirect);
  EXPECT_EQ(testing::get(port_of(url), "/journey/").body, "<h1>Journey</h1>");
  // The address contains the port, so an equal address means the same listener answered the second
  // start. The build count staying at 1 shows that the tool was not run again either.
  EXPECT_EQ(started(instance), url);
  EXPECT_EQ(builds(instance), 1u);
  // Linux keeps at most 15 characters of a thread name, which is exactly the length of this one; a
  // longer name could not be found in full.
  EXPECT_EQ(testing::thread_names().count("veskari-local-p"), 1u);
}

TEST_F(LocalPortalTest, CommandRowAnswersTheAddressOrTheArgumentError) {
  auto answer = dispatch("start_local_portal", Json{{"instancePath", instance.string()}}, context);
  ASSERT_TRUE(answer) << answer.error();
  // The command answers JSON text, so the address is compared with its quotes around it. The slot
  // is read after the dispatch that filled it.
  EXPECT_EQ(*answer, "\"" + context.local_portals.value->server.url + "\"");
  EXPECT_EQ(dispatch("start_local_portal", Json::object(), context).error(),
            "invalid args `instancePath` for command `start_local_portal`: command start_local_portal missing "
            "required key instancePath");
}

TEST_F(LocalPortalTest, PresentJourneyMeansNoBuild) {
  // Written before the start: the tool would create build.log on any run, so its absence
  // afterwards proves that the existing page was enough.
  write_file(instance / "build/site/journey/index.html", "ready");
  const auto url = started(instance);
  EXPECT_FALSE(fs::exists(instance / "build.log"));
  EXPECT_EQ(testing::get(port_of(url), "/journey/").body, "ready");
}

// "build" that cannot run beside itself (a second one at once notes "overlap" and fails, as the
// tool's swap of the folders can), and that waits inside for a line on the FIFO "go".
constexpr std::string_view held_building_tool = R"(#!/bin/sh
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir "$here/building" 2>/dev/null || { echo overlap >> "$here/build.log"; exit 1; }
echo run >> "$here/build.log"
read line < "$here/go"
mkdir -p "$here/build/site/journey"
printf '<h1>Journey</h1>' > "$here/build/site/journey/index.html"
rmdir "$here/building"
)";

TEST_F(LocalPortalTest, APortalStartedDuringABuildWaitsForItsPages) {
  make_instance(instance, held_building_tool);
  // The FIFO must exist before the build starts, because the script opens it for reading. That
  // open blocks until a writer appears, and the test's open for writing blocks until the script
  // reads, so the two meet at a known point inside the build.
  ASSERT_EQ(::mkfifo((instance / "go").c_str(), 0600), 0);
  // A build of the pages running, as after an import, held inside the tool.
  auto build = std::async(std::launch::async, [this] { return build_local_site(instance); });
  // Opening the FIFO returns once the tool has opened it: the build has begun.
  const int go = ::open((instance / "go").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(go, 0);
  // Runs on its own thread because it is expected to block, while this thread must stay free to
  // release the tool.
  auto portal = std::async(std::launch::async, [this] { return start(instance); });
  // A second build beside the first would fail at once; the start waits instead.
  EXPECT_EQ(portal.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The script's read ends at the line end, so these three bytes let the first build write its
  // page and finish.
  ASSERT_EQ(::write(go, "go\n", 3), 3);
  ::close(go);
  ASSERT_TRUE(build.get());
  const auto url = portal.get();
  ASSERT_TRUE(url) << url.error();
  // Exactly one "run" shows two things: the portal did not start the tool during the first build,
  // which would have added "overlap", and after waiting it used the finished pages instead of
  // building again.
  EXPECT_EQ(read_file(instance / "build.log"), "run\n");
  EXPECT_EQ(testing::get(port_of(*url), "/journey/").body, "<h1>Journey</h1>");
}

TEST_F(LocalPortalTest, AnotherInstallationReplacesThePortal) {
  const fs::path other = fs::canonical(dir.path()) / "other";
  make_instance(other, building_tool);
  const auto first = started(instance);
  const auto second = started(other);
  EXPECT_NE(second, first);
  EXPECT_EQ(context.local_portals.value->instance, other);
  // The Connection constructor throws when it cannot connect, so this shows that the first
  // portal's port no longer accepts anyone once the second has started.
  EXPECT_THROW(testing::Connection{port_of(first)}, std::runtime_error);
  EXPECT_EQ(testing::get(port_of(second), "/journey/").status_line, "HTTP/1.1 200 OK");
  // And back: the first installation gets a fresh portal, its pages are not rebuilt.
  EXPECT_NE(started(instance), second);
  EXPECT_EQ(builds(instance), 1u);
}

TEST_F(LocalPortalTest, DeadPortalIsReplacedForTheSameInstallation) {
  const auto first = started(instance);
  // The slot still names this installation after its listener is broken, so a matching folder
  // alone must not be enough for a start to reuse the portal.
  ASSERT_TRUE(testing::break_listener(port_of(first), *context.local_portals.value->server.running));
  const auto second = started(instance);
  EXPECT_NE(second, first);
  EXPECT_EQ(testing::get(port_of(second), "/journey/").status_line, "HTTP/1.1 200 OK");
}

TEST_F(LocalPortalTest, DamagedSlotIsReported) {
  // The installation itself is valid and could be started, so the error can only come from the
  // slot's flag.
  context.local_portals.damaged = true;
  EXPECT_EQ(start(instance).error(), "Could not read the local portal state.");
}

TEST_F(LocalPortalTest, RootsAreFixedWhenThePortalStarts) {
  const auto url = started(instance);
  // The catalog/api folder first appears here, after the start. A catalog file written before the
  // start is served, as PortalRoutingTest shows with people.json.
  write_file(instance / "catalog/api/late.json", "{}");
  EXPECT_EQ(testing::get(port_of(url), "/api/late.json").status_line, "HTTP/1.1 404 Not Found");
  // File contents, though, are read afresh.
  write_file(instance / "build/site/journey/index.html", "rebuilt");
  EXPECT_EQ(testing::get(port_of(url), "/journey/").body, "rebuilt");
}

struct StartFailure {
  std::string name;
  std::string tool;     // bin/veskari
  std::string message;  // "{tool}" stands for the tool's path
  // Last and with a default, so that a row names it only when the tool must not be executable.
  fs::perms mode = fs::perms(0755);
};

// LocalPortalTest derives from the plain gtest Test, so the parameter has to come in through
// WithParamInterface.
class PortalStartFailureTest : public LocalPortalTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(PortalStartFailureTest, AnswersTheTextAndLeavesTheSlotEmpty) {
  const auto url = started(instance);  // a portal that the failed start must have stopped
  const fs::path other = fs::canonical(dir.path()) / "other";
  make_instance(other, GetParam().tool);
  // Must follow make_instance, which writes the tool with mode 0755.
  fs::permissions(other / "bin/veskari", GetParam().mode);
  std::string message = GetParam().message;
  // The temporary path is known only at run time, so it is filled in here; 6 is the length of
  // "{tool}". Messages without the marker stay as they are.
  if (auto at = message.find("{tool}"); at != std::string::npos)
    message.replace(at, 6, (other / "bin/veskari").string());
  EXPECT_EQ(start(other).error(), message);
  // The failed start does not bring the earlier portal back: its slot is empty and, as the next
  // check shows, its port is closed.
  EXPECT_FALSE(context.local_portals.value);
  EXPECT_THROW(testing::Connection{port_of(url)}, std::runtime_error);
}

// What the tool writes to standard error becomes the message, with the blanks and line ends around
// it removed. A silent failure gets a general text naming the tool. Exit code 0 is not taken as
// success when no pages appeared, and mode 0644 makes the launch itself fail with error 13.
INSTANTIATE_TEST_SUITE_P(
    Failures, PortalStartFailureTest,
    ::testing::Values(
        StartFailure{"BuildFails", "#!/bin/sh\necho '  The pages could not be built.\n' >&2\nexit 3\n",
                     "The pages could not be built."},
        StartFailure{"BuildFailsSilently", "#!/bin/sh\nexit 1\n", "{tool} stopped before Veskari was ready."},
        StartFailure{"BuildMakesNoPages", "#!/bin/sh\nexit 0\n", not_generated},
        StartFailure{"ToolCannotRun", "#!/bin/sh\nexit 0\n", "Could not start {tool}: Permission denied (os error 13)",
                     fs::perms(0644)}),
    [](const auto& row) { return row.param.name; });

TEST_F(LocalPortalTest, InstallationCheckComesFirst) {
  EXPECT_EQ(start(dir / "missing").error(), "Could not find this Veskari installation.");
  // The folder still exists but its database does not, which gives a different message from a
  // missing folder. No pages are present, so a build would have been due; the absent log shows the
  // check stopped the start before it.
  fs::remove(instance / "local/db/veskari.sqlite");
  EXPECT_EQ(start(instance).error(), "This Veskari installation is not ready yet.");
  EXPECT_FALSE(fs::exists(instance / "build.log"));
}

// Fills each served folder before starting the portal, since a folder added later would not be
// served. The journey page is among the files, so these tests run no build.
class PortalRoutingTest : public LocalPortalTest {
 protected:
  void SetUp() override {
    LocalPortalTest::SetUp();
    write_file(instance / "build/site/index.html", "<h1>Home</h1>");
    write_file(instance / "build/site/journey/index.html", "<h1>Journey</h1>");
    write_file(instance / "build/site/style.css", "body{}");
    // Sits in the site folder although its name begins with "api": only paths under "/api/" belong
    // to the catalog.
    write_file(instance / "build/site/api.html", "site api page");
    write_file(instance / "catalog/api/people.json", "[1]");
    write_file(instance / "catalog/api/nested/list.json", "[2]");
    write_file(instance / "apps/shared/theme.js", "theme()");
    write_file(instance / "apps/shared/freshness.js", "fresh()");
    write_file(instance / "apps/shared/i18n/en.json", "{\"hi\":1}");
    write_file(instance / "docs/assets/brand/logo.svg", "<svg/>");
    // Lies outside the served folders, as the target for paths that climb. Decoded,
    // "/api/%2e%2e/%2e%2e/secret.txt" means two steps up from catalog/api, which is exactly this
    // file, so the 404 in the table is a real refusal.
    write_file(instance / "secret.txt", "secret");
    port = port_of(started(instance));
  }
  unsigned port = 0;
};

using Route = testing::Exchange;

class PortalRouteTest : public PortalRoutingTest, public ::testing::WithParamInterface<Route> {};

TEST_P(PortalRouteTest, ByteForByte) {
  // One row supplies both the request and the expected answer, and the whole answer is compared,
  // so an extra, missing or reordered header fails too.
  EXPECT_EQ(testing::answer_to(port, GetParam()), testing::expected_answer_to(GetParam()));
}

const std::string html = "text/html; charset=utf-8";
const std::string js = "text/javascript; charset=utf-8";

// The method is checked before the path: DELETE on "/settings-api/x" gives 405, not the home
// server text, and lower-case "get" is not GET. Queries are dropped before matching. The account
// path accepts a trailing slash, while "/journey" without one is not found. "/ingest-apix/y" shows
// that the home server names match as plain prefixes, whereas "/theme.jsx" shows that script names
// must match in full.
INSTANTIATE_TEST_SUITE_P(
    Routes, PortalRouteTest,
    ::testing::Values(
        Route{"GET", "/", "200 OK", html, "<h1>Home</h1>", true},
        Route{"GET", "/?from=menu", "200 OK", html, "<h1>Home</h1>", true},
        Route{"GET", "/journey/", "200 OK", html, "<h1>Journey</h1>", true},
        Route{"HEAD", "/journey/", "200 OK", html, "<h1>Journey</h1>", true},
        Route{"GET", "/journey", "404 Not Found", std::string(text_type), "Not found"},
        Route{"GET", "/style.css", "200 OK", "text/css; charset=utf-8", "body{}", true},
        Route{"GET", "/api.html", "200 OK", html, "site api page", true},
        Route{"GET", "/api/people.json", "200 OK", std::string(json_type), "[1]", true},
        Route{"GET", "/api/nested/list.json?x", "200 OK", std::string(json_type), "[2]", true},
        Route{"GET", "/api/../secret.txt", "404 Not Found", std::string(text_type), "Not found"},
        Route{"GET", "/api/%2e%2e/%2e%2e/secret.txt", "404 Not Found", std::string(text_type), "Not found"},
        Route{"GET", "/theme.js", "200 OK", js, "theme()", true},
        Route{"GET", "/freshness.js?v=2", "200 OK", js, "fresh()", true},
        Route{"GET", "/theme.jsx", "404 Not Found", std::string(text_type), "Not found"},
        Route{"GET", "/i18n/en.json", "200 OK", std::string(json_type), "{\"hi\":1}", true},
        Route{"GET", "/assets/logo.svg", "200 OK", "image/svg+xml", "<svg/>", true},
        Route{"GET", "/assets/../secret.txt", "404 Not Found", std::string(text_type), "Not found"},
        Route{"GET", "/auth/api/user/info", "200 OK", std::string(json_type), owner_user},
        Route{"GET", "/auth/api/user/info/?x=1", "200 OK", std::string(json_type), owner_user},
        Route{"HEAD", "/auth/api/user/info", "200 OK", std::string(json_type), owner_user},
        Route{"GET", "/settings-api/state", "404 Not Found", std::string(json_type), home_server_only},
        Route{"HEAD", "/ingest-api", "404 Not Found", std::string(json_type), home_server_only},
        Route{"GET", "/ingest-apix/y", "404 Not Found", std::string(json_type), home_server_only},
        Route{"GET", "/auth/login", "404 Not Found", std::string(json_type), home_server_only},
        Route{"GET", "/auth/", "404 Not Found", std::string(text_type), "Not found"},
        Route{"POST", "/", "405 Method Not Allowed", std::string(json_type), read_only},
        Route{"DELETE", "/settings-api/x", "405 Method Not Allowed", std::string(json_type), read_only},
        Route{"OPTIONS", "/style.css", "405 Method Not Allowed", std::string(json_type), read_only},
        Route{"PUT", "/api/people.json", "405 Method Not Allowed", std::string(json_type), read_only},
        Route{"get", "/journey/", "405 Method Not Allowed", std::string(json_type), read_only}),
    [](const auto& row) { return "Case" + std::to_string(row.index); });

TEST_F(PortalRoutingTest, SiteSwappedForALinkLeadsNowhere) {
  // The folder the portal opened is gone; a link of the same name now points elsewhere.
  const fs::path elsewhere = instance.parent_path() / "elsewhere";
  // The outside files carry the names requested below, so following the link would give 200; a 404
  // can only mean that the link was refused.
  write_file(elsewhere / "style.css", "outside");
  write_file(elsewhere / "journey/index.html", "outside journey");
  fs::remove_all(instance / "build/site");
  fs::create_symlink(elsewhere, instance / "build/site");
  const std::string not_found = expected_answer("404 Not Found", text_type, "Not found");
  EXPECT_EQ(testing::get(port, "/style.css").raw, not_found);
  EXPECT_EQ(testing::get(port, "/journey/").raw, not_found);
  EXPECT_EQ(testing::get(port, "/").raw, not_found);  // no redirect to a journey outside either
  // The other folders are independent of the site, so losing it leaves the catalog working.
  EXPECT_EQ(testing::get(port, "/api/people.json").body, "[1]");
}

TEST_F(PortalRoutingTest, SiteRebuiltInPlaceIsFollowed) {
  // The way a build replaces its pages: a fresh folder renamed into place, the old one deleted.
  const fs::path site = instance / "build/site";
  write_file(instance / "build/.site-new/style.css", "rebuilt{}");
  // The old folder has to move away first, because a rename cannot replace a folder that still has
  // files in it.
  fs::rename(site, instance / "build/.site-old");
  fs::rename(instance / "build/.site-new", site);
  fs::remove_all(instance / "build/.site-old");
  // The folder opened at the start is deleted by now, so this text can only come from the new one
  // found under the same name.
  EXPECT_EQ(testing::get(port, "/style.css").body, "rebuilt{}");
  // The new folder has neither index.html nor a journey page, so there is nothing to show and
  // nothing to redirect to; the old home page must not linger.
  EXPECT_EQ(testing::get(port, "/").raw, expected_answer("404 Not Found", text_type, "Not found"));
}

TEST_F(PortalRoutingTest, FixedBodyLengths) {
  EXPECT_EQ(owner_user.size(), 132u);
  EXPECT_EQ(home_server_only.size(), 98u);
  EXPECT_EQ(read_only.size(), 101u);
  // A HEAD answer carries no body but still states the length that GET would send.
  EXPECT_EQ(testing::get(port, "/auth/api/user/info", "HEAD").header("Content-Length"), "132");
}

TEST_F(LocalPortalTest, StartPageRedirectsToTheJourneyOnlyWhenThereIsOne) {
  write_file(instance / "build/site/journey/index.html", "j");
  const unsigned port = port_of(started(instance));
  // All four targets count as the start page, even "?x" with no slash and a run of slashes. They
  // are sent as raw request lines so that the odd forms arrive unchanged.
  for (const char* target : {"/", "/?x=1", "////", "?x"})
    for (const char* method : {"GET", "HEAD"})
      EXPECT_EQ(testing::exchange_raw(port, std::string(method) + " " + target + " HTTP/1.1\r\n\r\n"), redirect)
          << method << " " << target;
  // The page goes while the portal is running, so the choice between redirect and 404 has to be
  // made per request, not once at the start.
  fs::remove(instance / "build/site/journey/index.html");
  EXPECT_EQ(testing::get(port, "/").raw, expected_answer("404 Not Found", text_type, "Not found"));
}

TEST_F(LocalPortalTest, UnreadablePageIsAnInternalError) {
  // A regular file whose read fails, without faking the system: this process's own memory
  // file reads with an I/O error at offset 0. The build leaves no pages; the site folder
  // is a link to this process's /proc folder.
  write_file(instance / "bin/veskari", "#!/bin/sh\nexit 0\n", fs::perms(0755));
  fs::create_directories(instance / "build");
  // Here the link is in place before the portal opens the folder, so it is followed, unlike a link
  // swapped in later. The server runs inside the test process, so /proc/self leads to that
  // process.
  fs::create_symlink("/proc/self", instance / "build/site");
  // The start succeeds without a journey page because a site folder exists; BuildMakesNoPages
  // covers the case where there is none.
  const unsigned port = port_of(started(instance));
  EXPECT_EQ(testing::get(port, "/mem").raw,
            expected_answer("500 Internal Server Error", text_type, "Could not read this page"));
  // HEAD must report the failed read as well, so it cannot answer 200 just because the file
  // exists. The final true asks for the expected text in its HEAD form.
  EXPECT_EQ(testing::get(port, "/mem", "HEAD").raw,
            expected_answer("500 Internal Server Error", text_type, "Could not read this page", true));
}

TEST_F(LocalPortalTest, AbsentOptionalFoldersAreNotFound) {
  write_file(instance / "build/site/journey/index.html", "j");
  const unsigned port = port_of(started(instance));
  // These four targets cover the three folders besides the site: the catalog, the shared app files
  // and the brand assets. Their absence neither stops the start nor changes the answer from a
  // plain 404.
  for (const char* target : {"/api/people.json", "/theme.js", "/i18n/en.json", "/assets/logo.svg"})
    EXPECT_EQ(testing::get(port, target).raw, expected_answer("404 Not Found", text_type, "Not found")) << target;
  EXPECT_EQ(testing::get(port, "/journey/").body, "j");
}

}  // namespace
}  // namespace veskari

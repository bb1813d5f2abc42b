// sink_status, process_sink and open_sink against real child processes: the installation's
// interpreter running the scripted fixture in place of scripts/sink.py (error paths and the
// worker's surroundings), and a recording stand-in for xdg-open on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "commands/handed_over_files.hpp"
#include "core/os_error.hpp"
#include "core/process.hpp"
#include "sink_fixture.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The tests below loop over this list to check the preconditions the four commands share. A
// command added here is held to the same error texts, and args_for must give it any arguments it
// requires.
constexpr std::string_view sink_commands[] = {"sink_status", "process_sink", "open_sink", "stage_sink_files"};

// The installation starts with neither a script nor a local/state folder, so a test that needs the
// script to answer calls use_scripted first. The missing-script test depends on that bare start.
class SinkCommands : public ::testing::Test {
 protected:
  SinkInstallation inst;

  // stage_sink_files needs a file to stage; the others ignore the key.
  Json args_for(std::string_view command) {
    if (command != "stage_sink_files") return Json::object();
    const auto dropped = inst.scratch("photo.jpg");
    write_file(dropped, "jpeg bytes");
    // The command is given what remember returns for the dropped file, as when a user drops it on
    // the window, and not the plain path.
    return Json{{"paths", handed_over_files().remember({dropped.string()}, HandOver::Drop)}};
  }
};

// Each row scripts one way for the "status" run to end. On a non-zero exit or a signal, stderr
// becomes the error, with a fixed sentence when it holds only white space. On exit 0, stdout must
// be exactly one JSON document, and stderr is ignored.
TEST_F(SinkCommands, StatusAnswersAndFailuresOfTheScript) {
  // Two rows need working out. Byte ff is never valid UTF-8, so it becomes U+FFFD (EF BF BD), and
  // the newline 0a after it is trimmed. Keys sort by byte value: "B" (42), "_" (5F), "z" (7A),
  // then "é", whose first byte is C3.
  const struct {
    const char* what;
    Json status;  // the fixture's plan for "status"
    bool ok;
    // The whole answer text when ok is true, otherwise the whole error text.
    std::string expected;
  } cases[] = {
      {"one line on stderr, exit 1", {{"stderr", "The queue is busy.\n"}, {"exit", 1}}, false, "The queue is busy."},
      {"white space on stderr, exit 3", {{"stderr", " \n\t \n"}, {"exit", 3}}, false, "The Sink could not start."},
      {"nothing at all, exit 2", {{"exit", 2}}, false, "The Sink could not start."},
      {"stdout is ignored on failure", {{"stdout", "{}"}, {"stderr", "Broken.\n"}, {"exit", 1}}, false, "Broken."},
      {"killed by a signal", {{"stderr", "Killed half-way\n"}, {"signal", 9}}, false, "Killed half-way"},
      {"stderr not UTF-8", {{"stderr", "bad "}, {"stderr_hex", "ff0a"}, {"exit", 1}}, false, "bad \xEF\xBF\xBD"},
      {"empty stdout, exit 0", {{"stdout", ""}}, false, "The Sink returned an invalid status update."},
      {"white space only", {{"stdout", " \n "}}, false, "The Sink returned an invalid status update."},
      {"trailing garbage", {{"stdout", "{\"jobs\":[]} more"}}, false, "The Sink returned an invalid status update."},
      {"two documents", {{"stdout", "{} {}"}}, false, "The Sink returned an invalid status update."},
      {"warnings with exit 0", {{"stdout", " {\"jobs\":[]}\n"}, {"stderr", "DeprecationWarning: old\n"}}, true,
       R"({"jobs":[]})"},
      {"keys in byte order at every level",
       {{"stdout", R"({"b":1,"a":{"z":1,"é":3,"_":4,"B":2},"Z":[{"y":1,"x":[{"d":0,"c":0}]}]})"}}, true,
       R"({"Z":[{"x":[{"c":0,"d":0}],"y":1}],"a":{"B":2,"_":4,"z":1,"é":3},"b":1})"},
      {"any JSON value passes", {{"stdout", "[3, \"x\"]"}}, true, R"([3,"x"])"},
  };
  for (const auto& c : cases) {
    // The same installation serves all rows, so each pass replaces the plan of the row before.
    inst.use_scripted(Json{{"status", c.status}});
    auto answer = inst.call("sink_status");
    // This has to be an ASSERT: the next line reads the value or the error according to c.ok, and
    // reading the side that is not held would be undefined.
    ASSERT_EQ(answer.has_value(), c.ok) << c.what << ": " << (answer ? *answer : answer.error());
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.expected) << c.what;
  }
}

// In the first round only the script is missing. In the second both are, and the Python message
// wins, which proves that the interpreter is checked before the script.
TEST_F(SinkCommands, EveryCommandNeedsTheInterpreterFirstThenTheScript) {
  for (auto command : sink_commands) {
    auto answer = inst.call(command, args_for(command));
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "This Veskari installation needs an update before it can import files.") << command;
  }
  fs::remove(inst / ".venv/bin/python3");
  for (auto command : sink_commands) {
    auto answer = inst.call(command, args_for(command));
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "Veskari's local Python environment is missing.") << command;
  }
}

TEST_F(SinkCommands, EveryCommandChecksTheInstallationFirst) {
  // With a script that answers in place, the errors below can only come from the check of the
  // folder.
  inst.use_scripted(inst.plan_with_status(Json::object()));
  const struct {
    std::string instance_path;
    std::string expected;
  } cases[] = {
      {"   ", "Installation folder is required."},
      {(inst / "missing").string(), "Could not find this Veskari installation."},
      {(inst / "scripts").string(), "This Veskari installation is not ready yet."},
  };
  for (const auto& c : cases) {
    for (auto command : sink_commands) {
      Json args = args_for(command);
      // Replaces the fixture's own folder, which the other tests get without naming it.
      args["instancePath"] = c.instance_path;
      auto answer = inst.call(command, args);
      ASSERT_FALSE(answer) << command << " " << c.instance_path;
      EXPECT_EQ(answer.error(), c.expected) << command << " " << c.instance_path;
    }
  }
}

// These calls go straight to dispatch, because inst.call would fill in the instancePath whose
// absence is tested. The last row lacks "paths" as well, and the error names instancePath, so that
// key is checked first.
TEST_F(SinkCommands, ArgumentsAreCheckedBeforeTheBodyRuns) {
  const struct {
    std::string_view command;
    Json args;
    std::string expected;
  } cases[] = {
      {"sink_status", Json::object(),
       "invalid args `instancePath` for command `sink_status`: command sink_status missing required key instancePath"},
      {"open_sink", Json{{"instancePath", 7}},
       "invalid args `instancePath` for command `open_sink`: invalid type: integer `7`, expected a string"},
      {"stage_sink_files", Json::object(),
       "invalid args `instancePath` for command `stage_sink_files`: command stage_sink_files missing required key "
       "instancePath"},
  };
  AppContext context;
  for (const auto& c : cases) {
    auto answer = dispatch(c.command, c.args, context);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.expected) << c.command;
  }
}

// A worker that records what it was started with, then waits for the test's word.
class SinkWorker : public SinkCommands {
 protected:
  // Each worker leaves one record here of how it was started, so the number of records is the
  // number of workers that have come up.
  fs::path records = inst.scratch("records");
  // A worker waits until this file exists. A test that needs running workers must not write it
  // before its checks are done.
  fs::path release = inst.scratch("release");
  fs::path log = inst / "local/state/sink-worker.log";

  void SetUp() override {
    fs::create_directories(records);
    // The fixture puts its own process id in place of {pid}, which lets a test tell the lines of
    // two workers apart in the shared log.
    inst.use_scripted(Json{{"ensure", {{"stdout", R"({"sink_path": 5})"}}},
                           {"process",
                            {{"record", records.string()},
                             {"wait_for", release.string()},
                             {"stdout", "worker {pid} out\n"},
                             {"stderr", "worker {pid} err\n"}}}});
  }
  // Runs after a failed ASSERT too, so no worker is left waiting for its release.
  void TearDown() override { write_file(release, ""); }
};

TEST_F(SinkWorker, WorkersAppendToOneLogAndAreReapedWhenTheyEnd) {
  // Has to be set before process_sink, since a child gets its environment when it starts.
  ScopedEnv mark("VESKARI_SINK_TEST_MARK", "inherited");
  // Earlier content shows whether the log is appended to or cut short when a worker opens it.
  write_file(log, "earlier run\n");

  // "ensure" answers a number for sink_path: process_sink does not look at it.
  ASSERT_EQ(inst.call("process_sink"), "null");
  // The first worker is still waiting for its release, so two workers now have the log open at
  // once.
  ASSERT_EQ(inst.call("process_sink"), "null");
  // process_sink answers without waiting for its worker, so the records may turn up later and have
  // to be polled for.
  ASSERT_TRUE(wait_until([&] { return records_in(records).size() == 2; }));

  for (const auto& seen : records_in(records)) {
    EXPECT_EQ(seen["argv"], Json({(inst / "scripts/sink.py").string(), "process", "--json"}));
    EXPECT_EQ(seen["cwd"], inst.folder().string());
    EXPECT_EQ(seen["stdout"], log.string());
    EXPECT_EQ(seen["stderr"], log.string());
    EXPECT_EQ(seen["stdin"], "/dev/null");
    EXPECT_EQ(seen["sid"], seen["pid"]) << "the worker leads its own session";
    EXPECT_EQ(seen["mark"], "inherited");
  }
  write_file(release, "");

  const auto pids = records_in(records);
  // An ended child keeps its process id until its parent collects it, and this process is the
  // parent. The log is read only after both are gone, when no more lines can come.
  ASSERT_TRUE(wait_until([&] {
    return process_gone(pids[0]["pid"].get<pid_t>()) && process_gone(pids[1]["pid"].get<pid_t>());
  })) << "a finished worker must not stay behind as a zombie";
  const std::string text = read_file(log);
  EXPECT_TRUE(text.starts_with("earlier run\n")) << text;
  // The lines are looked for one by one, because the order in which two workers write is not
  // fixed.
  for (const auto& seen : pids) {
    const auto pid = std::to_string(seen["pid"].get<int>());
    EXPECT_NE(text.find("worker " + pid + " out\n"), std::string::npos) << text;
    EXPECT_NE(text.find("worker " + pid + " err\n"), std::string::npos) << text;
  }
  // "out" and "err" are equally long, so one length counts twice for each worker. With two
  // four-digit pids, each line is 16 bytes and the log is 12 + 2 * 32 = 76 bytes.
  std::size_t expected_size = std::string("earlier run\n").size();
  for (const auto& seen : pids) expected_size += 2 * ("worker " + seen["pid"].dump() + " out\n").size();
  EXPECT_EQ(text.size(), expected_size) << "nothing but the two workers' lines was added: " << text;
}

TEST_F(SinkWorker, NewLogIsCreatedWithTheUsualMode) {
  ASSERT_EQ(inst.call("process_sink"), "null");
  ASSERT_TRUE(wait_until([&] { return records_in(records).size() == 1; }));
  // With a umask of 022, for example, this is 0666 & ~022 = 0644.
  EXPECT_EQ(fs::status(log).permissions(), fs::perms(0666 & ~current_umask()));
  EXPECT_TRUE(fs::is_directory(inst / "local/state"));
}

// Run from a separate process whose outputs are pipes: if the worker kept either, the caller
// would not see end-of-file until the worker ends, which here is only after the test's word.
TEST_F(SinkWorker, WorkerOutlivesTheAppAndHoldsNoneOfItsStreams) {
  // The command runs in sink_call, a process that ends as soon as it has its answer, while the
  // worker it started is still waiting for the release file.
  auto caller = run_process(ProcessSpec{.program = VESKARI_SINK_CALL,
                                        .args = {"process_sink", Json{{"instancePath", inst.folder()}}.dump()},
                                        .working_dir = {},
                                        .input = {}});
  ASSERT_TRUE(caller);
  EXPECT_TRUE(caller->exited_zero());
  EXPECT_EQ(caller->out, "null");
  ASSERT_TRUE(wait_until([&] { return records_in(records).size() == 1; }));
  const auto pid = records_in(records)[0]["pid"].get<pid_t>();
  // Had the worker held the caller's output, the caller would only have ended after the worker
  // gave up waiting (120 s) and wrote its lines.
  EXPECT_EQ(read_file(log), "") << "the caller ended before the worker wrote anything";
  // Signal 0 delivers nothing and only reports whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0) << "the worker is still running after the app ended";

  write_file(release, "");
  // The line arriving shows that the worker can still write to its log after the app that started
  // it has gone.
  ASSERT_TRUE(wait_until([&] { return read_file(log).find("err\n") != std::string::npos; }));
}

TEST_F(SinkCommands, WorkerPreparationFailuresGiveTheSystemText) {
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*arrange)(const SinkInstallation&);
    std::vector<std::string> expected;  // any of these
  } cases[] = {
      // mkdir over a file: EEXIST from mkdir(2) itself, ENOTDIR from a walk that looks first.
      {"local/state is a file", [](const SinkInstallation& i) { write_file(i / "local/state", "not a folder"); },
       {"Could not prepare the import worker: " + os_error_text(EEXIST),
        "Could not prepare the import worker: " + os_error_text(ENOTDIR)}},
      {"the log is a folder",
       [](const SinkInstallation& i) { fs::create_directories(i / "local/state/sink-worker.log"); },
       {"Could not start the import log: " + os_error_text(EISDIR)}},
  };
  for (const auto& c : cases) {
    // Each case needs its own installation: the file left at local/state by the first would keep
    // the second from creating folders beneath it.
    SinkInstallation fresh;
    // "ensure" has to succeed here, or the command would stop before it prepares the worker.
    fresh.use_scripted(fresh.plan_with_status(Json::object()));
    c.arrange(fresh);
    auto answer = fresh.call("process_sink");
    ASSERT_FALSE(answer) << c.what;
    EXPECT_NE(std::find(c.expected.begin(), c.expected.end(), answer.error()), c.expected.end())
        << c.what << ": " << answer.error();
  }
}

TEST_F(SinkCommands, EnsureFailuresStopEveryCommandThatRunsIt) {
  inst.use_scripted(Json{{"ensure", {{"stderr", "Could not create the Sink: Read-only file system (os error 30)\n"},
                                     {"exit", 1}}}});
  // sink_status is left out because it does not depend on "ensure". The other three pass on the
  // script's own message, without its final newline.
  for (std::string_view command : {"process_sink", "open_sink", "stage_sink_files"}) {
    auto answer = inst.call(command, args_for(command));
    ASSERT_FALSE(answer) << command;
    EXPECT_EQ(answer.error(), "Could not create the Sink: Read-only file system (os error 30)") << command;
  }
  // This fixes the order inside process_sink: "ensure" runs before local/state is created.
  EXPECT_FALSE(fs::exists(inst / "local/state")) << "no worker preparation after a failed ensure";
}

class OpenSink : public SinkCommands {
 protected:
  fs::path bin = inst.scratch("bin");
  fs::path record = inst.scratch("xdg-open.json");
  // PATH holds this one folder and nothing else, so the desktop's real xdg-open cannot be found.
  // The member must stay below bin, since members are initialized in the order they are declared.
  ScopedEnv path{"PATH", bin.string()};
  ScopedEnv record_env{"VESKARI_XDG_OPEN_RECORD", record.string()};

  void SetUp() override { fs::create_directories(bin); }
};

TEST_F(OpenSink, SinkPathMustBeAString) {
  // The last rows but one are valid JSON without being objects, so the lookup of sink_path has to
  // cope with an array and a bare string. A usable path in the wrong shape is still refused.
  for (const char* ensured : {R"({})", R"({"sink_path": 5})", R"({"sink_path": null})", R"(["/tmp"])", R"("/tmp")",
                              R"({"sink_path": ""})"}) {
    inst.use_scripted(Json{{"ensure", {{"stdout", ensured}}}});
    auto answer = inst.call("open_sink");
    ASSERT_FALSE(answer) << ensured;
    EXPECT_EQ(answer.error(), "The Sink path is unavailable.") << ensured;
  }
}

TEST_F(OpenSink, WithoutXdgOpenOnPath) {
  // "ensure" succeeds and bin is empty, so the failure comes from starting xdg-open itself.
  inst.use_scripted(inst.plan_with_status(Json::object()));
  auto answer = inst.call("open_sink");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not open the Sink: " + os_error_text(ENOENT));
}

// xdg-open itself would start a file manager; a recording stand-in on PATH takes its place.
TEST_F(OpenSink, StartsXdgOpenDetachedOnTheSinkFolder) {
  // Copied without its .py ending, because the search through PATH goes by the exact name, and
  // made executable below so that it can be started.
  fs::copy_file(fixtures_dir / "recording_xdg_open.py", bin / "xdg-open");
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  inst.use_scripted(inst.plan_with_status(Json::object()));

  ASSERT_EQ(inst.call("open_sink"), "null");
  ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
  const Json seen = Json::parse(read_file(record));
  EXPECT_EQ(seen["args"], Json({(inst / "local/sink").string()}));
  // Unlike the import worker, which is started in the installation's folder.
  EXPECT_EQ(seen["cwd"], fs::current_path().string()) << "our own working folder";
  for (const char* stream : {"stdin", "stdout", "stderr"}) EXPECT_EQ(seen[stream], "/dev/null") << stream;
  EXPECT_EQ(seen["sid"], seen["pid"]);
  // The test process started it and must also collect it, as with the workers.
  EXPECT_TRUE(wait_until([&] { return process_gone(seen["pid"].get<pid_t>()); })) << "xdg-open left as a zombie";
}

}  // namespace
}  // namespace veskari

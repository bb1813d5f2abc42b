// What an automatic import's notification says: one round, rounds that end close together added
// up, several sources counted, a failure told apart, with a clock the test moves by hand; and
// the devices' state read for the end of an import.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/import_summaries.hpp"

namespace veskari {
namespace {

using namespace std::chrono_literals;
using From = ImportEnded::From;

// One import's end, fed to the same ImportSummaries as the steps before it. An expected nullopt
// means that there is nothing to tell.
struct Step {
  std::chrono::milliseconds after;  // since the previous step
  ImportEnded import;
  std::optional<ImportSummary> expected;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// A success carries its whole message in the title; the last field is filled only for a failure,
// with its error.
ImportSummary success(const std::string& title) { return {false, title, ""}; }

// The flags stand for photos, videos and other files, in that order. A mix that includes other
// files is worded as "files".
const FileKinds photos{true, false, false};
const FileKinds videos{false, true, false};
const FileKinds media{true, true, false};
const FileKinds others{false, false, true};

// A round that ends within 5 s of the previous one is added to it: 100 photos and 20 videos 4 s
// later make 120, but 2 photos after 6 s start again at 2. The gap counts from the latest round,
// so three rounds 4 s apart reach 3 although the last ends 8 s after the first.
TEST(ImportSummaries, SayWhatTheStretchBroughtIn) {
  // With more than one source, names give way to counts: 2 photos, 1 paper and 5 items from a
  // device become 8 files from 2 folders and 1 device. A failure is told by itself and leaves the
  // sum alone: 2 photos, two failures and 1 photo give 3, still from the Camera folder, as the
  // failed device is not counted as a source.
  const std::vector<Case> cases = {
      {"one round", {{0ms, {From::folder, "a", "Camera", 42, photos, {}}, success("42 photos from the Camera folder reached your archive")}}},
      {"one photo", {{0ms, {From::folder, "a", "Camera", 1, photos, {}}, success("1 photo from the Camera folder reached your archive")}}},
      {"other files", {{0ms, {From::folder, "a", "Papers", 3, others, {}}, success("3 files from the Papers folder reached your archive")}}},
      {"one device", {{0ms, {From::device, "d", "EOS_DIGITAL", 1, media, {}}, success("1 photo or video from EOS_DIGITAL reached your archive")}}},
      {"two rounds merged",
       {{0ms, {From::folder, "a", "Camera", 100, photos, {}}, success("100 photos from the Camera folder reached your archive")},
        {4s, {From::folder, "a", "Camera", 20, videos, {}}, success("120 photos and videos from the Camera folder reached your archive")}}},
      {"two rounds apart",
       {{0ms, {From::folder, "a", "Camera", 100, photos, {}}, success("100 photos from the Camera folder reached your archive")},
        {6s, {From::folder, "a", "Camera", 2, photos, {}}, success("2 photos from the Camera folder reached your archive")}}},
      {"the stretch moves with each round",
       {{0ms, {From::folder, "a", "Camera", 1, photos, {}}, success("1 photo from the Camera folder reached your archive")},
        {4s, {From::folder, "a", "Camera", 1, photos, {}}, success("2 photos from the Camera folder reached your archive")},
        {4s, {From::folder, "a", "Camera", 1, photos, {}}, success("3 photos from the Camera folder reached your archive")}}},
      {"two sources",
       {{0ms, {From::folder, "a", "Camera", 2, photos, {}}, success("2 photos from the Camera folder reached your archive")},
        {1s, {From::folder, "b", "Papers", 1, others, {}}, success("3 files from 2 folders reached your archive")},
        {1s, {From::device, "d", "EOS_DIGITAL", 5, media, {}}, success("8 files from 2 folders and 1 device reached your archive")}}},
      {"a round with nothing new",
       {{0ms, {From::folder, "a", "Camera", 0, {}, {}}, std::nullopt},
        {1s, {From::folder, "a", "Camera", 1, videos, {}}, success("1 video from the Camera folder reached your archive")}}},
      {"a failure",
       {{0ms, {From::folder, "a", "Camera", 2, photos, {}}, success("2 photos from the Camera folder reached your archive")},
        {1s, {From::folder, "a", "Camera", 0, {}, "The Sink is full."}, ImportSummary{true, "Could not import from the Camera folder", "The Sink is full."}},
        {1s, {From::device, "d", "EOS_DIGITAL", 0, {}, "The card went away."}, ImportSummary{true, "Could not import from EOS_DIGITAL", "The card went away."}},
        {1s, {From::folder, "a", "Camera", 1, photos, {}}, success("3 photos from the Camera folder reached your archive")}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Begins an hour past the clock's zero, so the first round is far more than 5 s away from a
    // default time point.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    // The clock reads now by reference, so moving the variable moves the time. Each case gets its
    // own summaries, and no sum carries over.
    ImportSummaries summaries([&now] { return now; }, 5s);
    for (std::size_t i = 0; i < test.steps.size(); ++i) {
      SCOPED_TRACE(i);
      now += test.steps[i].after;
      EXPECT_EQ(summaries.ended(test.steps[i].import), test.steps[i].expected);
    }
  }
}

// Upper and lower case count the same and folders in the name are ignored. A name without an
// extension is an other file, and so is ".jpg", where the dot begins the name. Several names set
// several flags: a.jpg with notes.txt gives photos and others.
TEST(ImportSummaries, TellKindsByExtension) {
  const std::vector<std::pair<std::vector<std::string>, FileKinds>> cases = {
      {{"a.JPG", "b.heic"}, photos},
      {{"2024/clip.MOV"}, videos},
      {{"a.jpg", "b.mp4"}, media},
      {{"a.jpg", "notes.txt"}, FileKinds{true, false, true}},
      {{"README"}, others},
      {{".jpg"}, others},
  };
  for (const auto& [names, kinds] : cases) {
    SCOPED_TRACE(names.front());
    EXPECT_EQ(kinds_of(names), kinds);
  }
}

// Keeps the summaries in the order they were told, for comparison at the end, and drops plain
// notices.
class RecordedNotices final : public ImportNotices {
 public:
  void notify(const std::string&, const std::string&) override {}
  void import_ended(const ImportSummary& summary) override { told.push_back(summary); }
  std::vector<ImportSummary> told;
};

// Builds the state the devices report: what is being imported now and how the last import
// finished, each null when there is none.
OrderedJson device_state(bool importing, std::optional<OrderedJson> finished) {
  return OrderedJson{{"importing", importing ? OrderedJson{{"device", "d"}, {"name", "EOS_DIGITAL"}} : OrderedJson(nullptr)},
                     {"finished", finished ? *finished : OrderedJson(nullptr)}};
}

// Holds a count but no file names, which is why a device's summary speaks of "photos and videos".
OrderedJson finished(std::size_t imported, std::optional<std::string> error) {
  return OrderedJson{{"device", "d"}, {"name", "EOS_DIGITAL"}, {"imported", imported},
                     {"error", error ? OrderedJson(*error) : OrderedJson(nullptr)}};
}

// A notice belongs to the change from importing to not importing, not to the presence of a
// finished record, which stays in later reports.
TEST(ImportSummaries, ADeviceIsToldOnceWhenItsImportEnds) {
  AppContext context;
  RecordedNotices notices;
  context.import_notices = &notices;
  // Carries the importing flag from one report to the next, so the same variable must go into each
  // call.
  std::atomic<bool> was_importing = false;
  report_device_state(context, device_state(false, std::nullopt), was_importing);
  report_device_state(context, device_state(true, std::nullopt), was_importing);
  EXPECT_TRUE(notices.told.empty());
  report_device_state(context, device_state(false, finished(4, std::nullopt)), was_importing);
  // An eject afterwards changes the finished import's record: told no second time.
  report_device_state(context, device_state(false, finished(4, "Could not eject.")), was_importing);
  // A second import begins while the first one's record is still there; that old record must not
  // be told again.
  report_device_state(context, device_state(true, finished(4, std::nullopt)), was_importing);
  report_device_state(context, device_state(false, finished(0, "The card went away.")), was_importing);
  const std::vector<ImportSummary> expected = {
      {false, "4 photos and videos from EOS_DIGITAL reached your archive", ""},
      {true, "Could not import from EOS_DIGITAL", "The card went away."},
  };
  EXPECT_EQ(notices.told, expected);
  // The context holds a bare pointer, and notices, declared later, is destroyed first, so the
  // pointer is cleared before that.
  context.import_notices = nullptr;
}

}  // namespace
}  // namespace veskari

#pragma once
// What a setup tells while it works, and how it is asked to stop. The setup reports its plan
// (the steps it expects to take), each step's start and end, and the last line the running
// child printed; the report is a JSON object per event, handed to `report` on the setup's
// own thread. The command's answer stays the only result: these events only narrate.
//
// Events ({"type": …} objects):
//   {"type":"plan","steps":[{"id":"clone","label":"Downloading Veskari"},…]}
//   {"type":"start","step":ID}
//   {"type":"line","step":ID,"text":LINE}
//   {"type":"end","step":ID,"outcome":"done"|"failed"|"skipped"|"cancelled"}
//   {"type":"problem","field":"instancePath"}  (the failure to come is the field's)
// Step ids: clone, python, packages, folders, database, configuration, pages, server,
// app:<slug>, login.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"

namespace veskari {

struct SetupStep {
  std::string id;
  std::string label;
};

enum class StepOutcome { Done, Failed, Skipped, Cancelled };

class SetupProgress {
 public:
  using Report = std::function<void(const OrderedJson& event)>;

  // Without `report` nothing is told; without `cancel` the setup cannot be stopped.
  explicit SetupProgress(Report report = {}, const Cancellation* cancel = nullptr);

  void plan(const std::vector<SetupStep>& steps);
  void start(std::string_view step);
  void end(std::string_view step, StepOutcome outcome);
  // Says that the failure the setup is about to answer concerns one request field (by its
  // key), so the page can show it beside that field.
  void problem(std::string_view field);
  // Ends `step` as its result says: done, or cancelled when the setup was asked to stop,
  // else failed. Answers whether it succeeded.
  template <class T>
  bool end_with(std::string_view step, const T& result) {
    end(step, result ? StepOutcome::Done : cancelled() ? StepOutcome::Cancelled : StepOutcome::Failed);
    return static_cast<bool>(result);
  }

  bool cancelled() const { return cancel_ && cancel_->cancelled(); }
  const Cancellation* cancellation() const { return cancel_; }

  // A watch for the children of the current step: their lines become "line" events (at most
  // a few a second, so a chatty pip cannot flood the page) and the cancellation ends them.
  ProcessWatch watch();

 private:
  void line(std::string_view text);

  Report report_;
  const Cancellation* cancel_;
  std::string current_;
  std::chrono::steady_clock::time_point last_line_{};
};

}  // namespace veskari

#include "setup/setup_progress.hpp"

namespace veskari {
namespace {

std::string_view outcome_name(StepOutcome outcome) {
  switch (outcome) {
    case StepOutcome::Done: return "done";
    case StepOutcome::Failed: return "failed";
    case StepOutcome::Skipped: return "skipped";
    case StepOutcome::Cancelled: return "cancelled";
  }
  return "failed";
}

// Long enough that the page is not redrawn for every line pip prints, short enough that
// the line shown is the one the child is on.
constexpr std::chrono::milliseconds line_interval{250};
// The page shows the line in small print; a longer one says no more.
constexpr std::size_t max_line_bytes = 300;

}  // namespace

SetupProgress::SetupProgress(Report report, const Cancellation* cancel)
    : report_(std::move(report)), cancel_(cancel) {}

void SetupProgress::plan(const std::vector<SetupStep>& steps) {
  if (!report_) return;
  OrderedJson list = OrderedJson::array();
  for (const auto& step : steps) {
    OrderedJson item = OrderedJson::object();
    item["id"] = step.id;
    item["label"] = step.label;
    list.push_back(std::move(item));
  }
  OrderedJson event = OrderedJson::object();
  event["type"] = "plan";
  event["steps"] = std::move(list);
  report_(event);
}

void SetupProgress::start(std::string_view step) {
  current_ = step;
  last_line_ = {};
  if (!report_) return;
  OrderedJson event = OrderedJson::object();
  event["type"] = "start";
  event["step"] = std::string(step);
  report_(event);
}

void SetupProgress::end(std::string_view step, StepOutcome outcome) {
  if (report_) {
    OrderedJson event = OrderedJson::object();
    event["type"] = "end";
    event["step"] = std::string(step);
    event["outcome"] = outcome_name(outcome);
    report_(event);
  }
  if (current_ == step) current_.clear();
}

void SetupProgress::problem(std::string_view field) {
  if (!report_) return;
  OrderedJson event = OrderedJson::object();
  event["type"] = "problem";
  event["field"] = std::string(field);
  report_(event);
}

void SetupProgress::line(std::string_view text) {
  if (!report_ || current_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_line_ < line_interval) return;
  last_line_ = now;
  std::string shown(text.substr(0, max_line_bytes));
  // Cut at a character boundary: a UTF-8 continuation byte never starts the cut-off part.
  if (shown.size() < text.size())
    while (!shown.empty() && (static_cast<unsigned char>(text[shown.size()]) & 0xC0) == 0x80) shown.pop_back();
  OrderedJson event = OrderedJson::object();
  event["type"] = "line";
  event["step"] = current_;
  event["text"] = std::move(shown);
  report_(event);
}

ProcessWatch SetupProgress::watch() {
  ProcessWatch watch;
  watch.cancel = cancel_;
  if (report_) watch.on_line = [this](std::string_view text) { line(text); };
  return watch;
}

}  // namespace veskari

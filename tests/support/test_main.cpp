// The main of every GoogleTest binary here. A binary whose every test was skipped (no root,
// no sshd, no display...) ends with status 77, which ctest reports as "Skipped" instead of
// "Passed". Tests skipped beside others that ran are listed in the file named by
// VESKARI_SKIP_LOG, so the test script can say what was not covered.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int skipped_status = 77;

class SkipReport : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const auto* result = info.result();
    if (!result->Skipped()) return;
    std::string reason;
    for (int i = 0; i < result->total_part_count(); ++i) {
      const auto& part = result->GetTestPartResult(i);
      if (part.skipped() && part.message() && *part.message()) reason = part.message();
    }
    skipped_.push_back(std::string(info.test_suite_name()) + "." + info.name() +
                       (reason.empty() ? "" : ": " + reason));
  }
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  std::vector<std::string> skipped_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto owned = std::make_unique<SkipReport>();
  const SkipReport* report = owned.get();
  ::testing::UnitTest::GetInstance()->listeners().Append(owned.release());  // it owns listeners
  const int status = RUN_ALL_TESTS();
  const auto& unit = *::testing::UnitTest::GetInstance();
  if (const char* log = std::getenv("VESKARI_SKIP_LOG"); log && *log && !report->skipped().empty()) {
    std::ofstream out(log, std::ios::app);
    const char* binary = argc > 0 ? argv[0] : "test";
    for (const auto& line : report->skipped()) out << binary << ": " << line << '\n';
  }
  if (status == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0) {
    std::printf("VESKARI-TEST-SKIPPED: every test of this binary was skipped\n");
    return skipped_status;
  }
  return status;
}

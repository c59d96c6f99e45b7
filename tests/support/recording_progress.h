// A progress sink that writes down what it receives, each call as a triple:
// Begin as (-1, operation, total), Step as (operation, value, 0), End as
// (0, 0, 0).
#ifndef VPDIR_TESTS_SUPPORT_RECORDING_PROGRESS_H_
#define VPDIR_TESTS_SUPPORT_RECORDING_PROGRESS_H_

#include <cstdint>
#include <functional>
#include <tuple>
#include <vector>

#include "core/progress.h"

namespace vpdir::test_support {

class RecordingProgress : public core::ProgressSink {
 public:
  using Report = std::tuple<int64_t, int64_t, int64_t>;

  void Begin(core::ProgressOperation op, int64_t total) override {
    Add({-1, static_cast<int>(op), total});
  }
  void Step(core::ProgressOperation op, int64_t value) override {
    Add({static_cast<int>(op), value, 0});
  }
  void End() override { Add({0, 0, 0}); }

  const std::vector<Report>& reports() const { return reports_; }
  // Called after each report is written down.
  std::function<void()> on_report;

 private:
  void Add(Report r) {
    reports_.push_back(r);
    if (on_report) on_report();
  }

  std::vector<Report> reports_;
};

}  // namespace vpdir::test_support

#endif  // VPDIR_TESTS_SUPPORT_RECORDING_PROGRESS_H_

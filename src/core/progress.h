// Progress of long work over a table (an index build, a copy, a pack): a
// sink receives Begin once with the number of steps to come, Step as the
// work goes on, and End once when it is over, also when it failed
// (ProgressRun sees to that). The Qt layer shows a progress dialog, the
// command-line tool a bar on the terminal; the default shows nothing.
#ifndef VPDIR_CORE_PROGRESS_H_
#define VPDIR_CORE_PROGRESS_H_

#include <cstdint>

namespace vpdir::core {

// The operations that report progress. The values are the codes a status
// report carries for them.
enum class ProgressOperation : int {
  kIndexRead = 1,   // an index build reads the table's records
  kIndexWrite = 2,  // an index build writes its sorted keys
  kCopy = 6,        // a copy or a pack copies the records
};

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;

  // The operation starts; total: the steps it will report.
  virtual void Begin(ProgressOperation op, int64_t total) {}
  // value: the record just handled (a read or a copy) or the steps done
  // so far (a key write).
  virtual void Step(ProgressOperation op, int64_t value) {}
  // The operation is over.
  virtual void End() {}
};

// A sink that shows nothing.
ProgressSink& NoProgress();

// Passes everything on to the sink *target points at when it is called (a
// null target: nothing), so the receiver may change while work runs.
class ProgressRelay : public ProgressSink {
 public:
  // REQUIRES: target outlives the relay.
  explicit ProgressRelay(ProgressSink* const* target) : target_(target) {}
  void Begin(ProgressOperation op, int64_t total) override {
    if (*target_ != nullptr) (*target_)->Begin(op, total);
  }
  void Step(ProgressOperation op, int64_t value) override {
    if (*target_ != nullptr) (*target_)->Step(op, value);
  }
  void End() override {
    if (*target_ != nullptr) (*target_)->End();
  }

 private:
  ProgressSink* const* target_;
};

// Begin on construction, End on destruction: an operation that fails
// half-way still ends its report.
class ProgressRun {
 public:
  ProgressRun(ProgressSink& sink, ProgressOperation op, int64_t total)
      : sink_(sink), op_(op) {
    sink_.Begin(op, total);
  }
  ~ProgressRun() { sink_.End(); }
  ProgressRun(const ProgressRun&) = delete;
  ProgressRun& operator=(const ProgressRun&) = delete;

  void Step(int64_t value) { sink_.Step(op_, value); }

 private:
  ProgressSink& sink_;  // outlives the run
  ProgressOperation op_;
};

}  // namespace vpdir::core

#endif  // VPDIR_CORE_PROGRESS_H_

/*
 * Decides for each file operation whether it goes ahead, fails or is torn, by counting operations
 * until the planned one comes up. Once the process counts as stopped, each further operation is
 * refused, which matters when the stop handler is absent or returns. AfterCall covers the faults
 * that come due after the call has answered.
 */
#include "FaultInjector.h"

namespace apprepo::faulttest {

const char* FaultModeName(FaultMode mode) {
  switch (mode) {
    case FaultMode::Count: return "count";
    case FaultMode::Crash: return "crash";
    case FaultMode::PowerCut: return "power cut";
    case FaultMode::TornWrite: return "torn write";
    case FaultMode::IOError: return "I/O error";
    case FaultMode::DiskFull: return "disk full";
  }
  return "?";
}

FaultInjector::FaultInjector(FaultMode mode, int64_t at) : mode_(mode), at_(at) {}

faults::Verdict FaultInjector::Before(const faults::Operation& operation) {
  ++operations_;
  const bool write = operation.op == faults::FileOp::Write;
  if (write) ++writes_;
  if (mode_ == FaultMode::Count) {
    seen_.push_back({operation.op, operation.path, operation.target != nullptr ? *operation.target : std::string()});
  }
  // A stopped process does nothing more: nothing it still tries reaches the disk.
  if (stopped_) return {faults::Verdict::IOError};
  // Torn writes are numbered among the writes alone; other operations get 0, which at_ > 0 keeps
  // from matching.
  const int64_t number = mode_ == FaultMode::TornWrite ? (write ? writes_ : 0) : operations_;
  if (!triggered_ && at_ > 0 && number == at_) {
    triggered_ = true;
    switch (mode_) {
      case FaultMode::Crash:
      case FaultMode::PowerCut: StopProcess(); return {faults::Verdict::IOError};
      case FaultMode::TornWrite: return {faults::Verdict::TornWrite, operation.bytes / 2};
      case FaultMode::IOError: return {faults::Verdict::IOError};
      case FaultMode::DiskFull: return {faults::Verdict::DiskFull};
      case FaultMode::Count: break;
    }
  }
  // Reached just by operations that go ahead, so the log holds no undo for one that was refused.
  if (log_ != nullptr) log_->Before(operation);
  return {};
}

void FaultInjector::Stop() { StopProcess(); }

void FaultInjector::AfterCall() {
  // With 7 operations made, a cut planned at 8 happens here.
  if (mode_ == FaultMode::PowerCut && !triggered_ && (at_ == operations_ + 1 || at_ == kAfterCall)) {
    triggered_ = true;
    StopProcess();
  } else if (mode_ != FaultMode::PowerCut && CutsPower() && !stopped_) {
    StopProcess();
  }
}

void FaultInjector::StopProcess() {
  // Set before the handler runs, because the handler need not return.
  stopped_ = true;
  if (stop_) stop_();
}

}  // namespace apprepo::faulttest

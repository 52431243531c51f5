// A crash at one file operation, through the fault seam: what a stopped flush leaves.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/FileFaults.h"

namespace apprepo::testing {

// Stops all I/O of the process at the first operation the trigger picks, as a crash would: that
// operation fails (a write may first reach the file in part), and so does everything after it.
class CrashAt final : public faults::Observer {
 public:
  using Trigger = std::function<bool(const faults::Operation&)>;
  CrashAt(Trigger trigger, size_t tornBytes = 0) : trigger_(std::move(trigger)), tornBytes_(tornBytes) {
    previous_ = faults::SetObserver(this);
  }
  ~CrashAt() override { faults::SetObserver(previous_); }

  faults::Verdict Before(const faults::Operation& operation) override {
    if (dead_) return {faults::Verdict::IOError};
    if (!trigger_(operation)) return {};
    if (operation.op == faults::FileOp::Write && tornBytes_ > 0) return {faults::Verdict::TornWrite, tornBytes_};
    dead_ = true;
    return {faults::Verdict::IOError};
  }
  void Stop() override { dead_ = true; }
  bool Crashed() const { return dead_; }

 private:
  Trigger trigger_;
  size_t tornBytes_;
  bool dead_ = false;
  faults::Observer* previous_ = nullptr;
};

inline bool Is(const faults::Operation& operation, faults::FileOp op, const std::string& path) {
  return operation.op == op && operation.path == path;
}

}  // namespace apprepo::testing

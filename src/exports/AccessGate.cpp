#include "exports/AccessGate.h"

#include <algorithm>

#include "platform/Platform.h"

namespace apprepo {
namespace {

class SystemClock final : public GateClock {
 public:
  void Sleep(uint32_t milliseconds) override { SleepMilliseconds(milliseconds); }
  bool WaitsInKernel() const override { return true; }
};

// Every kind of open failure counts the same: the holder may let go of it meanwhile.
bool OpensForReading(const std::string& path) {
  return OpenExistingFile(path, false, FileShare::ReadWrite).IsOpen();
}

}  // namespace

GateClock& SystemGateClock() {
  static SystemClock clock;
  return clock;
}

AccessGate::AccessGate(GateClock& clock) : clock_(clock) {}

bool AccessGate::WaitReadable(const std::string& path) {
  // A missing file is no obstacle: the table will create it.
  if (!FileExists(path)) return true;
  if (OpensForReading(path)) return true;
  while (WaitOnce())
    if (OpensForReading(path)) return true;
  return false;
}

bool AccessGate::RetryAfterSharingViolation() { return WaitOnce(); }

bool AccessGate::WaitOnce() {
  if (waited_ >= kGateBudgetMilliseconds) return false;
  const uint32_t wait = std::min(nextWait_, kGateBudgetMilliseconds - waited_);
  clock_.Sleep(wait);
  waited_ += wait;
  nextWait_ = std::min(nextWait_ * 2, kGateLongestWaitMilliseconds);
  return true;
}

bool WaitForRepositoryAccess(const std::string& path) { return AccessGate().WaitReadable(path); }

}  // namespace apprepo

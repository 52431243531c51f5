// The deadline that opens on a thread may wait for sharing until.
#include <chrono>

#include "platform/Platform.h"

namespace apprepo {
namespace {

constexpr int64_t kNoDeadline = -1;
thread_local int64_t deadline = kNoDeadline;

}  // namespace

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ScopedSharingWait::ScopedSharingWait(uint32_t milliseconds) : previous_(deadline) {
  deadline = SteadyMilliseconds() + milliseconds;
}

ScopedSharingWait::~ScopedSharingWait() { deadline = previous_; }

uint32_t SharingWaitLeft() {
  if (deadline == kNoDeadline) return 0;
  const int64_t left = deadline - SteadyMilliseconds();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace apprepo

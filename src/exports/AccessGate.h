// The access gate: before a call opens the repository it waits, half a second at a time, until no
// other process holds the file in a way that forbids reading it. One gate is one call's budget of
// waiting; the call may keep spending what is left when its own open meets a sharing violation.
#pragma once

#include <cstdint>
#include <string>

namespace apprepo {

// The wait before each further open attempt.
inline constexpr uint32_t kGateWaitMilliseconds = 500;
// Further open attempts after the first one.
inline constexpr int kGateFurtherAttempts = 8;
// All the waiting one call may do: the gate's waits and any retries after it together.
inline constexpr uint32_t kGateBudgetMilliseconds = kGateWaitMilliseconds * kGateFurtherAttempts;
static_assert(kGateBudgetMilliseconds == 4000);

// How the gate waits; tests give one that does not really sleep.
class GateClock {
 public:
  virtual ~GateClock() = default;
  // Suspends the caller for the given milliseconds (or pretends to).
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// The clock of real calls: sleeps with the system's SleepMilliseconds. Shared and stateless.
GateClock& SystemGateClock();

// One exported call's gate. The budget counts the time waited, not the time spent opening, so
// the number of attempts does not depend on the machine's speed.
class AccessGate {
 public:
  // Requires: clock outlives the gate.
  explicit AccessGate(GateClock& clock = SystemGateClock());

  // True at once when no file (a folder does not count) is at the path. Otherwise tries to open
  // it for reading while letting others read and write, and when that fails waits and tries again
  // until the budget is spent; true as soon as an attempt opens it (the file is closed at once),
  // false after the last attempt, without a wait behind it.
  bool WaitReadable(const std::string& path);

  // After the gate passed and the call's own open met a file held by someone else: waits once
  // more and answers true (the caller then tries again), or answers false at once when the
  // budget is spent.
  bool RetryAfterSharingViolation();

  // The time waited so far, in milliseconds.
  uint32_t WaitedMilliseconds() const { return waited_; }

 private:
  // Waits one step when the budget allows; false when it is spent.
  bool WaitOnce();

  GateClock& clock_;
  uint32_t waited_ = 0;
};

// The gate of one call on the real clock: AccessGate().WaitReadable(path).
bool WaitForRepositoryAccess(const std::string& path);

}  // namespace apprepo

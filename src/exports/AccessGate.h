// The access gate: while another process holds the repository in a way that keeps a call from
// opening it, the call waits and tries again, in short steps that grow (1 ms doubling to 50 ms) so
// that it gets through soon after the holder lets go, until the budget of 4,000 ms is spent. One
// gate is one call's budget of waiting, shared by its probe (when it makes one) and its retries.
#pragma once

#include <cstdint>
#include <string>

namespace apprepo {

// All the waiting one call may do: the gate's waits and any retries after it together.
inline constexpr uint32_t kGateBudgetMilliseconds = 4000;
// The first wait; each further one is twice the one before, up to the longest.
inline constexpr uint32_t kGateFirstWaitMilliseconds = 1;
inline constexpr uint32_t kGateLongestWaitMilliseconds = 50;

// How the gate waits; tests give one that does not really sleep.
class GateClock {
 public:
  virtual ~GateClock() = default;
  // Suspends the caller for the given milliseconds (or pretends to).
  virtual void Sleep(uint32_t milliseconds) = 0;
  // True for the real clock: a held file is then waited for in the system's queue, by the open
  // itself, rather than by sleeping between attempts (which lets later callers overtake).
  virtual bool WaitsInKernel() const { return false; }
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

  // After the call's own open met a file held by someone else: waits one step and answers true
  // (the caller then tries again), or answers false at once when the budget is spent. The last
  // step is cut to what is left, so a call that never gets through has waited the whole budget.
  bool RetryAfterSharingViolation();

  // The time waited so far, in milliseconds.
  uint32_t WaitedMilliseconds() const { return waited_; }
  // What is left of the budget, in milliseconds.
  uint32_t LeftMilliseconds() const { return waited_ < kGateBudgetMilliseconds ? kGateBudgetMilliseconds - waited_ : 0; }
  // Counts milliseconds waited elsewhere (in an open that waited itself) against the budget.
  void Spend(uint32_t milliseconds) { waited_ = milliseconds < LeftMilliseconds() ? waited_ + milliseconds : kGateBudgetMilliseconds; }
  // True when held files are waited for by the opens themselves (see GateClock).
  bool WaitsInKernel() const { return clock_.WaitsInKernel(); }

 private:
  // Waits one step when the budget allows; false when it is spent.
  bool WaitOnce();

  GateClock& clock_;
  uint32_t waited_ = 0;
  uint32_t nextWait_ = kGateFirstWaitMilliseconds;
};

// The gate of one call on the real clock: AccessGate().WaitReadable(path).
bool WaitForRepositoryAccess(const std::string& path);

}  // namespace apprepo

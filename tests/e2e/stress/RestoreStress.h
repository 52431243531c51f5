// What the restore stress's workers log and how the controller judges it. Every backup holds the
// seeded applications only, so a restore leaves each worker's application unregistered. A change
// that answered 0 holds until a restore that may have come after it: one whose time overlaps or
// follows the change's start. A read must see the last change that answered 0 before it, or, when
// such a restore lies between that change's start and the read's end, nothing registered.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "VNAppRepo.h"
#include "platform/Platform.h"

namespace apprepo::stress {

using WString = std::basic_string<WCHAR>;

inline WString W(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return WString(wide.begin(), wide.end());
}

// QueryAppRepoEx of the PID; version is what it read, "-" unless it answered 0.
int32_t QueryVersion(const std::string& pid, std::string& version);

inline constexpr int kRestorePIDsPerWorker = 3;

inline std::string WorkerPID(int worker, int number) {
  return "r" + std::to_string(worker) + "p" + std::to_string(number);
}

// The steady clock is the machine's (CLOCK_MONOTONIC, QueryPerformanceCounter): every process
// reads the same one.
inline int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct LoggedStep {
  char op = 'Q';
  std::string pid, value;
  int64_t start = 0, end = 0;
  int32_t answer = 0;
  std::string read;
};

// A time in which the register was put back from a backup.
struct RestoreSpan {
  int64_t start = 0, end = 0;
};

// The steps of one worker's log; false when a line does not parse.
bool ReadSteps(const std::string& path, std::vector<LoggedStep>& steps);

// Counts for the report.
struct StepCounts {
  int changes = 0, reads = 0, uncertain = 0, notAccessible = 0, seedMissed = 0;
};

// Judges one worker's steps and the versions its applications finally hold ("-" for none) against
// the restores; every problem found is appended to problems.
void JudgeSteps(const std::vector<LoggedStep>& steps, const std::vector<RestoreSpan>& restores,
                const std::vector<std::pair<std::string, std::string>>& finalVersions, StepCounts& counts,
                std::vector<std::string>& problems);

}  // namespace apprepo::stress

// What the register may hold after the kill stress, worked out from the workers' logs: for each
// application every state that the answered calls, in order, allow. A call that answered 0 took
// effect; one that answered anything else changed nothing; one that a kill cut short may have
// taken effect or not, until the worker started again reads which.
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "StressCalls.h"

namespace apprepo::stress {

// The six descriptive values in the order info strings name them.
inline constexpr std::array<const char*, 6> kInfoNames = {"Name", "Main", "Exccmd", "SvcID", "SvcBin", "EventPlan"};

struct AppState {
  bool present = false;
  std::string version, path;
  std::array<std::string, kInfoNames.size()> info;  // in kInfoNames order
  std::map<std::string, std::string> ext;  // extension values that are set, by field name

  auto operator<=>(const AppState&) const = default;
  std::string Describe() const;
};

struct LoggedCall {
  StressCall call;
  bool answered = false;
  int32_t answer = 0;
  int64_t milliseconds = 0;
  // Cut short: what a read after the kill found.
  bool settled = false;
  AppState settledState;
};

// The calls of one worker's log, in order; a call with no answer line was cut short.
std::vector<LoggedCall> ReadLog(const std::string& path);
// The log line of what a cut call left (an application as the kill stress's calls make them:
// extension fields F0 to F3 only), newline included; ReadLog reads it back.
std::string SettleLine(int64_t seq, const AppState& state);

// A -1 given sooner than this came before the access gate gave up: a failure of the library.
inline constexpr int64_t kGateGivesUpMilliseconds = 3900;

// How a state found differs from the states allowed: "lost" (every allowed state has the
// application, the register not), "resurrected" (the other way round), else "wrong".
const char* DifferenceKind(const std::set<AppState>& allowed, const AppState& found);

class StressModel {
 public:
  // Applies the worker's calls. Each answer, and each state a cut call was settled in, that fits no
  // state the earlier calls allow (a change that answered 0 lost, a call answering falsely) is
  // counted by its kind and described in problems; the model then goes on from what was seen.
  // A -1 before the access gate gave up is a problem too.
  void Apply(const std::vector<LoggedCall>& calls);
  // The states each application may be in now.
  const std::map<std::string, std::set<AppState>>& Candidates() const { return candidates_; }
  // Counts the difference and describes it in problems.
  void Report(const std::string& pid, const std::set<AppState>& allowed, const AppState& found,
              const std::string& what);

  // Counts, for the report.
  int answered = 0, failed = 0, failedEarly = 0, cutShort = 0, settled = 0;
  int lost = 0, resurrected = 0, wrong = 0;
  std::vector<std::string> problems;

 private:
  std::map<std::string, std::set<AppState>> candidates_;
};

// Fills the register with count applications of no worker (PIDs "seed<n>", version "seed"), in
// one table object; false when it cannot.
bool SeedRegister(const std::string& path, int count);
// True for a PID SeedRegister gives.
bool IsSeedPID(const std::string& pid);

// The register's applications, read through one table object, and (when fieldNames is given) its
// extension fields' names without "ext_", in schema order; false when it does not open.
bool ReadRegisterStates(const std::string& path, std::map<std::string, AppState>& states,
                        std::vector<std::string>* fieldNames = nullptr);

}  // namespace apprepo::stress

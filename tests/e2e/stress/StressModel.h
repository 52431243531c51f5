// What the register may hold after the kill stress, worked out from the workers' logs: for each
// application every state that the answered calls, in order, allow. A call that answered 0 took
// effect; one that answered anything else changed nothing; one that a kill cut short may have
// taken effect or not.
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
};

// The calls of one worker's log, in order; a call with no answer line was cut short.
std::vector<LoggedCall> ReadLog(const std::string& path);

class StressModel {
 public:
  // Applies the worker's calls. False (with problem set) when an answer fits no state the
  // earlier calls allow, which means a change that answered 0 was lost or a call answered
  // falsely.
  bool Apply(const std::vector<LoggedCall>& calls);
  // The states each application may be in now.
  const std::map<std::string, std::set<AppState>>& Candidates() const { return candidates_; }

  // Counts, for the report.
  int answered = 0, failed = 0, cutShort = 0;
  std::string problem;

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

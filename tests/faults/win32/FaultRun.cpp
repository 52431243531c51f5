// The Windows runner: no fork, and Wine starts a process slowly, so a crash is played in this
// process. From the fault on every file operation fails, as if the process were gone and nothing
// more reached the disk; the call then returns and releases its handles, and the test reopens.
#include "faults/FaultRun.h"

#include "bigtable/DecodedIndexCache.h"

#include <cstdlib>

namespace apprepo::faulttest {

bool PowerCutAvailable() { return false; }

CallOutcome RunUnderFault(FaultInjector& injector, const std::function<int32_t()>& call, const std::string&) {
  // Each run is the call of a program that starts afresh, so that every run of a call makes the
  // same file operations: nothing a run before kept of the register is used.
  DropDecodedIndexes();
  CallOutcome outcome;
  int32_t result = 0;
  {
    ScopedObserver installed(injector);
    result = call();
    injector.AfterCall();
  }
  outcome.hit = injector.Triggered();
  outcome.stopped = injector.Stopped();
  outcome.answered = !outcome.stopped;
  outcome.result = result;
  return outcome;
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = "\"" + program + "\"";
  for (const std::string& argument : arguments) command += " \"" + argument + "\"";
  return std::system(command.c_str());
}

}  // namespace apprepo::faulttest

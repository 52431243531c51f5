// Runs one call under a fault injector, the way the platform allows: natively in a child process
// that really stops at the fault (and, for a power cut, first undoes what was not pushed: all of
// it with seed 0; with another seed each file keeps, independently of the others, a prefix or an
// arbitrary subset of its unpushed writes in 512-byte sectors, and each folder a prefix of its
// unpushed changes, drawn from the seed); under Windows in this process, which plays dead from
// the fault on (every further file operation fails, the call returns, its handles are released)
// since Wine has no fork and starts processes slowly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FaultInjector.h"

namespace apprepo::faulttest {

struct CallOutcome {
  bool hit = false;       // the fault hit (the planned point lies within the call)
  bool stopped = false;   // the process stopped there (crash, torn write, power cut)
  bool answered = false;  // the call answered before anything stopped the process
  int32_t result = 0;     // the answer, when answered
  std::string failure;    // set when the run itself went wrong (the child died otherwise)
};

// True where a power cut can be played (the undo needs the system's own file calls).
bool PowerCutAvailable();

// Runs call with the injector installed. Requires: stash is an empty folder on the register's
// file system, for what a power cut must keep of replaced or deleted files.
CallOutcome RunUnderFault(FaultInjector& injector, const std::function<int32_t()>& call, const std::string& stash);

// Runs the command line program with the arguments; its exit code, or -1 when it did not run.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace apprepo::faulttest

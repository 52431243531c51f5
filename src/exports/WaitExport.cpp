// Waiting for the register's next change, on the system's notification of changes to its folder.
#include "VNAppRepo.h"

#include <string>
#include <vector>

#include "apprepo/ChangeWatch.h"
#include "exports/ExportCalls.h"
#include "exports/RepositoryLocation.h"

using namespace apprepo;

extern "C" {

int32_t VNAPPREPO_CALL WaitAppRepoChangeEx(uint32_t timeoutMilliseconds, WCHAR* change, int32_t changeCapacity,
                                           int32_t* changeNeeded) {
  SizedOutput output(change, changeCapacity, changeNeeded);
  return SizedResult(RunExport([&] {
                       ChangeWaiter waiter(GetRepositoryPath());
                       std::vector<std::string> lines;
                       switch (waiter.Wait(timeoutMilliseconds, lines)) {
                         case ChangeWaiter::Result::Timeout: return VNAPPREPO_RESULT_TIMEOUT;
                         case ChangeWaiter::Result::Failed: return kResultNotAccessible;
                         case ChangeWaiter::Result::Changed: break;
                       }
                       // The log's lines are UTF-8 on every system.
                       output.Take(lines.empty() ? std::string() : Utf8ToAnsi(lines.back()));
                       return WriteWhenAllFit({&output});
                     }),
                     {&output});
}

}  // extern "C"

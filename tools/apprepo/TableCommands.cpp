#include "TableCommands.h"

#include <cstdio>

#include "CliText.h"

namespace apprepo::cli {

int DumpCommand(const Arguments&) {
  std::fputs("apprepo: dump is not available yet\n", stderr);
  return kExitUsage;
}

int CheckCommand(const Arguments&) {
  std::fputs("apprepo: check is not available yet\n", stderr);
  return kExitUsage;
}

}  // namespace apprepo::cli

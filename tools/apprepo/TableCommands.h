// The commands that read a big table file directly through the engine's layers, read-only.
#pragma once

#include "RegisterCommands.h"

namespace apprepo::cli {

// dump [FILE] [--json]: everything the file holds; FILE defaults to the repository.
int DumpCommand(const Arguments& arguments);
// check [FILE]: verifies the file and says what is wrong (exit kExitProblemsFound).
int CheckCommand(const Arguments& arguments);

}  // namespace apprepo::cli

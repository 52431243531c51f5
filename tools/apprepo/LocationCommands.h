// The commands about where the repository lives.
#pragma once

#include "RegisterCommands.h"

namespace apprepo::cli {

// path: the repository path in its Windows form and, where it differs, the host file it maps to.
int PathCommand(const Arguments& arguments);
// init: creates the folders of the repository path, as an installer does; the library never does.
int InitCommand(const Arguments& arguments);

}  // namespace apprepo::cli

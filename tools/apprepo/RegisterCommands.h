// The commands that read and change the register, each one call (or a few) of the library's
// exported functions.
#pragma once

#include <string>
#include <vector>

namespace apprepo::cli {

// The arguments after the command's name, as the program received them.
using Arguments = std::vector<std::string>;

// install PID VERSION PATH [INFO]
int InstallCommand(const Arguments& arguments);
// update PID VERSION PATH
int UpdateCommand(const Arguments& arguments);
// remove PID
int RemoveCommand(const Arguments& arguments);
// show PID [--template INFO] [--json]
int ShowCommand(const Arguments& arguments);
// list [--json]
int ListCommand(const Arguments& arguments);
// ext set PID NAME VALUE | ext get PID NAME | ext list PID | ext count PID | ext clear PID NAME
int ExtCommand(const Arguments& arguments);

// Prints a usage error to stderr and answers kExitUsage.
int UsageError(const std::string& message);

}  // namespace apprepo::cli

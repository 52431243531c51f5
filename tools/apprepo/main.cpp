// apprepo: the command line of the application repository.
#include <cstdio>
#include <string>
#include <string_view>

#include "CliText.h"
#include "LocationCommands.h"
#include "RegisterCommands.h"
#include "TableCommands.h"

namespace {

constexpr const char* kUsage =
    "usage: apprepo COMMAND [ARGUMENTS]\n"
    "  install PID VERSION PATH [INFO]   register an application (or overwrite it)\n"
    "  update PID VERSION PATH           change its version and path\n"
    "  remove PID                        remove it\n"
    "  show PID [--template INFO] [--json]\n"
    "                                    its version, path and info values\n"
    "  list [--json]                     every PID, most recently registered first\n"
    "  ext set PID NAME VALUE            set an extension value (defines the field)\n"
    "  ext get PID NAME                  an extension value\n"
    "  ext list PID                      every extension field's name and value\n"
    "  ext count PID                     the number of extension fields\n"
    "  ext clear PID NAME                empty an extension value\n"
    "  path                              the repository path (and the host file it maps to)\n"
    "  init                              create the repository's folders\n"
    "  dump [FILE] [--json]              everything a table file holds (read-only)\n"
    "  check [FILE]                      verify a table file (read-only)\n"
    "Exit codes: 0 success, 1 no such PID (check: problems found), 2 no such extension field,\n"
    "3 repository not accessible, 64 usage error.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace apprepo::cli;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string_view command = argv[1];
  const Arguments arguments(argv + 2, argv + argc);
  if (command == "install") return InstallCommand(arguments);
  if (command == "update") return UpdateCommand(arguments);
  if (command == "remove") return RemoveCommand(arguments);
  if (command == "show") return ShowCommand(arguments);
  if (command == "list") return ListCommand(arguments);
  if (command == "ext") return ExtCommand(arguments);
  if (command == "path") return PathCommand(arguments);
  if (command == "init") return InitCommand(arguments);
  if (command == "dump") return DumpCommand(arguments);
  if (command == "check") return CheckCommand(arguments);
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return kExitOK;
  }
  std::fprintf(stderr, "apprepo: unknown command \"%s\"\n%s", argv[1], kUsage);
  return kExitUsage;
}

// apprepo: the command line of the application repository.
#include <CLI/CLI.hpp>

#include <exception>
#include <string>
#include <vector>

#include "CliText.h"
#include "Commands.h"
#include "ListFormat.h"
#include "platform/Platform.h"

namespace {

constexpr const char* kFooter =
    "An argument that begins with - goes after --, as in: apprepo ext set ed Flags -- -v\n"
    "Exit codes: 0 success, 1 no such PID, 2 no such extension field, 3 repository or file not\n"
    "accessible (the message says why), 4 invalid or damaged table file (dump, check) or document\n"
    "refused (import), 64 usage error or an argument the register cannot hold.";

// The usage error as one line: what was wrong, and where to get help.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error) {
  std::string command = app.get_name();
  const CLI::App* last = &app;
  while (!last->get_subcommands().empty()) {
    last = last->get_subcommands().front();
    command += " " + last->get_name();
  }
  const std::string help = " (see '" + command + " --help')";
  if (last->get_require_subcommand_min() > 0) {
    // The word that should have named a command, if any.
    const std::vector<std::string> rest = last->remaining();
    return (rest.empty() ? std::string("a command is required") : "unknown command \"" + rest.front() + "\"") + help;
  }
  return error.what() + help;
}

}  // namespace

namespace {

int Run(int argc, char** argv) {
  using namespace apprepo::cli;
  CLI::App app("The command line of the application repository: the register of installed applications, "
               "and the table file it lives in.",
               "apprepo");
  // "/x" is an argument everywhere, a Windows path as much as anything else; the subcommands
  // inherit this.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("VNAppRepo ") + APPREPO_VERSION, "print the library's version");
  CommandOutcome outcome;
  AddRegisterCommands(app, outcome);
  AddLocationCommands(app, outcome);
  AddTableCommands(app, outcome);
  AddExportCommand(app, outcome);
  AddImportCommand(app, outcome);
  AddBackupCommands(app, outcome);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help is the parser's way of stopping with success.
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
    PrintError(UsageMessage(app, error));
    return kExitUsage;
  } catch (const FormatError& error) {
    PrintError(std::string("list: ") + error.what());
    return kExitUsage;
  } catch (const UnstorableArgument& error) {
    PrintError(error.what());
    return kExitUsage;
  } catch (const std::exception& error) {
    // The exported functions raise nothing; what gets here comes from reading a table file.
    PrintError(error.what());
    return kExitInvalidFile;
  }
  return outcome.exitCode;
}

}  // namespace

#ifdef _WIN32
// The arguments in UTF-16, as Windows keeps them: the ANSI code page's form of them has lost every
// character it lacks already. They go on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int index = 0; index < argc; ++index) {
    arguments.push_back(apprepo::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[index])));
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return Run(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif

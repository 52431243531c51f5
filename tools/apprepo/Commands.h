// The commands of the command line, each added to the parser with its arguments and its help.
// A command runs from its parser callback and leaves its exit code in the outcome.
#pragma once

namespace CLI {
class App;
}

namespace apprepo::cli {

// What the command that ran answered.
struct CommandOutcome {
  int exitCode = 0;
};

// install, update, remove, show, list and ext (set, get, list, count, clear): the register,
// through the library's exported functions.
void AddRegisterCommands(CLI::App& app, CommandOutcome& outcome);
// path and init: where the repository lives.
void AddLocationCommands(CLI::App& app, CommandOutcome& outcome);
// dump and check: a table file read directly through the engine's layers, read-only.
void AddTableCommands(CLI::App& app, CommandOutcome& outcome);
// export: the whole register as one JSON document.
void AddExportCommand(CLI::App& app, CommandOutcome& outcome);
// import: every application of such a document registered in one change.
void AddImportCommand(CLI::App& app, CommandOutcome& outcome);
// backup and restore: the register copied as one state, and put back in one step.
void AddBackupCommands(CLI::App& app, CommandOutcome& outcome);

}  // namespace apprepo::cli

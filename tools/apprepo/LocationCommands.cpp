// The commands about where the repository lives.
#include <CLI/CLI.hpp>

#include "CliText.h"
#include "Commands.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

constexpr char kPathSeparator = '\\';

// The repository path in its Windows form and, where it differs, the host file it maps to.
int Path() {
  const std::string path = GetRepositoryPath();
  PrintLine(AnsiToUtf8(path));
  const std::string host = HostPath(path);
  if (host != path) PrintLine(AnsiToUtf8(host));
  return kExitOK;
}

// Creates the folders of the repository path, as an installer does; the library never does.
int Init() {
  const std::string path = GetRepositoryPath();
  const std::string folder = path.substr(0, path.rfind(kPathSeparator));
  if (!CreateProtectedFolders(folder)) {
    PrintError("cannot create the folder " + AnsiToUtf8(HostPath(folder)) + ": " + AnsiToUtf8(LastErrorText()));
    return kExitNotAccessible;
  }
  PrintLine(AnsiToUtf8(folder));
  return kExitOK;
}

}  // namespace

void AddLocationCommands(CLI::App& app, CommandOutcome& outcome) {
  app.add_subcommand("path", "print the repository path (and the host file it maps to)")
      ->callback([&outcome] { outcome.exitCode = Path(); });
  app.add_subcommand("init", "create the repository's folders, as an installer does")
      ->callback([&outcome] { outcome.exitCode = Init(); });
}

}  // namespace apprepo::cli

#include "LocationCommands.h"

#include <cstdio>

#include "CliText.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

constexpr char kPathSeparator = '\\';

void PrintLine(const std::string& text) { std::printf("%s\n", AnsiToUtf8(text).c_str()); }

}  // namespace

int PathCommand(const Arguments& arguments) {
  if (!arguments.empty()) return UsageError("path");
  const std::string path = GetRepositoryPath();
  PrintLine(path);
  const std::string host = HostPath(path);
  if (host != path) PrintLine(host);
  return kExitOK;
}

int InitCommand(const Arguments& arguments) {
  if (!arguments.empty()) return UsageError("init");
  const std::string path = GetRepositoryPath();
  const std::string folder = path.substr(0, path.rfind(kPathSeparator));
  if (!CreateFolders(folder)) {
    std::fprintf(stderr, "apprepo: cannot create the folder %s: %s\n", AnsiToUtf8(HostPath(folder)).c_str(),
                 AnsiToUtf8(LastErrorText()).c_str());
    return kExitNotAccessible;
  }
  PrintLine(folder);
  return kExitOK;
}

}  // namespace apprepo::cli

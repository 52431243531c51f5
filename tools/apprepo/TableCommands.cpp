#include "TableCommands.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "CliText.h"
#include "Commands.h"
#include "platform/Platform.h"

namespace apprepo::cli {

bool LoadTableImage(const std::string& file, TableImage& image) {
  std::string error;
  if (ReadTableImage(TableFileOf(file), image, error)) return true;
  PrintError(AnsiToUtf8(error));
  return false;
}

void AddTableCommands(CLI::App& app, CommandOutcome& outcome) {
  struct Arguments {
    std::string file;
    bool json = false;
  };
  const auto a = std::make_shared<Arguments>();
  constexpr const char* kFileHelp =
      "the table file: a host path, or a Windows path such as C:\\Varnolt\\Common\\AppRepo.info "
      "(default: the repository)";

  CLI::App* dump = app.add_subcommand(
      "dump", "print everything a big table file holds, of any of the four table classes (read-only)");
  dump->add_option("FILE", a->file, kFileHelp);
  dump->add_flag("--json", a->json, "print one JSON object");
  dump->callback([&outcome, a] {
    TableImage image;
    outcome.exitCode = LoadTableImage(a->file, image) ? DumpTable(image, a->json) : kExitNotAccessible;
  });

  CLI::App* check = app.add_subcommand(
      "check", "verify a big table file and print each problem found (read-only)");
  check->add_option("FILE", a->file, kFileHelp);
  check->callback([&outcome, a] {
    TableImage image;
    outcome.exitCode = LoadTableImage(a->file, image) ? CheckTable(image) : kExitNotAccessible;
  });
}

}  // namespace apprepo::cli

#include "TableCommands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <memory>

#include "CliText.h"
#include "Commands.h"
#include "bigtable/Journal.h"
#include "platform/Platform.h"

namespace apprepo::cli {

bool LoadTableImage(const std::string& file, TableImage& image) {
  std::string error;
  if (ReadTableImage(TableFileOf(file), image, error)) return true;
  PrintError(AnsiToUtf8(error));
  return false;
}

namespace {

constexpr const char* kAwaitsRecovery = "an interrupted change awaits recovery";

// Reads the table as dump or check do; a journal beside it that awaits recovery is reported and
// left alone (both stay read-only), and makes the answer kExitInvalidFile: the file is not yet
// what the library will read. A table that is gone with its journal left is reported too.
int WithJournalNotice(const std::string& file, const std::function<int(const TableImage&)>& command) {
  const std::string hostPath = TableFileOf(file);
  // Standard input has no journal beside it.
  const bool pending = file != kStandardInput && ProbeJournal(hostPath) == JournalState::AwaitsRecovery;
  const std::string shown = AnsiToUtf8(hostPath);
  if (pending && !FileExists(hostPath)) {
    PrintError(shown + ": the table file is missing, and " + kAwaitsRecovery + " in " +
               AnsiToUtf8(JournalPathOf(hostPath)));
    return kExitInvalidFile;
  }
  TableImage image;
  if (!LoadTableImage(file, image)) return kExitNotAccessible;
  const int result = command(image);
  if (!pending) return result;
  std::fflush(stdout);
  PrintError(shown + ": " + kAwaitsRecovery + " (" + AnsiToUtf8(JournalPathOf(hostPath)) +
             "); the next open by the library rolls it back or keeps it");
  return kExitInvalidFile;
}

}  // namespace

void AddTableCommands(CLI::App& app, CommandOutcome& outcome) {
  struct Arguments {
    std::string file;
    bool json = false;
  };
  const auto a = std::make_shared<Arguments>();
  constexpr const char* kFileHelp =
      "the table file: a host path, or a Windows path such as C:\\Varnolt\\Common\\AppRepo.info "
      "(default: the repository), - for standard input";

  CLI::App* dump = app.add_subcommand(
      "dump", "print everything a big table file holds, of any of the four table classes (read-only)");
  dump->add_option("FILE", a->file, kFileHelp);
  dump->add_flag("--json", a->json, "print one JSON object");
  dump->callback([&outcome, a] {
    outcome.exitCode = WithJournalNotice(PathArgument(a->file), [&](const TableImage& image) { return DumpTable(image, a->json); });
  });

  CLI::App* check = app.add_subcommand(
      "check", "verify a big table file and print each problem found (read-only)");
  check->add_option("FILE", a->file, kFileHelp);
  check->callback([&outcome, a] {
    outcome.exitCode = WithJournalNotice(PathArgument(a->file), CheckTable);
  });
}

}  // namespace apprepo::cli

#include "TableCommands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "CliText.h"
#include "Commands.h"
#include "apprepo/ChangeLog.h"
#include "TableChecks.h"
#include "bigtable/Journal.h"
#include "exports/AccessGate.h"
#include "exports/RepositoryCall.h"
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

// Reads the table as dump or check do, holding it as a reading call does (waiting within the
// gate's budget for a change in progress), so that what is read is one state the library wrote.
// A journal beside it that would roll back an unfinished change is reported and left alone (both
// stay read-only), and makes the answer kExitInvalidFile: the file is not yet what the library
// will read. A table that is gone with its journal left is reported too.
int WithJournalNotice(const std::string& file, const std::function<int(const TableImage&)>& command) {
  const std::string hostPath = TableFileOf(file);
  if (file == kStandardInput) {
    // Standard input has no journal beside it, and nobody else writes it.
    TableImage image;
    if (!LoadTableImage(file, image)) return kExitNotAccessible;
    return command(image);
  }
  const std::string shown = AnsiToUtf8(hostPath);
  OpenFailure failure = OpenFailure::None;
  FileHandle held;
  {
    const ScopedSharingWait wait(kGateBudgetMilliseconds);
    held = OpenExistingFile(hostPath, false, FileShare::ReadWrite, &failure, SharingWait::UntilDeadline);
  }
  if (!held.IsOpen() && failure == OpenFailure::SharingViolation) {
    PrintError(shown + ": held by another program for longer than " + std::to_string(kGateBudgetMilliseconds) +
               " ms; try again");
    return kExitNotAccessible;
  }
  const bool pending = held.IsOpen() ? JudgeJournal(hostPath, held) == JournalVerdict::RollBack
                                     : ProbeJournal(hostPath) == JournalState::AwaitsRecovery;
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

// Compacts the machine's register, held alone within the gate's budget.
int CompactRegister() {
  RepositoryCall call;
  std::unique_ptr<TAppRepoTable> table = call.OpenTable(kOpenModeExclusive);
  if (table == nullptr) {
    // Named as every other command names it: a damaged or foreign file is exit 4.
    bool damaged = false;
    PrintError(RegisterProblem(&damaged));
    return damaged ? kExitInvalidFile : kExitNotAccessible;
  }
  const int64_t before = table->Table().DiskSize();
  try {
    table->Table().Compact();
  } catch (const std::exception& error) {
    PrintError(std::string("the register could not be compacted: ") + error.what());
    return kExitNotAccessible;
  }
  AppendChange(call.Path(), table->Table().GetFileHandle(), {kActionCompact, {}, {}, {}, {}, {}});
  std::printf("%lld bytes before, %lld after\n", static_cast<long long>(before),
              static_cast<long long>(table->Table().DiskSize()));
  return 0;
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

  CLI::App* compact = app.add_subcommand(
      "compact", "give back the space that replaced and removed copies take in the register (changes run it "
                 "by themselves once those outweigh the live data)");
  compact->callback([&outcome] { outcome.exitCode = CompactRegister(); });

  CLI::App* check = app.add_subcommand(
      "check", "verify a big table file and print each problem found (read-only)");
  check->add_option("FILE", a->file, kFileHelp);
  check->callback([&outcome, a] {
    // The register itself may be a sound table and still none the library takes for the register.
    const bool theRegister = a->file.empty();
    outcome.exitCode = WithJournalNotice(PathArgument(a->file), [theRegister](const TableImage& image) {
      const int result = CheckTable(image);
      if (result != kExitOK || !theRegister) return result;
      const std::string foreign = ForeignTableReason(image);
      if (foreign.empty()) return result;
      std::fflush(stdout);
      PrintError(AnsiToUtf8(image.path) + " is no register: " + foreign);
      return kExitInvalidFile;
    });
  });
}

}  // namespace apprepo::cli

// backup and restore: a copy of the register as one state the library wrote, and that copy put
// back in one step. A copy made with cp while a program changes the register may catch it half
// way; one copied back with cp is written over the file in place while others read it.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "CliText.h"
#include "Commands.h"
#include "TableChecks.h"
#include "TableImage.h"
#include "apprepo/AppRepoTable.h"
#include "apprepo/ChangeLog.h"
#include "bigtable/Journal.h"
#include "exports/AccessGate.h"
#include "exports/RepositoryCall.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

std::string Shown(const std::string& hostPath) { return AnsiToUtf8(hostPath); }

// Reads the whole file into bytes; false when a read fails.
bool ReadWhole(FileHandle& file, std::string& bytes) {
  const int64_t size = file.Size();
  if (size < 0) return false;
  bytes.assign(static_cast<size_t>(size), '\0');
  for (size_t done = 0; done < bytes.size();) {
    const auto piece = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, size_t{1} << 30));
    const int32_t count = file.ReadAt(static_cast<int64_t>(done), bytes.data() + done, piece);
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

// "1 application", "2 applications".
std::string Applications(size_t count) {
  return std::to_string(count) + (count == 1 ? " application" : " applications");
}

// Why the image may not stand for the register; empty when it may.
std::string ImageProblem(const TableImage& image) {
  const Problems problems = TableProblems(image);
  if (!problems.empty()) return "not a sound table file: " + problems.front();
  return ForeignTableReason(image);
}

int BackupRegister(const std::string& target) {
  const std::string hostPath = HostPath(GetRepositoryPath());
  OpenFailure failure = OpenFailure::None;
  FileHandle held;
  {
    // Held with sharing, as a reading call holds it: no change can be under way meanwhile.
    const ScopedSharingWait wait(kGateBudgetMilliseconds);
    held = OpenExistingFile(hostPath, false, FileShare::ReadWrite, &failure, SharingWait::UntilDeadline);
  }
  if (!held.IsOpen()) {
    if (failure == OpenFailure::NotFound) {
      PrintError("no register at " + Shown(hostPath) + " to back up");
    } else {
      PrintError(RegisterProblem());
    }
    return kExitNotAccessible;
  }
  TableImage image;
  image.path = Shown(hostPath);
  try {
    // A change stopped half-way is copied as the library will read it: rolled back.
    if (JudgeJournal(hostPath, held, &image.bytes) != JournalVerdict::RollBack && !ReadWhole(held, image.bytes)) {
      PrintError("cannot read " + Shown(hostPath) + ": " + AnsiToUtf8(LastErrorText()));
      return kExitNotAccessible;
    }
  } catch (const std::exception& error) {
    PrintError(std::string("cannot read the register: ") + error.what());
    return kExitNotAccessible;
  }
  held.Close();
  std::string error;
  if (!DecodeTableImage(image, error)) {
    PrintError(error);
    return kExitNotAccessible;
  }
  if (const std::string problem = ImageProblem(image); !problem.empty()) {
    PrintError("the register " + Shown(hostPath) + " is not backed up: " + problem);
    return kExitInvalidFile;
  }
  // Written beside the target and renamed over it: a backup is whole or not there.
  const std::string partial = target + ".~partial";
  std::string reason;
  FileHandle out = CreateNewFile(partial, nullptr, &reason);
  if (!out.IsOpen()) {
    PrintError("cannot create " + Shown(partial) + ": " + reason);
    return kExitNotAccessible;
  }
  try {
    out.Write(image.bytes.data(), image.bytes.size());
    out.FlushToDisk();
  } catch (const std::exception& failure) {
    out.Close();
    DeleteFileAt(partial);
    PrintError(std::string("cannot write the backup: ") + failure.what());
    return kExitNotAccessible;
  }
  out.Close();
  if (!RenameFile(partial, target, true)) {
    PrintError("cannot rename " + Shown(partial) + " to " + Shown(target) + ": " + AnsiToUtf8(LastErrorText()));
    DeleteFileAt(partial);
    return kExitNotAccessible;
  }
  PushFolderToDisk(target);
  PrintLine("backed up " + Applications(image.records.size()) + " (" + std::to_string(image.bytes.size()) +
            " bytes) to " + Shown(target));
  return kExitOK;
}

int RestoreRegister(const std::string& source) {
  TableImage image;
  std::string error;
  if (!ReadTableBytes(source, image, error)) {
    PrintError(AnsiToUtf8(error));
    return kExitNotAccessible;
  }
  // The bytes read are checked on their own, not the file again: they are what goes in place.
  image.path = Shown(source);
  if (!DecodeTableImage(image, error)) {
    PrintError(error);
    return kExitNotAccessible;
  }
  if (const std::string problem = ImageProblem(image); !problem.empty()) {
    PrintError(Shown(source) + " is not restored: " + problem);
    return kExitInvalidFile;
  }
  RepositoryCall call;
  std::unique_ptr<TAppRepoTable> table = call.OpenTable(kOpenModeExclusive);
  if (table == nullptr) {
    bool damaged = false;
    const std::string problem = RegisterProblem(&damaged);
    // A damaged register is what a restore is for; anything else keeps it from being replaced.
    if (!damaged) {
      PrintError(problem);
      return kExitNotAccessible;
    }
    PrintError(problem + "; restore it with the register's file moved aside first");
    return kExitInvalidFile;
  }
  const int32_t before = table->Table().RecordCount();
  try {
    table->Table().ReplaceFileWith(image.bytes);
  } catch (const std::exception& failure) {
    PrintError(std::string("the register was not replaced: ") + failure.what());
    return kExitNotAccessible;
  }
  AppendChange(call.Path(), table->Table().GetFileHandle(),
               {kActionRestore, {}, {}, {}, {}, static_cast<int64_t>(image.records.size())});
  PrintLine("restored " + Applications(image.records.size()) + " from " + Shown(source) + " (the register held " +
            std::to_string(before) + " before)");
  return kExitOK;
}

}  // namespace

void AddBackupCommands(CLI::App& app, CommandOutcome& outcome) {
  const auto file = std::make_shared<std::string>();
  CLI::App* backup = app.add_subcommand(
      "backup", "copy the register to FILE as one state a change left, under the register's shared lock");
  backup->add_option("FILE", *file, "the copy to write (replaced in one step when it exists)")->required();
  backup->callback([&outcome, file] { outcome.exitCode = BackupRegister(PathArgument(*file)); });

  CLI::App* restore = app.add_subcommand(
      "restore", "put the register back from FILE (a backup), checked first, in one step: programs reading "
                 "the register see it before or after, never in between");
  restore->add_option("FILE", *file, "the backup to restore")->required();
  restore->callback([&outcome, file] { outcome.exitCode = RestoreRegister(PathArgument(*file)); });
}

}  // namespace apprepo::cli

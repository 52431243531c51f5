// Why the library answered -1: the library says only that the register could not be used, so the
// command line looks at the register itself afterwards and names the first cause it finds.
#include <filesystem>
#include <string>
#include <system_error>

#include "CliText.h"
#include "TableChecks.h"
#include "TableImage.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

std::string Quoted(const std::string& hostPath) { return "\"" + AnsiToUtf8(hostPath) + "\""; }

// What an open of the register with the access asked for tells; empty when it opened.
std::string OpenProblem(const std::string& path, const std::string& hostPath, bool readWrite) {
  OpenFailure failure = OpenFailure::None;
  FileHandle file = OpenExistingFile(path, readWrite, FileShare::ReadWrite, &failure);
  if (file.IsOpen()) return {};
  switch (failure) {
    case OpenFailure::AccessDenied:
      return readWrite ? "permission denied: this user may read but not change the register " + Quoted(hostPath)
                       : "permission denied: this user may not read the register " + Quoted(hostPath);
    case OpenFailure::SharingViolation:
      return "the register " + Quoted(hostPath) + " is held by another program beyond the wait";
    case OpenFailure::NotFound:
    case OpenFailure::None:
    case OpenFailure::Other:
    case OpenFailure::Exists: break;
  }
  return "the register " + Quoted(hostPath) + " cannot be opened: " + AnsiToUtf8(LastErrorText());
}

// Why a process that administers the machine refuses the register's folder; empty when it does not.
std::string FolderProblem(const std::string& path) {
  const FolderCheck check = CheckFolderForWriting(path);
  const std::string folder = Quoted(HostPath(check.folder));
  switch (check.refusal) {
    case FolderRefusal::ForeignOwner:
      return "refused: the register's folder " + folder +
             " is owned by neither the Administrators nor SYSTEM, so another user could have made it (see "
             "'apprepo init')";
    case FolderRefusal::ReparsePoint:
      return "refused: the folder " + folder +
             " on the way to the register is a junction, link or mount point, which could lead elsewhere";
    case FolderRefusal::OwnerUnknown:
      return "refused: the owner of the register's folder " + folder + " cannot be read";
    case FolderRefusal::None: break;
  }
  return {};
}

}  // namespace

std::string ForeignTableReason(const TableImage& image) {
  if (image.empty) return {};
  if (image.tableClass != TableClass::Record) {
    return std::string("a sound table of the class ") + TableClassName(image.tableClass) + " (" + Hex32(image.magic) +
           "), where the register is a " + TableClassName(TableClass::Record);
  }
  if (image.schema == nullptr || image.records.empty()) return {};
  for (const auto& field : image.schema->FieldList) {
    if (field->Name == "PID") return {};
  }
  std::string names;
  for (const auto& field : image.schema->FieldList) names += (names.empty() ? "" : ", ") + field->Name;
  return "a table of " + std::to_string(image.records.size()) + " records without the field PID (its fields: " +
         (names.empty() ? std::string("none") : names) + ")";
}

std::string RegisterProblem(bool* damaged) {
  if (damaged != nullptr) *damaged = false;
  const std::string path = GetRepositoryPath();
  const std::string hostPath = HostPath(path);
  const std::string folder = std::filesystem::path(hostPath).parent_path().string();
  if (std::string problem = FolderProblem(path); !problem.empty()) return problem;
  // A folder on the way that this user may not enter hides whether the register's folder exists.
  std::error_code folderError;
  const std::filesystem::file_status status = std::filesystem::status(folder, folderError);
  if (folderError == std::errc::permission_denied) {
    return "permission denied: this user may not enter the folders of the register " + Quoted(hostPath);
  }
  if (!std::filesystem::is_directory(status)) {
    return "no such folder " + Quoted(folder) + " for the register (see 'apprepo init')";
  }
  if (!FileExists(path)) {
    // The library creates the file on the first use, where the folder lets it.
    if (MayCreateFilesIn(folder)) {
      return "the register " + Quoted(hostPath) + " does not exist, and could not be created";
    }
    return "permission denied: the register " + Quoted(hostPath) + " does not exist and cannot be created here";
  }
  if (std::string problem = OpenProblem(path, hostPath, false); !problem.empty()) return problem;
  TableImage image;
  std::string error;
  if (ReadTableImage(hostPath, image, error)) {
    const Problems problems = TableProblems(image);
    if (!problems.empty()) {
      if (damaged != nullptr) *damaged = true;
      return "the register " + Quoted(hostPath) + " is damaged: " + AnsiToUtf8(problems.front()) +
             (problems.size() > 1 ? " (and more: see 'apprepo check')" : " (see 'apprepo check')");
    }
    if (std::string foreign = ForeignTableReason(image); !foreign.empty()) {
      if (damaged != nullptr) *damaged = true;
      return "the register " + Quoted(hostPath) + " is no register: " + foreign;
    }
  }
  if (std::string problem = OpenProblem(path, hostPath, true); !problem.empty()) return problem;
  // Whatever held it has let go meanwhile, or the cause lies inside the library.
  return "the register " + Quoted(hostPath) + " could not be used (it may have been held by another program "
         "for a while)";
}

}  // namespace apprepo::cli

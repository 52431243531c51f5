#include "exports/RepositoryLocation.h"

#include "exports/InfoString.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

constexpr char kBackslash = '\\';
constexpr char kDriveColon = ':';
constexpr std::string_view kUncPrefix = "\\\\";

// The drive part of a path: "C:" or "\\server\share", else empty.
std::string_view DrivePart(std::string_view path) {
  if (path.size() >= 2 && path[1] == kDriveColon) return path.substr(0, 2);
  if (path.substr(0, kUncPrefix.size()) != kUncPrefix) return std::string_view();
  const size_t serverEnd = path.find(kBackslash, kUncPrefix.size());
  if (serverEnd == std::string_view::npos) return path;
  const size_t shareEnd = path.find(kBackslash, serverEnd + 1);
  return path.substr(0, shareEnd);
}

}  // namespace

std::string WindowsDriveOf(std::string_view windowsDirectory) {
  // A directory longer than the system's usual room is still read whole: only its drive matters.
  const std::string_view directory = windowsDirectory.substr(0, windowsDirectory.find('\0'));
  std::string drive(DrivePart(directory));
  if (drive.empty() || drive.back() != kBackslash) drive += kBackslash;
  return drive;
}

std::string GetWindowsDrive() {
  // The Windows directory stays where it is while a program runs: one look-up a process.
  static const std::string drive = WindowsDriveOf(WindowsDirectory());
  return drive;
}

std::string RepositoryPathOn(std::string_view drive) {
  return std::string(drive) + std::string(kRepositoryPathBelowDrive);
}

std::string GetRepositoryPath() { return RepositoryPathOn(GetWindowsDrive()); }

std::string ExpandWinDriveWith(std::string_view text, std::string_view drive) {
  return ReplaceAll(text, kWinDrivePlaceholder, drive, false);
}

std::string ExpandWinDrive(std::string_view text) {
  return ExpandWinDriveWith(text, GetWindowsDrive());
}

}  // namespace apprepo

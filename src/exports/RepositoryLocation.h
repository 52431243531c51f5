// Where the machine's application repository lives: a fixed file below the root of the drive that
// holds the Windows directory, and the "%WinDrive%" placeholder callers write in front of paths.
// The Windows directory is asked for once a process (it does not move while a program runs); the
// rest is computed afresh for every call.
#pragma once

#include <string>
#include <string_view>

namespace apprepo {

// The repository file below the drive root; the folders are never created by the library.
inline constexpr std::string_view kRepositoryPathBelowDrive = "Varnolt\\Common\\AppRepo.info";
// Stands for the drive root in stored paths; matched without regard to letter case.
inline constexpr std::string_view kWinDrivePlaceholder = "%WinDrive%";

// The drive root of a Windows directory, ending in a backslash: "C:\" for C:\WINDOWS,
// "\\srv\share\" for \\srv\share\Windows, and a lone "\" when the text names no drive.
// Only the text before a zero character counts.
std::string WindowsDriveOf(std::string_view windowsDirectory);
// The drive root of this machine's Windows directory, ending in a backslash; looked up once.
std::string GetWindowsDrive();

// The repository path on the given drive root. Requires: drive ends in a backslash.
std::string RepositoryPathOn(std::string_view drive);
// The repository path on this machine, for example C:\Varnolt\Common\AppRepo.info.
std::string GetRepositoryPath();

// The text with every "%WinDrive%", in any letter case, replaced by drive; nothing is normalised.
std::string ExpandWinDriveWith(std::string_view text, std::string_view drive);
// The text with every "%WinDrive%", in any letter case, replaced by GetWindowsDrive.
std::string ExpandWinDrive(std::string_view text);

}  // namespace apprepo

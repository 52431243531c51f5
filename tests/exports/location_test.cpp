/*
 * Checks how the repository's path is built: the drive is cut from the Windows directory, a fixed
 * path is added to it, and the same drive replaces the %WinDrive% placeholder in other texts. The
 * table tests pass in made-up drives, so their results do not depend on the machine; two tests
 * also compare the calls that use the real one.
 */
#include <gtest/gtest.h>

#include <string>

#include "exports/RepositoryLocation.h"

namespace apprepo {
namespace {

// The directory is a std::string and not a char pointer, since two cases hold a zero character
// inside the text and give its length explicitly.
struct DriveCase {
  std::string windowsDirectory;
  const char* drive;
  const char* why;
};

// The result ends in a backslash in each case, including those without a drive, so a path can be
// added to it directly.
TEST(RepositoryLocation, DriveComesFromTheWindowsDirectory) {
  const DriveCase cases[] = {
      {"C:\\WINDOWS", "C:\\", "a drive letter"},
      {"d:\\", "d:\\", "a root already ends in a backslash"},
      {"C:", "C:\\", "a bare drive gets its backslash"},
      {"\\\\srv\\share\\Windows", "\\\\srv\\share\\", "a share"},
      {"\\\\srv\\share", "\\\\srv\\share\\", "a share with nothing below it"},
      {"\\\\srv", "\\\\srv\\", "a server without a share"},
      {"", "\\", "an empty directory gives the current drive's root"},
      {"Windows", "\\", "a relative directory names no drive"},
      {"\\Windows", "\\", "a rooted directory names no drive"},
      {std::string("E:\\W\0F:\\", 8), "E:\\", "only the text before a zero counts"},
      {std::string("\0C:\\", 4), "\\", "a leading zero leaves nothing"},
      {"C:\\" + std::string(300, 'w'), "C:\\", "a long directory still gives its drive"},
  };
  for (const DriveCase& c : cases)
    EXPECT_EQ(WindowsDriveOf(c.windowsDirectory), c.drive) << c.why;
}

TEST(RepositoryLocation, PathIsTheFixedFileBelowTheDrive) {
  EXPECT_EQ(RepositoryPathOn("C:\\"), "C:\\Varnolt\\Common\\AppRepo.info");
  EXPECT_EQ(RepositoryPathOn("\\\\srv\\share\\"), "\\\\srv\\share\\Varnolt\\Common\\AppRepo.info");
  EXPECT_EQ(RepositoryPathOn("\\"), "\\Varnolt\\Common\\AppRepo.info");

  const std::string drive = GetWindowsDrive();
  // Must stop the test here: back() on an empty string is undefined.
  ASSERT_FALSE(drive.empty());
  EXPECT_EQ(drive.back(), '\\');
  EXPECT_EQ(GetRepositoryPath(), drive + "Varnolt\\Common\\AppRepo.info");
}

struct ExpandCase {
  const char* text;
  const char* expanded;
  const char* why;
};

// The scan runs once from the left. In "%WinDrive%WinDrive%" the first hit uses up the middle
// percent sign, so the rest, "WinDrive%", is no placeholder and stays.
TEST(RepositoryLocation, PlaceholderIsReplacedInAnyCase) {
  const ExpandCase cases[] = {
      {"%windrive%Apps\\a.exe", "C:\\Apps\\a.exe", "letter case does not matter"},
      {"%WinDrive%\\Apps", "C:\\\\Apps", "nothing is normalised"},
      {"%WINDRIVE%a;%WinDrive%b", "C:\\a;C:\\b", "every occurrence is replaced"},
      {"D:\\Apps\\a.exe", "D:\\Apps\\a.exe", "a text without it is unchanged"},
      {"", "", "an empty text stays empty"},
      {"%WinDrive", "%WinDrive", "an unfinished placeholder stays"},
      {"%%WinDrive%%", "%C:\\%", "surrounding percent signs stay"},
      {"%WinDrive%WinDrive%", "C:\\WinDrive%", "occurrences never overlap"},
  };
  for (const ExpandCase& c : cases)
    EXPECT_EQ(ExpandWinDriveWith(c.text, "C:\\"), c.expanded) << c.why << ": " << c.text;
}

// A drive that itself contains the placeholder shows that the scan resumes behind the inserted
// text.
TEST(RepositoryLocation, InsertedDriveIsNotScannedAgain) {
  EXPECT_EQ(ExpandWinDriveWith("%windrive%x", "%WinDrive%\\"), "%WinDrive%\\x");
}

TEST(RepositoryLocation, ExpandUsesThisMachinesDrive) {
  EXPECT_EQ(ExpandWinDrive("%WinDrive%Apps"), GetWindowsDrive() + "Apps");
}

}  // namespace
}  // namespace apprepo

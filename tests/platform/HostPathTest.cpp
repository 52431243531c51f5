// Where Windows paths land on the host. Where Windows paths are the host's own (Windows
// itself) the mapping is the identity and the posix cases are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>

#include "platform/Platform.h"
#include "platform/ScratchFolder.h"

namespace apprepo {
namespace {

using testing::ReadWholeFile;
using testing::ScratchFolder;

bool PathsAreMapped() { return HostPath("C:\\x") != "C:\\x"; }

// Sets an environment variable for this process; putenv keeps the text, so it lives here.
void SetVariable(const std::string& name, const std::string& value) {
  // The environment points into these strings, so they must neither move nor die. A list leaves
  // its elements in place when it grows, whereas a vector could move short texts that are stored
  // inside the string objects. Texts that a later call replaces stay here as well.
  static std::list<std::string> texts;
  texts.push_back(name + "=" + value);
  putenv(texts.back().data());
}

// Sets VNAPPREPO_PREFIX and HOME for one test and puts them back afterwards.
class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once and the test body does not run, but TearDown still does.
    if (!PathsAreMapped()) GTEST_SKIP() << "Windows paths are host paths here";
    Save("VNAPPREPO_PREFIX", savedPrefix_);
    Save("HOME", savedHome_);
    saved_ = true;
  }
  void TearDown() override {
    // After a skip nothing was saved, and going on would overwrite both variables with empty text.
    if (!saved_) return;
    SetVariable("VNAPPREPO_PREFIX", savedPrefix_);
    SetVariable("HOME", savedHome_);
  }

 private:
  static void Save(const char* name, std::string& into) {
    const char* value = std::getenv(name);
    // getenv answers null for a variable that is not set, and a std::string cannot be built from
    // null.
    into = value != nullptr ? value : "";
  }
  bool saved_ = false;
  std::string savedPrefix_, savedHome_;
};

struct MappingCase {
  const char* path;
  const char* host;
};

TEST_F(HostPathTest, DriveCLivesBelowThePrefix) {
  SetVariable("VNAPPREPO_PREFIX", "/srv/prefix");
  // A path is mapped if it starts with drive C in either case and the colon ends it or is followed
  // by a slash of either kind. "C:" then becomes the prefix plus /drive_c and backslashes become
  // slashes, so "c:/a\\b/" keeps its last slash. "C:relative" has no slash after the colon and
  // stays as it is.
  const MappingCase cases[] = {
      {"C:\\Varnolt\\Common\\AppRepo.info", "/srv/prefix/drive_c/Varnolt/Common/AppRepo.info"},
      {"c:\\a\\b", "/srv/prefix/drive_c/a/b"},
      {"C:/a/b", "/srv/prefix/drive_c/a/b"},
      {"c:/a\\b/", "/srv/prefix/drive_c/a/b/"},
      {"C:\\", "/srv/prefix/drive_c/"},
      {"C:", "/srv/prefix/drive_c"},
      {"C:\\windows", "/srv/prefix/drive_c/windows"},
      // Anything else is a host path already.
      {"D:\\a\\b", "D:\\a\\b"},
      {"C:relative", "C:relative"},
      {"/home/user/file", "/home/user/file"},
      {"relative/file", "relative/file"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"", ""},
  };
  for (const MappingCase& test : cases) EXPECT_EQ(HostPath(test.path), test.host) << test.path;
}

TEST_F(HostPathTest, APrefixWithATrailingSlashMapsTheSame) {
  SetVariable("VNAPPREPO_PREFIX", "/srv/prefix/");
  // The slash that ends the prefix must not be doubled before drive_c.
  EXPECT_EQ(HostPath("C:\\a"), "/srv/prefix/drive_c/a");
}

TEST_F(HostPathTest, WithoutAPrefixDriveCIsBelowHome) {
  // An empty prefix counts as none, so HOME decides, with .vnapprepo between it and drive_c.
  SetVariable("VNAPPREPO_PREFIX", "");
  SetVariable("HOME", "/home/someone");
  EXPECT_EQ(HostPath("C:\\Varnolt\\Common\\AppRepo.info"), "/home/someone/.vnapprepo/drive_c/Varnolt/Common/AppRepo.info");
}

// The answer keeps its Windows form; mapping it is left to HostPath.
TEST_F(HostPathTest, TheWindowsDirectoryIsOnDriveC) { EXPECT_EQ(WindowsDirectory(), "C:\\windows"); }

TEST_F(HostPathTest, EveryFileOperationTakesTheMappedPath) {
  ScratchFolder folder;
  // From here on drive C lies in the scratch folder, so real files can be made. Its drive_c does
  // not exist yet, and CreateFolders has to make that too.
  SetVariable("VNAPPREPO_PREFIX", folder.Path());
  ASSERT_TRUE(CreateFolders("C:\\Varnolt\\Common"));
  const std::string path = "C:\\Varnolt\\Common\\AppRepo.info";
  const std::string host = folder.Path() + "/drive_c/Varnolt/Common/AppRepo.info";
  {
    FileHandle file = CreateNewFile(path);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Path(), path) << "the handle keeps the caller's path";
    file.Write("register", 8);
  }
  EXPECT_TRUE(FileExists(path));
  // The host spelling starts with a slash and is not mapped again, so this looks for the file
  // where it should really lie.
  EXPECT_TRUE(FileExists(host));
  EXPECT_EQ(ReadWholeFile(host), "register");
  // The handle is a temporary that ends with this statement, so the file is no longer held when it
  // is renamed.
  EXPECT_TRUE(OpenExistingFile(path, true, FileShare::None).IsOpen());

  EXPECT_TRUE(RenameFile(path, path + ".~new", false));
  EXPECT_TRUE(FileExists(host + ".~new"));
  // Lower case and forward slashes must lead to the file that was named with backslashes before.
  EXPECT_TRUE(RenameFile("c:/Varnolt/Common/AppRepo.info.~new", path, true));
  EXPECT_TRUE(DeleteFileAt(path));
  EXPECT_FALSE(FileExists(host));
}

}  // namespace
}  // namespace apprepo

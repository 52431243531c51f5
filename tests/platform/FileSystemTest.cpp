// Deleting, renaming, testing for and making files and folders.
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/ScratchFolder.h"

namespace apprepo {
namespace {

using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

TEST(FileSystemTest, FileExistsTellsFilesFromFoldersAndMissingPaths) {
  ScratchFolder folder;
  ASSERT_TRUE(WriteWholeFile(folder.File("a.bin"), "a"));
  EXPECT_TRUE(FileExists(folder.File("a.bin")));
  EXPECT_FALSE(FileExists(folder.File("b.bin")));
  EXPECT_FALSE(FileExists(folder.Path())) << "a folder is not a file";
}

TEST(FileSystemTest, DeletingRemovesAFileOnce) {
  ScratchFolder folder;
  const std::string path = folder.File("gone.bin");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  EXPECT_TRUE(DeleteFileAt(path));
  EXPECT_FALSE(FileExists(path));
  // The second delete fails because the name is gone, and the error text is read right after it,
  // before another operation runs.
  EXPECT_FALSE(DeleteFileAt(path));
  EXPECT_FALSE(LastErrorText().empty());
  EXPECT_FALSE(DeleteFileAt(folder.Path())) << "a folder is not deleted as a file";
}

TEST(FileSystemTest, RenamingMovesTheContent) {
  ScratchFolder folder;
  const std::string from = folder.File("from.bin"), to = folder.File("to.bin");
  ASSERT_TRUE(WriteWholeFile(from, "moved"));
  EXPECT_TRUE(RenameFile(from, to, false));
  EXPECT_FALSE(FileExists(from));
  EXPECT_EQ(ReadWholeFile(to), "moved");
  // Here the existing target alone would be reason enough to refuse. The next call allows
  // replacing, so its failure can only come from the missing source.
  EXPECT_FALSE(RenameFile(from, to, false)) << "the source is gone";
  EXPECT_FALSE(RenameFile(from, to, true)) << "the source is gone";
}

TEST(FileSystemTest, RenamingReplacesATargetOnlyWhenAsked) {
  ScratchFolder folder;
  const std::string from = folder.File("new.bin"), to = folder.File("old.bin");
  ASSERT_TRUE(WriteWholeFile(from, "new"));
  ASSERT_TRUE(WriteWholeFile(to, "old"));
  // A plain POSIX rename replaces an existing target silently, so the refusal has to come from
  // RenameFile itself. It must leave both files as they were.
  EXPECT_FALSE(RenameFile(from, to, false));
  EXPECT_EQ(ReadWholeFile(from), "new");
  EXPECT_EQ(ReadWholeFile(to), "old");

  EXPECT_TRUE(RenameFile(from, to, true));
  EXPECT_FALSE(FileExists(from));
  EXPECT_EQ(ReadWholeFile(to), "new");
}

TEST(FileSystemTest, AHeldFileIsReplacedWhileBothStayHeld) {
  ScratchFolder folder;
  const std::string from = folder.File("new.bin"), to = folder.File("open.bin");
  ASSERT_TRUE(WriteWholeFile(from, "new"));
  ASSERT_TRUE(WriteWholeFile(to, "old"));
  // Both files are opened for exclusive use and stay open across the replacement, which works on
  // the paths while these handles live.
  FileHandle oldHolder = OpenExistingFile(to, true, FileShare::None);
  FileHandle newHolder = OpenExistingFile(from, true, FileShare::None);
  ASSERT_TRUE(oldHolder.IsOpen() && newHolder.IsOpen());
  EXPECT_TRUE(ReplaceHeldFile(from, to));
  // Nobody else gets in while the two are held.
  EXPECT_FALSE(OpenExistingFile(to, false, FileShare::ReadWrite).IsOpen());
  oldHolder.Close();
  newHolder.Close();
  // The content can be read by path only now, as the two exclusive holds are released. After that
  // neither the source name nor a file with kReplacedSuffix may be left.
  EXPECT_EQ(ReadWholeFile(to), "new");
  EXPECT_FALSE(FileExists(from));
  EXPECT_FALSE(FileExists(to + kReplacedSuffix));
}

TEST(FileSystemTest, CreateFoldersMakesEveryMissingParent) {
  ScratchFolder folder;
  // Only the scratch folder exists so far, so three levels have to be made in one call.
  const std::string deep = folder.Path() + "/one/two/three";
  EXPECT_TRUE(CreateFolders(deep));
  // Writing a file inside shows that the deepest folder is really there, beyond the answer of
  // CreateFolders.
  EXPECT_TRUE(WriteWholeFile(deep + "/file.bin", "x"));
  EXPECT_TRUE(CreateFolders(deep)) << "an existing folder is fine";
  // A slash at the end must not count as one more folder without a name.
  EXPECT_TRUE(CreateFolders(folder.Path() + "/one/two/"));
}

TEST(FileSystemTest, CreateFoldersFailsWhereAFileIsInTheWay) {
  ScratchFolder folder;
  ASSERT_TRUE(WriteWholeFile(folder.File("blocker"), "x"));
  // An existing name is enough only if it is a folder: a file fails both as the last part of the
  // path and as a parent. An empty path is a failure too, not a request with nothing to do.
  EXPECT_FALSE(CreateFolders(folder.File("blocker")));
  EXPECT_FALSE(CreateFolders(folder.File("blocker") + "/below"));
  EXPECT_FALSE(CreateFolders(""));
}

TEST(FileSystemTest, TheWindowsDirectoryIsOnADrive) {
  const std::string directory = WindowsDirectory();
  // The length is asserted first, which ends the test on a shorter text: substr throws when its
  // start lies past the end. For "C:\\windows" the two characters from index 1 are the colon and
  // the backslash; the drive letter itself is left open.
  ASSERT_GE(directory.size(), 3u) << directory;
  EXPECT_EQ(directory.substr(1, 2), ":\\") << directory;
}

}  // namespace
}  // namespace apprepo

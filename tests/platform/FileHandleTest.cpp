// Reading, writing, seeking, sizing and truncating through FileHandle.
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/ScratchFolder.h"

namespace apprepo {
namespace {

using testing::ReadWholeFile;
using testing::ScratchFolder;
using testing::WriteWholeFile;

TEST(FileHandleTest, WritesSeeksReadsAndTruncates) {
  ScratchFolder folder;
  const std::string path = folder.File("data.bin");
  FileHandle file = CreateNewFile(path);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Path(), path);
  EXPECT_EQ(file.Size(), 0);

  file.Write("hello world", 11);
  EXPECT_EQ(file.Size(), 11);
  EXPECT_EQ(file.Seek(0, kSeekCurrent), 11);
  EXPECT_EQ(file.Seek(6, kSeekBegin), 6);
  char buffer[16] = {};
  // The position is 6 in a file of 11 bytes, so a request for 16 gets the 5 that are left. A read
  // at the end then answers 0, which a caller can tell from the -1 of a closed handle.
  EXPECT_EQ(file.Read(buffer, 16), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.Read(buffer, 16), 0) << "at the end";

  // Seek answers the new position counted from the start: 11 - 5 = 6, then 6 - 1 = 5.
  EXPECT_EQ(file.Seek(-5, kSeekEnd), 6);
  EXPECT_EQ(file.Seek(-1, kSeekCurrent), 5);
  // Truncate takes no length but cuts at the current position, so the seek to 5 decides that
  // "hello" stays. The position is still 5 afterwards, which puts the "!" right behind it.
  file.Truncate();
  EXPECT_EQ(file.Size(), 5);
  file.Write("!", 1);
  file.FlushToDisk();
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadWholeFile(path), "hello!");
}

TEST(FileHandleTest, SeekingPastTheEndAndWritingExtendsTheFile) {
  ScratchFolder folder;
  FileHandle file = CreateNewFile(folder.File("sparse.bin"));
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Seek(100, kSeekBegin), 100);
  EXPECT_EQ(file.Size(), 0) << "seeking alone does not grow the file";
  file.Write("x", 1);
  // The one byte lands at offset 100, so the size is 100 + 1.
  EXPECT_EQ(file.Size(), 101);
  EXPECT_EQ(file.Seek(-1, kSeekBegin), -1) << "before the start";
}

TEST(FileHandleTest, ALargeWriteArrivesWhole) {
  ScratchFolder folder;
  const std::string path = folder.File("large.bin");
  // 5242887 bytes: the odd 7 at the end leave a short last piece if the write is split into blocks
  // of a power of two.
  std::string bytes(5 * 1024 * 1024 + 7, '\0');
  // 31 is odd, so the low byte takes all 256 values before it repeats (0, 31, 62 and so on). A
  // piece that is lost or lands a few bytes off therefore changes the comparison.
  for (size_t position = 0; position < bytes.size(); ++position) bytes[position] = static_cast<char>(position * 31);
  ASSERT_TRUE(WriteWholeFile(path, bytes));
  EXPECT_EQ(ReadWholeFile(path), bytes);
}

TEST(FileHandleTest, CreatingReplacesTheContentOfAnExistingFile) {
  ScratchFolder folder;
  const std::string path = folder.File("again.bin");
  ASSERT_TRUE(WriteWholeFile(path, "old content"));
  FileHandle file = CreateNewFile(path);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 0);
}

TEST(FileHandleTest, AClosedHandleAnswersWithFailures) {
  FileHandle file;
  EXPECT_FALSE(file.IsOpen());
  char byte = 0;
  // Calls that return a number report the closed handle as -1; those that return nothing have to
  // throw.
  EXPECT_EQ(file.Read(&byte, 1), -1);
  EXPECT_EQ(file.Seek(0, kSeekBegin), -1);
  EXPECT_EQ(file.Size(), -1);
  EXPECT_THROW(file.Write("x", 1), EOSError);
  EXPECT_THROW(file.Truncate(), EOSError);
  EXPECT_THROW(file.FlushToDisk(), EOSError);
  file.Close();  // closing twice is harmless
}

TEST(FileHandleTest, AFailedWriteNamesTheOperationTheFileAndTheReason) {
  ScratchFolder folder;
  const std::string path = folder.File("readonly.bin");
  ASSERT_TRUE(WriteWholeFile(path, "abc"));
  FileHandle file = OpenExistingFile(path, false, FileShare::ReadWrite);
  ASSERT_TRUE(file.IsOpen());
  try {
    file.Write("x", 1);
    // Reached only if Write did not throw; without it such a write would pass the test unnoticed.
    FAIL() << "a file opened for reading took a write";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.Operation(), "WriteFile");
    EXPECT_EQ(error.File(), path);
    EXPECT_FALSE(error.Reason().empty());
    const std::string message = error.what();
    EXPECT_NE(message.find("WriteFile"), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;
    // The three searches fix which parts the message contains, but leave their order and the words
    // between them open.
    EXPECT_NE(message.find(error.Reason()), std::string::npos) << message;
  }
  EXPECT_EQ(ReadWholeFile(path), "abc");
}

TEST(FileHandleTest, MovingHandsOverTheOpenFile) {
  ScratchFolder folder;
  const std::string path = folder.File("moved.bin");
  FileHandle first = CreateNewFile(path);
  ASSERT_TRUE(first.IsOpen());
  FileHandle second(std::move(first));
  // The source has to give up the file, or both handles would close it.
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(second.Path(), path);
  second.Write("ab", 2);

  FileHandle third;
  third = std::move(second);
  EXPECT_FALSE(second.IsOpen());
  // The position moves along with the file, so "c" lands behind "ab".
  third.Write("c", 1);
  third = FileHandle();  // closes the file
  EXPECT_FALSE(third.IsOpen());
  EXPECT_EQ(ReadWholeFile(path), "abc");
}

TEST(ErrorsTest, CheckRaisesAnAssertionFailureWithTheMessage) {
  EXPECT_NO_THROW(Check(true, "fine"));
  try {
    Check(false, "broken invariant");
    FAIL();
  } catch (const EAssertionFailed& error) {
    // The text must be the message exactly, with nothing added, unlike that of EOSError.
    EXPECT_STREQ(error.what(), "broken invariant");
  }
}

TEST(ErrorsTest, EveryLibraryErrorIsAnException) {
  // EXPECT_THROW also accepts derived types, so this holds as long as a handler for Exception
  // catches both kinds.
  EXPECT_THROW(throw EOSError("ReadFile", "a.bin", "broken"), Exception);
  EXPECT_THROW(Check(false, "x"), Exception);
}

}  // namespace
}  // namespace apprepo

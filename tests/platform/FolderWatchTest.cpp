// The folder watch the change notification stands on: a write in the folder wakes it, a read or
// nothing lets its time pass, and a folder that is not there gives no watch.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/ChangeNotice.h"
#include "platform/ScratchFolder.h"

namespace apprepo::testing {
namespace {

TEST(FolderWatchTest, WakesOnAWriteAndOnlyThen) {
  ScratchFolder folder;
  ASSERT_TRUE(WriteWholeFile(folder.File("file"), "one"));
  FolderWatch watch(folder.Path());
  ASSERT_TRUE(watch.IsOpen());
  EXPECT_EQ(watch.Wait(30), FolderWatch::Wake::Timeout);
  // Reading the file is no change.
  EXPECT_EQ(ReadWholeFile(folder.File("file")), "one");
  EXPECT_EQ(watch.Wait(30), FolderWatch::Wake::Timeout);

  std::thread writer([&folder] {
    SleepMilliseconds(50);
    int64_t size = 0;
    FileHandle log = OpenForAppend(folder.File("file"), FileHandle(), size);
    EXPECT_EQ(size, 3);
    log.Write("two", 3);
  });
  EXPECT_EQ(watch.Wait(FolderWatch::kForever), FolderWatch::Wake::Changed);
  writer.join();
  EXPECT_EQ(ReadWholeFile(folder.File("file")), "onetwo");
  // A burst of events is one wake; then quiet again.
  SleepMilliseconds(20);
  watch.Wait(0);
  EXPECT_EQ(watch.Wait(30), FolderWatch::Wake::Timeout);
}

TEST(FolderWatchTest, NoWatchOfAFolderThatIsNotThere) {
  ScratchFolder folder;
  FolderWatch watch(folder.File("missing"));
  EXPECT_FALSE(watch.IsOpen());
  EXPECT_EQ(watch.Wait(0), FolderWatch::Wake::Failed);
}

}  // namespace
}  // namespace apprepo::testing

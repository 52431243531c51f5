// A flush whose new end reached the table file whole but failed before its push (the commit
// point) was rolled forward instead of back: its caller heard of a failure, yet the change was
// kept. And a flush whose journal could not be invalidated after the push failed, though its
// change was on the disk.
#include <gtest/gtest.h>

#include "bigtable/Journal.h"
#include "bigtable/TableTestUtil.h"

namespace apprepo::testing {
namespace {

using FailedFlushKeptItsWholeNewEnd = TableTest;

TEST_F(FailedFlushKeptItsWholeNewEnd, AFlushFailingBeforeItsCommitPointLeavesTheOldTable) {
  const struct {
    const char* what;
    faults::FileOp op;
  } cases[] = {{"truncate", faults::FileOp::Truncate}, {"push", faults::FileOp::Push}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathOf(std::string(c.what) + ".bt");
    {
      auto table = OpenTable(path);
      table->AddData("old");
      table->FlushToFile(true, false);
    }
    const Bytes before = ReadBytes(path);
    {
      auto table = OpenTable(path);
      table->AddData("new");
      // Only the flush's own operation fails; the rollback after it works.
      int seen = 0;
      SetFailingFileOps([&](faults::FileOp op, const std::string& file) {
        return op == c.op && file == path && ++seen == 1;
      });
      EXPECT_THROW(table->FlushToFile(true, false), EOSError);
      SetFailingFileOps(nullptr);
    }
    EXPECT_EQ(ReadBytes(path), before);
    auto reopened = OpenTable(path);
    EXPECT_EQ(reopened->RecordCount(), 1);
  }
}

TEST_F(FailedFlushKeptItsWholeNewEnd, ALostJournalInvalidationAfterThePushFailsNothing) {
  const std::string path = PathOf("t.bt");
  {
    auto table = OpenTable(path);
    table->AddData("old");
    table->FlushToFile(true, false);
  }
  {
    auto table = OpenTable(path);
    table->AddData("new");
    int journalWrites = 0;
    // The first write saves the old end, the second invalidates it.
    SetFailingFileOps([&](faults::FileOp op, const std::string& file) {
      return op == faults::FileOp::Write && file == JournalPathOf(path) && ++journalWrites == 2;
    });
    EXPECT_NO_THROW(table->FlushToFile(true, false));
    SetFailingFileOps(nullptr);
    EXPECT_EQ(journalWrites, 2);
    EXPECT_EQ(table->RecordCount(), 2);
  }
  auto reopened = OpenTable(path);
  EXPECT_EQ(reopened->RecordCount(), 2);
}

}  // namespace
}  // namespace apprepo::testing

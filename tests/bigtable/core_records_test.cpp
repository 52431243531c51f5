// Record IDs, reading, replacement, deletion and IDAt, in memory and across a flush.
#include <climits>

#include "TableTestUtil.h"

namespace apprepo::testing {
namespace {

// Checks how a table keeps its records: the IDs it hands out, the positions of its entries,
// replacement copies and removed entries. Whether a record is pending or stored decides much of
// the outcome: a pending one is changed in place, while a stored one gets a copy under a new ID
// that stands behind the old one. FlushToFile moves records from the first state to the second, so
// its place within a test matters. The later tests cover tables that are closed, erased or
// abandoned.
class CoreRecords : public TableTest {};

TEST_F(CoreRecords, NewTableHandsOutAscendingIDs) {
  auto table = OpenTable(PathOf("t.bt"));
  ASSERT_TRUE(table->IsOpen());
  int32_t position = -1;
  EXPECT_EQ(table->AddData("a", 0, &position), 1);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(table->AddData("bb", 0, &position), 2);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(table->AddData("ccc"), 3);
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Read(*table, 2), "bb");
  // The sum of the data lengths alone: 1 + 2 + 3.
  EXPECT_EQ(table->GetPendingBytes(), 6);
  EXPECT_TRUE(table->IsDirty());
}

TEST_F(CoreRecords, EmptyPendingRecordGivesNoPointer) {
  auto table = OpenTable(PathOf("t.bt"));
  const int32_t id = table->AddData("");
  ASSERT_GT(id, 0);
  std::string scratch;
  // Starts at 7 so that the 0 below must have been written by the call.
  int32_t length = 7;
  // Null with length 0 is also the answer for an ID that does not exist, so the pointer alone
  // cannot tell an empty record from a missing one.
  EXPECT_EQ(table->ReadData(id, scratch, &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(table->RecordCount(), 1);
}

TEST_F(CoreRecords, ReplacementMapFollowsTheDesignExample) {
  auto table = OpenTable(PathOf("t.bt"));
  for (const char* data : {"one", "two", "three"}) table->AddData(data);
  // Pending: replaced in place, no map entry.
  EXPECT_EQ(table->ReplaceData(2, "TWO"), 2);
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_EQ(table->GetReplacedCount(), 0);

  table->FlushToFile(false, false);
  TReplacePositions positions;
  // IDs 1 to 3 stand at positions 0 to 2. The copy takes the next ID, 4, and is appended at
  // position 3, while callers go on using ID 2.
  EXPECT_EQ(table->ReplaceData(2, "second", &positions), 4);
  EXPECT_EQ(positions.OldPosition, 1);
  EXPECT_EQ(positions.NewPosition, 3);
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 3}));
  // By position, record 2 comes last, because it counts where its current copy stands.
  EXPECT_EQ(IDs(*table, OrderByPosition), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(Read(*table, 2), "second");

  table->FlushToFile(false, false);
  // Copy 4 is stored by now, so it cannot be changed in place either: copy 5 takes over for record
  // 2, and 4 joins the removed IDs.
  EXPECT_EQ(table->ReplaceData(2, "again"), 5);
  EXPECT_EQ(Counted(table->GetRemovedIDs(), table->GetRemovedCount()), (std::vector<int32_t>{4}));
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_EQ(Read(*table, 2), "again");

  // The current copy is no record of its own.
  EXPECT_FALSE(table->Delete(5));
  EXPECT_EQ(table->ReplaceData(5, "x"), 0);
  EXPECT_EQ(table->RecordCount(), 3);

  // Deleting a replaced record removes both its first entry and its current copy: 2 and 5 join 4,
  // and the list stays sorted.
  EXPECT_TRUE(table->Delete(2));
  EXPECT_EQ(Counted(table->GetRemovedIDs(), table->GetRemovedCount()), (std::vector<int32_t>{2, 4, 5}));
  EXPECT_EQ(table->GetReplacedCount(), 0);
  EXPECT_EQ(table->RecordCount(), 2);
  EXPECT_FALSE(table->Delete(2));
  EXPECT_EQ(Read(*table, 2), "<none>");
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 3}));
}

TEST_F(CoreRecords, MissesAreAnswers) {
  auto table = OpenTable(PathOf("t.bt"));
  table->AddData("a");
  // Besides the extremes, 2 is the first ID not yet handed out.
  for (const int32_t id : {0, -1, 2, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(table->Delete(id));
    EXPECT_EQ(Read(*table, id), "<none>");
    EXPECT_EQ(table->ReplaceData(id, "x"), 0);
    EXPECT_EQ(table->PositionOf(id, true), -1);
  }
  std::string scratch;
  // With one record, position 1 is the first past the end.
  for (const int32_t position : {-1, 1, INT_MAX}) {
    EXPECT_EQ(table->ReadDataAt(position, scratch), nullptr);
    EXPECT_EQ(table->IDAtPosition(position, true), 0);
  }
}

TEST_F(CoreRecords, IDAtSkipsDeletedAndCountsReplacedAtTheirFirstEntry) {
  auto table = OpenTable(PathOf("t.bt"));
  for (int i = 1; i <= 5; ++i) table->AddData(Numbered("r", i));
  table->FlushToFile(false, false);
  EXPECT_EQ(table->IDAt(1), 2);
  // The index counts live records only, so once 2 is gone, index 1 moves on to 3.
  table->Delete(2);
  EXPECT_EQ(table->IDAt(1), 3);
  EXPECT_EQ(table->IDAt(table->RecordCount()), 0);
  EXPECT_EQ(table->IDAt(-1), 0);
  EXPECT_EQ(table->ReplaceData(1, "new one"), 6);
  // Live records in ID order: 1 3 4 5.
  const std::vector<int32_t> expected{1, 3, 4, 5};
  // Record 1 keeps index 0 although its data now stands at position 5, behind all the others.
  for (int32_t index = 0; index < 4; ++index) EXPECT_EQ(table->IDAt(index), expected[index]);
  EXPECT_EQ(table->IDAt(4), 0);
  // With true, the copy's entry gives the ID of the record it stands for; with false, the entry's
  // own ID, 6.
  EXPECT_EQ(table->IDAtPosition(5, true), 1);
  EXPECT_EQ(table->IDAtPosition(5, false), 6);
  EXPECT_EQ(table->IDAtPosition(1, false), 2);  // removed entries are not screened
}

TEST_F(CoreRecords, ForcedIDsMustLieAboveLastID) {
  auto table = OpenTable(PathOf("t.bt"));
  table->AddData("a");
  table->AddData("b");
  // Equal to the last ID is already too low; a refused add returns 0 and uses up no ID.
  EXPECT_EQ(table->AddData("c", 2), 0);
  EXPECT_EQ(table->AddData("c", -5), 0);
  // A forced ID may leave a gap; counting goes on from it, so the next is 11 and 3 to 9 stay
  // unused.
  EXPECT_EQ(table->AddData("c", 10), 10);
  EXPECT_EQ(table->GetLastID(), 10);
  EXPECT_EQ(table->AddData("d"), 11);
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 10, 11}));
}

TEST_F(CoreRecords, ExhaustedCounterHandsOutNothing) {
  auto table = OpenTable(PathOf("t.bt"));
  EXPECT_EQ(table->AddData("a", INT_MAX - 1), INT_MAX - 1);
  EXPECT_EQ(table->AddData("b"), INT_MAX);
  // No ID is left above INT_MAX, so the add is refused instead of wrapping round to a negative
  // one.
  EXPECT_EQ(table->AddData("c"), 0);
  EXPECT_EQ(table->GetLastID(), INT_MAX);
  // A pending record is replaced in place without a new ID; a stored one needs one.
  EXPECT_EQ(table->ReplaceData(INT_MAX, "B"), INT_MAX);
  table->FlushToFile(false, false);
  EXPECT_EQ(table->ReplaceData(INT_MAX, "BB"), 0);
  // The refused replacement leaves the stored data and the count as they were.
  EXPECT_EQ(Read(*table, INT_MAX), "B");
  EXPECT_EQ(table->RecordCount(), 2);
}

TEST_F(CoreRecords, AutomaticFlushAbovePendingLimit) {
  struct Seam : TBigTable {
    using TBigTable::SetThresholdsForTesting;
  };
  // The limit belongs to the class, not to one table, so it is set before the table opens and put
  // back as soon as the adds are done.
  Seam::SetThresholdsForTesting(0, 100);
  auto table = OpenTable(PathOf("t.bt"));
  table->AddData(std::string(60, 'a'));
  EXPECT_EQ(table->GetStoredCount(), 0);
  int32_t position = -1;
  // 60 + 41 = 101 bytes exceed the limit of 100, so this add writes both records out. The ID and
  // position it reports must still hold afterwards.
  const int32_t id = table->AddData(std::string(41, 'b'), 0, &position);
  Seam::SetThresholdsForTesting(0, 0);
  EXPECT_EQ(table->GetStoredCount(), 2);
  EXPECT_EQ(table->GetPendingCount(), 0);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(Read(*table, id), std::string(41, 'b'));
  EXPECT_FALSE(table->IsDirty());
}

TEST_F(CoreRecords, ClosedTableAnswersNothing) {
  const std::string path = PathOf("closed.bt");
  WriteBytes(path, Hex("00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 12 00 00 00 01 00 A5 A5"));
  // Create still returns an object for a file it does not accept; IsOpen has to be asked.
  auto table = OpenTable(path);
  EXPECT_FALSE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->AddData("a"), 0);
  EXPECT_FALSE(table->Delete(1));
  EXPECT_EQ(table->ReplaceData(1, "a"), 0);
  EXPECT_EQ(table->DiskSize(), 0);
  EXPECT_EQ(table->IDAt(0), 0);
  EXPECT_EQ(IDs(*table, OrderByID), std::vector<int32_t>{});
  // Filled beforehand to show that the call empties the array, not just returns 0.
  TIntegerDynArray positions{1, 2, 3};
  EXPECT_EQ(table->ListPositions(positions), 0);
  EXPECT_TRUE(positions.empty());
  table->FlushToFile(true, false);
  table->Rewrite(0, [](TBigTable&, void*, int32_t, int32_t, const uint8_t*, int32_t) { return true; });
  EXPECT_FALSE(Exists(path + ".~new"));
  // Only EraseAll still acts.
  table->EraseAll();
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->AddData("a"), 1);
}

TEST_F(CoreRecords, EraseAllStartsAnEmptyTable) {
  const std::string path = PathOf("t.bt");
  auto table = OpenTable(path);
  table->AddData("a");
  table->AddData("b");
  table->FlushToFile(false, false);
  table->EraseAll();
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->DiskSize(), 0);
  // Erasing also resets the ID counter: the next ID is 1, not 3.
  EXPECT_EQ(table->AddData("c"), 1);
}

TEST_F(CoreRecords, EraseAllThatCannotDeleteTheFileSaysSo) {
  const std::string path = PathOf("t.bt");
  auto table = OpenTable(path);
  table->AddData("a");
  table->FlushToFile(false, false);
  // Only deletions fail; every other file operation goes through.
  SetFailingFileOps([](faults::FileOp op, const std::string&) { return op == faults::FileOp::Delete; });
  EXPECT_THROW(table->EraseAll(), EOSError);
  SetFailingFileOps(nullptr);
  // The table holds the file as it was.
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(Read(*table, 1), "a");
}

TEST_F(CoreRecords, AbandonClosesWithoutWritingWhatIsPending) {
  const std::string path = PathOf("t.bt");
  // The temporary table is destroyed at the end of this statement, which writes its pending record
  // to the file.
  OpenTable(path)->AddData("a");
  // Read while no table holds the file: Windows lets nobody else read it meanwhile.
  const Bytes before = ReadBytes(path);
  auto table = OpenTable(path);
  table->AddData("b");
  table->Delete(1);
  table->Abandon();
  EXPECT_FALSE(table->IsOpen());
  // The destructor normally writes what is pending; after Abandon it must not. Destroying the
  // table here also lets the file be read below.
  table.reset();
  EXPECT_EQ(ReadBytes(path), before);
  auto reopened = OpenTable(path);
  // The deletion of record 1 was dropped along with the added record.
  EXPECT_EQ(IDs(*reopened, OrderByID), std::vector<int32_t>{1});
}

}  // namespace
}  // namespace apprepo::testing

// Index positions against the big table's positions: flushes that drop deleted pending entries,
// automatic flushes, failed flushes, and indexes that a file holds out of step.
#include "record_test_util.h"

#include <algorithm>

namespace apprepo::testing {
namespace {

using RecordPositionsTest = RecordTest;

// Every live record is found by its PID, and only it.
void ExpectEveryPidFound(TBigTableRecord& table, const std::vector<std::pair<int32_t, std::string>>& live) {
  TIntegerDynArray ids;
  const int32_t count = table.ListIDs(ids, OrderByID);
  ASSERT_EQ(count, static_cast<int32_t>(live.size()));
  EXPECT_EQ(RecordTest::IndexOf(table, "PID").size(), live.size());
  for (const auto& [id, pid] : live) {
    EXPECT_EQ(RecordTest::Find(table, "PID", pid), (std::vector<int32_t>{id})) << pid;
  }
}

TEST_F(RecordPositionsTest, FlushThatDropsDeletedPendingRecordsMovesTheIndexesAlong) {
  const std::string path = PathOf("t.info");
  auto table = OpenRecords(path);
  DefineRepoFields(*table);
  Add(*table, {"s1"});
  Add(*table, {"s2"});
  table->FlushToFile(false, false);
  Add(*table, {"c"});  // position 2, deleted below
  Add(*table, {"b"});  // position 3 -> 2
  Add(*table, {"a"});  // position 4, deleted below
  Add(*table, {"d"});  // position 5 -> 3
  ASSERT_TRUE(table->Delete(3));
  ASSERT_TRUE(table->Delete(5));
  table->FlushToFile(false, false);
  EXPECT_EQ(table->GetStoredCount(), 4);
  const std::vector<std::pair<int32_t, std::string>> live = {{1, "s1"}, {2, "s2"}, {4, "b"}, {6, "d"}};
  ExpectEveryPidFound(*table, live);
  EXPECT_EQ(Find(*table, "PID", "a"), (std::vector<int32_t>{-1}));
  // Adding behind the moved entries must not collide with a stale position.
  EXPECT_EQ(Add(*table, {"e"}), 7);
  ExpectEveryPidFound(*table, {{1, "s1"}, {2, "s2"}, {4, "b"}, {6, "d"}, {7, "e"}});
  table.reset();

  auto reopened = OpenRecords(path);
  EXPECT_FALSE(reopened->IsDirty());
  ExpectEveryPidFound(*reopened, {{1, "s1"}, {2, "s2"}, {4, "b"}, {6, "d"}, {7, "e"}});
}

TEST_F(RecordPositionsTest, FailedFlushPutsTheIndexesBack) {
  const std::string path = PathOf("t.info");
  auto table = OpenRecords(path);
  DefineRepoFields(*table);
  Add(*table, {"x"});
  Add(*table, {"y"});
  Add(*table, {"z"});
  ASSERT_TRUE(table->Delete(1));
  SetFailingFileOps([](faults::FileOp op, const std::string&) { return op == faults::FileOp::Truncate; });
  EXPECT_THROW(table->FlushToFile(false, false), EOSError);
  SetFailingFileOps(nullptr);
  EXPECT_EQ(IndexOf(*table, "PID").size(), 2u);
  ExpectEveryPidFound(*table, {{2, "y"}, {3, "z"}});
  table->FlushToFile(false, false);
  ExpectEveryPidFound(*table, {{2, "y"}, {3, "z"}});
  table.reset();
  ExpectEveryPidFound(*OpenRecords(path), {{2, "y"}, {3, "z"}});
}

TEST_F(RecordPositionsTest, AutomaticFlushInsideAddStoresTheNewRecordsIndexEntry) {
  const std::string path = PathOf("t.info");
  {
    auto table = OpenRecords(path);
    DefineRepoFields(*table);
    // Records of 13, 11 and 11 bytes: the third add passes 30 pending bytes and flushes, dropping
    // the deleted first one and moving the second one down.
    ThresholdSeam::SetThresholdsForTesting(0, 30);
    Add(*table, {"gone"});
    ASSERT_TRUE(table->Delete(1));
    Add(*table, {"k1"});
    Add(*table, {"k2"});
    ThresholdSeam::SetThresholdsForTesting(0, 0);
    EXPECT_EQ(table->GetPendingCount(), 0);
    EXPECT_EQ(table->GetStoredCount(), 2);
    ExpectEveryPidFound(*table, {{2, "k1"}, {3, "k2"}});
  }
  auto reopened = OpenRecords(path);
  EXPECT_FALSE(reopened->IsDirty());  // the file's index already held every record
  ExpectEveryPidFound(*reopened, {{2, "k1"}, {3, "k2"}});
}

TEST_F(RecordPositionsTest, IndexWithFewerPositionsThanRecordsIsRebuiltOnOpenAndStored) {
  const std::string path = PathOf("t.info");
  {
    auto table = OpenRecords(path);
    DefineRepoFields(*table);
    Add(*table, {"c"});
    Add(*table, {"a"});
    Add(*table, {"b"});
    Field(*table, "PID")->OrderedCount = 1;  // the file will hold an index of one position
  }
  {
    auto table = OpenRecords(path);
    EXPECT_TRUE(table->IsDirty());
    EXPECT_EQ(IndexOf(*table, "PID"), (std::vector<int32_t>{1, 2, 0}));
    ExpectEveryPidFound(*table, {{1, "c"}, {2, "a"}, {3, "b"}});
  }
  auto table = OpenRecords(path);
  EXPECT_FALSE(table->IsDirty());
  EXPECT_EQ(IndexOf(*table, "PID"), (std::vector<int32_t>{1, 2, 0}));
}

TEST_F(RecordPositionsTest, RebuildOnOpenSkipsReplacedAndRemovedEntries) {
  const std::string path = PathOf("t.info");
  {
    auto table = OpenRecords(path);
    DefineRepoFields(*table);
    Add(*table, {"a"});
    Add(*table, {"b"});
    Add(*table, {"c"});
    table->FlushToFile(false, false);
    TTableData record = table->ReadRecord(1);
    record.SetFieldRaw(Field(*table, "PID"), Field(*table, "PID")->EncodeText("z"));
    ASSERT_TRUE(table->UpdateRecord(record));
    ASSERT_TRUE(table->Delete(2));
    table->FlushToFile(false, false);
    Field(*table, "PID")->OrderedCount = 0;
    Add(*table, {"d"});  // makes the table dirty; its entry is the index's only one
  }
  auto table = OpenRecords(path);
  EXPECT_TRUE(table->IsDirty());
  ExpectEveryPidFound(*table, {{1, "z"}, {3, "c"}, {5, "d"}});
}

// The PID values of the index in slot order.
std::vector<std::string> IndexValues(TBigTableRecord& table) {
  std::vector<std::string> values;
  const TTableFieldProperties* pid = RecordTest::Field(table, "PID");
  for (int32_t slot = 0; slot < pid->OrderedCount; ++slot) {
    TIntegerDynArray ids;
    std::string scratch;
    uint32_t length = 0;
    const uint8_t* data = table.Schema().RecordGetter(pid->OrderedIndex[slot], scratch, length);
    values.push_back(pid->DecodeAsText(data));
  }
  return values;
}

TEST_F(RecordPositionsTest, EntriesAppendedToASortedIndexAreMergedIntoIt) {
  const std::string path = PathOf("t.info");
  auto table = OpenRecords(path);
  DefineRepoFields(*table);
  for (const char* pid : {"h", "d", "b", "j", "d", "f"}) Add(*table, {pid});
  table->FlushToFile(false, false);
  ASSERT_FALSE(Field(*table, "PID")->NeedsSort);
  // Before, between, equal to and after the sorted values; the first round is merged by a search,
  // the second by the flush.
  for (const auto& round : {std::vector<std::string>{"k", "d", "a", "e", "c", "d"}, std::vector<std::string>{"a", "i", "z", "b"}}) {
    for (const std::string& pid : round) Add(*table, {pid});
    EXPECT_TRUE(Field(*table, "PID")->NeedsSort);
    if (round.size() == 6) {
      EXPECT_EQ(Find(*table, "PID", "d"), (std::vector<int32_t>{2, 5, 8, 12}));
    } else {
      table->FlushToFile(false, false);
    }
    EXPECT_FALSE(Field(*table, "PID")->NeedsSort);
    const std::vector<std::string> values = IndexValues(*table);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << ::testing::PrintToString(values);
  }
  EXPECT_EQ(IndexValues(*table), (std::vector<std::string>{"a", "a", "b", "b", "c", "d", "d", "d", "d", "e", "f", "h", "i", "j", "k", "z"}));
  EXPECT_EQ(Find(*table, "PID", "a"), (std::vector<int32_t>{9, 13}));
  EXPECT_EQ(Find(*table, "PID", "z"), (std::vector<int32_t>{15}));
  // A delete among unsorted entries falls back to sorting the whole index.
  Add(*table, {"c"});
  ASSERT_TRUE(table->Delete(1));
  EXPECT_EQ(Find(*table, "PID", "c"), (std::vector<int32_t>{11, 17}));
  EXPECT_EQ(Find(*table, "PID", "h"), (std::vector<int32_t>{-1}));
  const std::vector<std::string> values = IndexValues(*table);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

}  // namespace
}  // namespace apprepo::testing

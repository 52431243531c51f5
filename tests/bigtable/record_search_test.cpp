// Search by field value: through the ordered index, by a walk, merging into a given array.
#include "record_test_util.h"

namespace apprepo::testing {
namespace {

// Each test gets its own table of seven records that are still pending when the test body starts,
// so a test that needs stored records flushes first. Searches mostly go through Find, which
// encodes the text for the field, calls Search with an empty array and returns the IDs, or {-1}
// when Search answers false. PID is indexed and Ver is not, so the same call takes the index for
// one and the walk for the other. The later tests delete or replace records and check that both
// ways keep up.
class RecordSearchTest : public RecordTest {
 protected:
  // Seven records; PID "dup" at IDs 3 and 7, Ver "v" at 2, 3 and 5.
  void SetUp() override {
    RecordTest::SetUp();
    table_ = OpenRecords(PathOf("t.info"));
    DefineRepoFields(*table_);
    const char* pids[] = {"p1", "p2", "dup", "p4", "p5", "p6", "dup"};
    const char* vers[] = {"", "v", "v", "", "v", "", ""};
    // The tests below name records by literal ID, so the numbering from 1 is asserted here. Only
    // PID and Ver get a text; the other seven fields stay empty.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(Add(*table_, {pids[i], vers[i]}), i + 1);
  }
  std::unique_ptr<TBigTableRecord> table_;
};

TEST_F(RecordSearchTest, IndexAndWalkFindTheSameRecordsInAscendingIDs) {
  struct Case {
    const char* field;
    const char* value;
    uint8_t order;
    std::vector<int32_t> expected;
  };
  // Ver has no index, so even OrderUnspecified walks it: "x" gives {} there, while the missing PID
  // "none" gives {-1} through the index.
  const std::vector<Case> cases = {
      {"PID", "dup", OrderUnspecified, {3, 7}},
      {"PID", "dup", OrderByKey, {3, 7}},
      {"PID", "dup", OrderByID, {3, 7}},
      {"PID", "dup", OrderByPosition, {3, 7}},
      {"PID", "none", OrderUnspecified, {-1}},  // the index answers false for no match
      {"PID", "none", OrderByID, {}},           // the walk answers true
      {"PID", "DUP", OrderUnspecified, {-1}},   // byte for byte
      {"Ver", "v", OrderUnspecified, {2, 3, 5}},
      {"Ver", "", OrderUnspecified, {1, 4, 6, 7}},
      {"Ver", "x", OrderUnspecified, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value + " order " + std::to_string(c.order));
    EXPECT_EQ(Find(*table_, c.field, c.value, c.order), c.expected);
  }
  // The first pass searched pending records. After this flush the same cases run against stored
  // ones and must give the same answers.
  table_->FlushToFile(false, false);
  for (const Case& c : cases) EXPECT_EQ(Find(*table_, c.field, c.value, c.order), c.expected);
}

TEST_F(RecordSearchTest, NewIDsAreMergedIntoTheArray) {
  TTableFieldProperties* pid = Field(*table_, "PID");
  // Record 5 has PID "p5" and does not match, so 5 must survive as an earlier result: 3 goes in
  // before it and 7 after it.
  TIntegerDynArray ids = {5};
  int32_t count = 1;
  EXPECT_TRUE(table_->Search(pid, pid->EncodeText("dup"), ids, count, 0, OrderUnspecified));
  EXPECT_EQ(Counted(ids, count), (std::vector<int32_t>{3, 5, 7}));
  // An array without storage starts from count 0 whatever count says.
  TIntegerDynArray empty;
  count = 4;
  EXPECT_TRUE(table_->Search(pid, pid->EncodeText("p2"), empty, count, 0, OrderUnspecified));
  EXPECT_EQ(Counted(empty, count), (std::vector<int32_t>{2}));
  // 3 is both in the array and a match, and must come out once. OrderByID sends this merge through
  // the walk instead of the index.
  ids = {3, 5};
  count = 2;
  EXPECT_TRUE(table_->Search(pid, pid->EncodeText("dup"), ids, count, 0, OrderByID));
  EXPECT_EQ(Counted(ids, count), (std::vector<int32_t>{3, 5, 7}));
}

TEST_F(RecordSearchTest, LimitCutsTheWalkInItsOrder) {
  // The matches are 2, 3 and 5; a limit of 2 ends the walk at 3. The default limit of 0 cuts
  // nothing.
  EXPECT_EQ(Find(*table_, "Ver", "v", OrderByID, 2), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(Find(*table_, "PID", "dup", OrderByID, 1), (std::vector<int32_t>{3}));
  // Only the number of hits is checked, as this order does not promise which of the two equal keys
  // comes first.
  EXPECT_EQ(Find(*table_, "PID", "dup", OrderUnspecified, 1).size(), 1u);
}

TEST_F(RecordSearchTest, BadArgumentsAnswerFalse) {
  TTableFieldProperties* pid = Field(*table_, "PID");
  TIntegerDynArray ids;
  int32_t count = 0;
  EXPECT_FALSE(table_->Search(nullptr, pid->EncodeText("dup"), ids, count, 0, OrderUnspecified));
  // An encoded text starts with its length, so even an empty text takes one byte. No bytes at all
  // is not a value.
  EXPECT_FALSE(table_->Search(pid, "", ids, count, 0, OrderUnspecified));
  // The length says 9 but three bytes follow. The literal is split because "d" is a hex digit and
  // would otherwise be read as part of the escape.
  EXPECT_FALSE(table_->Search(pid, "\x09" "dup", ids, count, 0, OrderByID));  // runs past its end
  EXPECT_FALSE(table_->Search(pid, pid->EncodeText("dup"), ids, count, 0, OrderNthRecord));
  // Same name and type as the table's own PID, but not an object of its schema, so a match by name
  // is not enough.
  TTableFieldProperties foreign("PID", fkUTF8Text);
  EXPECT_FALSE(table_->Search(&foreign, pid->EncodeText("dup"), ids, count, 0, OrderByID));
  EXPECT_EQ(count, 0);
}

TEST_F(RecordSearchTest, DeletedRecordsAreNotFound) {
  ASSERT_TRUE(table_->Delete(7));  // pending
  EXPECT_EQ(Find(*table_, "PID", "dup"), (std::vector<int32_t>{3}));
  table_->FlushToFile(false, false);
  ASSERT_TRUE(table_->Delete(3));  // stored
  // With both "dup" records gone the index has no match and answers false, while the walk below
  // answers true with an empty list.
  EXPECT_EQ(Find(*table_, "PID", "dup"), (std::vector<int32_t>{-1}));
  EXPECT_EQ(Find(*table_, "PID", "dup", OrderByID), (std::vector<int32_t>{}));
  EXPECT_EQ(table_->RecordCount(), 5);
  // The index must shrink with each delete, pending or stored: seven entries less two.
  EXPECT_EQ(IndexOf(*table_, "PID").size(), 5u);
}

TEST_F(RecordSearchTest, ReplacedRecordsAreFoundByTheirNewValue) {
  // Record 3 has to be stored for the first update to append a copy; a record still pending is
  // changed in place.
  table_->FlushToFile(false, false);
  TTableData record = table_->ReadRecord(3);
  record.SetFieldRaw(Field(*table_, "PID"), Field(*table_, "PID")->EncodeText("moved"));
  ASSERT_TRUE(table_->UpdateRecord(record));  // a copy with ID 8
  // The search reports the original ID 3, not the copy's ID 8.
  EXPECT_EQ(Find(*table_, "PID", "moved"), (std::vector<int32_t>{3}));
  EXPECT_EQ(Find(*table_, "PID", "dup"), (std::vector<int32_t>{7}));
  record.SetFieldRaw(Field(*table_, "PID"), Field(*table_, "PID")->EncodeText("again"));
  ASSERT_TRUE(table_->UpdateRecord(record));  // the pending copy, in place
  EXPECT_EQ(Find(*table_, "PID", "again"), (std::vector<int32_t>{3}));
  EXPECT_EQ(Find(*table_, "PID", "moved"), (std::vector<int32_t>{-1}));
  // Closing the table writes the pending copy; there is no explicit flush after the updates.
  table_.reset();

  auto reopened = OpenRecords(PathOf("t.info"));
  EXPECT_FALSE(reopened->IsDirty());
  EXPECT_EQ(Find(*reopened, "PID", "again"), (std::vector<int32_t>{3}));
  EXPECT_EQ(Find(*reopened, "PID", "dup"), (std::vector<int32_t>{7}));
  // Ver was never set again: it came along in the record that ReadRecord returned, so an update
  // carries the whole record.
  EXPECT_EQ(Text(*reopened, 3, "Ver"), "v");
}

}  // namespace
}  // namespace apprepo::testing

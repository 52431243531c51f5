// Fields added to a table that holds records: the rewrite that converts them, indexes of added
// fields, and a rewrite that fails.
#include "record_test_util.h"

namespace apprepo::testing {
namespace {

class RecordFieldsTest : public RecordTest {
 protected:
  // Eight of the nine fields (no EventPlan) and four flushed records, one of them replaced and
  // one deleted, plus one pending. Opened as reading calls open it, so that the test can read the
  // file meanwhile.
  std::unique_ptr<TBigTableRecord> MakeTable(const std::string& path) {
    auto table = OpenRecords(path, "AppRepoTable", 64);
    DefineRepoFields(*table, 8);
    Add(*table, {"p1", "1.0", "One"});
    Add(*table, {"p2", "2.0", "Two"});
    Add(*table, {"p3", "3.0", "Three"});
    Add(*table, {"p4", "4.0", "Four"});
    table->FlushToFile(false, false);
    TTableData record = table->ReadRecord(2);
    record.SetFieldRaw(Field(*table, "Ver"), Field(*table, "Ver")->EncodeText("2.1"));
    EXPECT_TRUE(table->UpdateRecord(record));
    EXPECT_TRUE(table->Delete(3));
    Add(*table, {"p6", "6.0", "Six"});
    return table;
  }

  // The four live records of MakeTable, with their values and found by their PIDs.
  static void ExpectRecords(TBigTableRecord& table) {
    EXPECT_EQ(Text(table, 1, "AppName"), "One");
    EXPECT_EQ(Text(table, 2, "Ver"), "2.1");
    EXPECT_EQ(Text(table, 4, "PID"), "p4");
    EXPECT_EQ(Text(table, 6, "AppName"), "Six");
    for (const auto& [id, pid] : std::vector<std::pair<int32_t, std::string>>{{1, "p1"}, {2, "p2"}, {4, "p4"}, {6, "p6"}}) {
      EXPECT_EQ(Find(table, "PID", pid), (std::vector<int32_t>{id})) << pid;
    }
  }
};

TEST_F(RecordFieldsTest, AddedFieldRewritesTheFileAndReadsEmptyInEveryRecord) {
  const std::string path = PathOf("t.info");
  auto table = MakeTable(path);
  const Bytes before = ReadBytes(path);
  ASSERT_TRUE(table->DefineField("EventPlan", fkUTF8Text, 0));
  EXPECT_EQ(table->Schema().NewFields.size(), 1u);
  table->ApplyFieldChanges();
  EXPECT_FALSE(table->Schema().HasNewFields());
  EXPECT_NE(ReadBytes(path), before);
  EXPECT_FALSE(Exists(path + ".~new"));
  EXPECT_EQ(table->GetRemovedCount(), 0);
  EXPECT_EQ(table->GetPendingCount(), 0);
  EXPECT_EQ(FieldNames(*table), RepoFieldNames());
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 4, 6}));
  ExpectRecords(*table);
  for (int32_t id : {1, 2, 4, 6}) EXPECT_EQ(Text(*table, id, "EventPlan"), "");
  EXPECT_EQ(Add(*table, {"p7"}), 7);
  table.reset();

  auto reopened = OpenRecords(path);
  EXPECT_FALSE(reopened->IsDirty());
  EXPECT_EQ(IDs(*reopened, OrderByID), (std::vector<int32_t>{1, 2, 4, 6, 7}));
  ExpectRecords(*reopened);
  EXPECT_EQ(Text(*reopened, 7, "PID"), "p7");
}

TEST_F(RecordFieldsTest, AddedIndexedFieldIsFilledWhenTheRewrittenFileIsOpened) {
  const std::string path = PathOf("t.info");
  auto table = MakeTable(path);
  ASSERT_TRUE(table->DefineField("Tag", fkUTF8Text, FieldIndexed));
  table->ApplyFieldChanges();
  EXPECT_EQ(table->Schema().FieldByIndex(1)->Name, "Tag");  // indexed fields go first
  EXPECT_EQ(IndexOf(*table, "Tag").size(), 4u);
  EXPECT_EQ(Find(*table, "Tag", ""), (std::vector<int32_t>{1, 2, 4, 6}));
  ExpectRecords(*table);
  EXPECT_TRUE(table->IsDirty());  // the rebuilt index is stored by the next flush
  table.reset();
  auto reopened = OpenRecords(path);
  EXPECT_FALSE(reopened->IsDirty());
  EXPECT_EQ(Find(*reopened, "Tag", ""), (std::vector<int32_t>{1, 2, 4, 6}));
}

TEST_F(RecordFieldsTest, UnsortedIndexEntriesSurviveTheRewrite) {
  const std::string path = PathOf("t.info");
  auto table = OpenRecords(path);
  DefineRepoFields(*table, 8);
  for (const char* pid : {"d", "b", "e", "a", "c"}) Add(*table, {pid});
  ASSERT_TRUE(Field(*table, "PID")->NeedsSort);
  table->DefineField("EventPlan", fkUTF8Text, 0);
  table->ApplyFieldChanges();
  table.reset();
  auto reopened = OpenRecords(path);
  for (const auto& [id, pid] : std::vector<std::pair<int32_t, std::string>>{{1, "d"}, {2, "b"}, {3, "e"}, {4, "a"}, {5, "c"}}) {
    EXPECT_EQ(Find(*reopened, "PID", pid), (std::vector<int32_t>{id})) << pid;
  }
}

TEST_F(RecordFieldsTest, OnAnEmptyTableNewFieldsAreOnlyForgotten) {
  const std::string path = PathOf("t.info");
  auto table = OpenRecords(path, "AppRepoTable", 64);
  DefineRepoFields(*table);
  EXPECT_FALSE(table->Schema().HasNewFields());
  EXPECT_FALSE(table->IsDirty());
  EXPECT_EQ(ReadBytes(path).size(), 0u);
  table->ApplyFieldChanges();  // nothing new: nothing happens
  EXPECT_EQ(table->Schema().FieldCount(), 9);
}

// A rewrite that fails at each of its steps must leave a table that still matches its file.
TEST_F(RecordFieldsTest, FailedRewriteRemovesTheNewFieldsAgain) {
  for (const faults::FileOp failing : {faults::FileOp::Create, faults::FileOp::Write, faults::FileOp::Rename}) {
    SCOPED_TRACE(static_cast<int>(failing));
    const std::string path = PathOf("t" + std::to_string(static_cast<int>(failing)) + ".info");
    auto table = MakeTable(path);
    const TTableFieldProperties* pid = Field(*table, "PID");
    ASSERT_TRUE(table->DefineField("EventPlan", fkUTF8Text, 0));
    ASSERT_TRUE(table->DefineField("Tag", fkUTF8Text, FieldIndexed));
    // Creating and writing the new file, or renaming it over the table file.
    SetFailingFileOps([&](faults::FileOp op, const std::string& file) {
      return op == failing && (file.find(".~new") != std::string::npos || op == faults::FileOp::Rename);
    });
    EXPECT_THROW(table->ApplyFieldChanges(), EOSError);
    SetFailingFileOps(nullptr);

    EXPECT_EQ(table->Schema().FieldCount(), 8);
    EXPECT_FALSE(table->Schema().HasNewFields());
    EXPECT_EQ(Field(*table, "PID"), pid);  // the old field objects stay
    EXPECT_EQ(Field(*table, "Tag"), nullptr);
    EXPECT_FALSE(Exists(path + ".~new"));
    EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 4, 6}));
    ExpectRecords(*table);
    EXPECT_EQ(Add(*table, {"p7"}), 7);
    table.reset();

    auto reopened = OpenRecords(path);
    EXPECT_EQ(reopened->Schema().FieldCount(), 8);
    ExpectRecords(*reopened);
    EXPECT_EQ(Text(*reopened, 7, "PID"), "p7");
    // Applying again now succeeds.
    reopened->DefineField("EventPlan", fkUTF8Text, 0);
    reopened->ApplyFieldChanges();
    ExpectRecords(*reopened);
    EXPECT_EQ(Text(*reopened, 7, "EventPlan"), "");
  }
}

}  // namespace
}  // namespace apprepo::testing

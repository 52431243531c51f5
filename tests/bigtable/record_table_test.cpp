// The record table on its file: a new file, the schema block, table names, reading records back,
// unique fields and erasing.
#include "record_test_util.h"

#include "schema/TableDataException.h"

namespace apprepo::testing {
namespace {

using RecordTableTest = RecordTest;

TEST_F(RecordTableTest, NewFileStaysEmptyUntilTheFirstRecordThenHoldsTheSchemaBlock) {
  const std::string path = PathOf("AppRepo.info");
  {
    auto table = OpenRecords(path);
    DefineRepoFields(*table);
    EXPECT_EQ(FieldNames(*table), RepoFieldNames());
    // Defined fields alone are not written: without a record the file keeps its length of 0.
    table->FlushToFile(false, false);
  }
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(ReadBytes(path).size(), 0u);
  {
    auto table = OpenRecords(path);
    // The fields must be defined again, since the empty file could not keep them.
    DefineRepoFields(*table);
    EXPECT_EQ(Add(*table, {"abc"}), 1);
    table->FlushToFile(true, false);
  }
  // The whole file is compared, so a change in the order or width of any stored item fails here.
  // The record takes 12 bytes: a length and three letters for PID, then one zero length for each
  // of the eight empty texts.
  const Bytes expected = Hex(
      "03 61 62 63 00 00 00 00 00 00 00 00"  // the record: PID abc, eight empty texts
      "01 00 00"                             // stored, removed, replaced
      "0C 41 70 70 52 65 70 6F 54 61 62 6C 65 09"
      "03 50 49 44 0D 01 01 01 01 00 00 00 00"  // PID, indexed, index of position 0
      "03 56 65 72 0D 00 00"
      "07 41 70 70 4E 61 6D 65 0D 00 00"
      "07 41 70 70 50 61 74 68 0D 00 00"
      "04 4D 61 69 6E 0D 00 00"
      "06 45 78 63 63 6D 64 0D 00 00"
      "05 53 76 63 49 44 0D 00 00"
      "06 53 76 63 42 69 6E 0D 00 00"
      "09 45 76 65 6E 74 50 6C 61 6E 0D 00 00"
      "01"                             // LastID
      "01 03 04 00 00 00 01 00 00 00"  // stored IDs
      "00 00 00 00"                    // removed, replaced, copies, 32-bit offsets
      "01 04 0C"                       // end offsets
      "87 00 00 00 01 00 A5 A5");
  EXPECT_EQ(ReadBytes(path), expected);
}

TEST_F(RecordTableTest, ReopenedTableKeepsFieldsRecordsAndIndexWithoutRebuilding) {
  const std::string path = PathOf("t.info");
  {
    auto table = OpenRecords(path);
    DefineRepoFields(*table);
    // The keys go in against their sort order, so that the index differs from the storage order
    // and a table that merely listed positions would fail.
    Add(*table, {"b", "1"});
    Add(*table, {"a", "2"});
  }
  // DefineRepoFields is not called this time: the fields have to come from the file.
  auto table = OpenRecords(path);
  EXPECT_EQ(FieldNames(*table), RepoFieldNames());
  EXPECT_FALSE(table->IsDirty());  // a consistent file opens without touching the indexes
  // The index holds positions counted from 0, IDs count from 1: "a" is record 2 at position 1 and
  // sorts before "b" at position 0.
  EXPECT_EQ(IndexOf(*table, "PID"), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(Text(*table, 1, "Ver"), "1");
  EXPECT_EQ(Find(*table, "PID", "a"), (std::vector<int32_t>{2}));
}

TEST_F(RecordTableTest, AnotherTableNameKeepsTheDataAndIsStoredByTheNextFlush) {
  const std::string path = PathOf("t.info");
  {
    auto table = OpenRecords(path, "OldName");
    DefineRepoFields(*table);
    Add(*table, {"p1"});
  }
  {
    auto table = OpenRecords(path, "NewName");
    EXPECT_EQ(table->GetTableName(), "NewName");
    EXPECT_EQ(table->Schema().TableName, "NewName");
    EXPECT_EQ(FieldNames(*table), RepoFieldNames());
    EXPECT_EQ(Text(*table, 1, "PID"), "p1");
    table->FlushToFile(false, false);  // clean: the file keeps the old name
  }
  // Looks for the name in the raw bytes and reads the file anew at each call, so it must be called
  // while no table has the file open.
  const auto holds = [&](const std::string& text) {
    const Bytes bytes = ReadBytes(path);
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  };
  EXPECT_TRUE(holds("OldName"));
  {
    auto table = OpenRecords(path, "NewName");
    // A new record makes the table dirty, so closing it writes the schema again, now under the new
    // name.
    Add(*table, {"p2"});
  }
  EXPECT_FALSE(holds("OldName"));
  EXPECT_TRUE(holds("NewName"));
}

TEST_F(RecordTableTest, TableNameMustBeAnIdentifier) {
  for (const std::string name : {"1abc", "a-b", ""}) {
    try {
      OpenRecords(PathOf("t.info"), name);
      // Reached only when the name was accepted without an exception.
      ADD_FAILURE() << name;
    } catch (const ETableDataException& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid TTableSchema.Create(" + name + ")");
    }
  }
  // A refused name must not leave a file behind, not even an empty one.
  EXPECT_FALSE(Exists(PathOf("t.info")));
}

TEST_F(RecordTableTest, ReadAndUpdateOfRecordsThatAreNotLive) {
  auto table = OpenRecords(PathOf("t.info"));
  DefineRepoFields(*table);
  const int32_t id = Add(*table, {"p", "v"});
  table->FlushToFile(false, false);
  ASSERT_TRUE(table->Delete(id));

  // A record that is not live reads as ID 0 with the default data, but still carries the schema,
  // so its fields can be decoded. Callers must test the ID to tell it from a real record.
  TTableData record = table->ReadRecord(id);
  EXPECT_EQ(record.ID, 0);
  EXPECT_EQ(record.Data, table->Schema().DefaultRecord);
  EXPECT_EQ(record.Table, &table->Schema());

  TTableData fresh = Record(*table, {"q"});
  EXPECT_FALSE(table->UpdateRecord(fresh));  // ID 0
  fresh.ID = id;
  EXPECT_FALSE(table->UpdateRecord(fresh));  // deleted
  // This record never went through InitRecord and has no fields to store. The answer is 0, which
  // is no record's ID.
  EXPECT_EQ(table->AddRecord(TTableData()), 0);
}

TEST_F(RecordTableTest, RecordAsVariantCarriesTheRecord) {
  auto table = OpenRecords(PathOf("t.info"));
  DefineRepoFields(*table);
  const int32_t id = Add(*table, {"p", "v"});
  TTableData v;
  table->RecordAsVariant(id, v);
  EXPECT_EQ(v.ID, id);
  EXPECT_EQ(v.VariantTag, TTableVariantType::VarType());
  Variant ver;
  TTableVariantType::GetProperty(v, "Ver", ver);
  EXPECT_EQ(ver, Variant(std::u16string(u"v")));

  // The variant still holds the first record, so a missing ID has to clear it. Unlike ReadRecord,
  // this leaves Table null.
  table->RecordAsVariant(99, v);
  EXPECT_EQ(v.ID, 0);
  EXPECT_EQ(v.Table, nullptr);
}

TEST_F(RecordTableTest, MalformedRecordDataIsRefusedWithAnError) {
  auto table = OpenRecords(PathOf("t.info"));
  DefineRepoFields(*table);
  // The length says 5 but two bytes follow. The literal is split because "a" and "b" are hex
  // digits.
  EXPECT_THROW(table->AddData("\x05" "ab"), EStoreException);  // a text running past the end
  EXPECT_EQ(table->RecordCount(), 0);
  // Empty data is refused by the answer 0, not by an exception as malformed data is.
  EXPECT_EQ(table->AddData(""), 0);
}

TEST_F(RecordTableTest, UniqueFieldRefusesDuplicatesAlsoAfterReopening) {
  const std::string path = PathOf("t.info");
  {
    auto table = OpenRecords(path);
    ASSERT_TRUE(table->DefineField("Key", fkUTF8Text, FieldUnique));
    table->ApplyFieldChanges();
    EXPECT_EQ(Add(*table, {"k1"}), 1);
    EXPECT_EQ(Add(*table, {"k2"}), 2);
    // A duplicate is refused even while the first "k1" is only pending.
    EXPECT_EQ(Add(*table, {"k1"}), 0);
  }
  auto table = OpenRecords(path);
  // The check must also see values that were stored by an earlier opening.
  EXPECT_EQ(Add(*table, {"k2"}), 0);
  TTableData record = table->ReadRecord(1);
  // The uniqueness check has to leave out the record being updated, or no record could be saved
  // with its key unchanged.
  EXPECT_TRUE(table->UpdateRecord(record));  // its own value
  record.SetFieldRaw(Field(*table, "Key"), Field(*table, "Key")->EncodeText("k2"));
  EXPECT_FALSE(table->UpdateRecord(record));  // the other record's value
  record.SetFieldRaw(Field(*table, "Key"), Field(*table, "Key")->EncodeText("k3"));
  EXPECT_TRUE(table->UpdateRecord(record));
  EXPECT_EQ(Find(*table, "Key", "k3"), (std::vector<int32_t>{1}));
  EXPECT_EQ(Find(*table, "Key", "k1"), (std::vector<int32_t>{-1}));
  // "k1" is free again since record 1 moved to "k3". The refused adds used up no ID: 1 and 2 are
  // the records, 3 the copy, so this one gets 4.
  EXPECT_EQ(Add(*table, {"k1"}), 4);  // the copy of record 1 took ID 3
}

TEST_F(RecordTableTest, UniqueFieldCannotBeDefinedOnATableWithRecords) {
  auto table = OpenRecords(PathOf("t.info"));
  DefineRepoFields(*table);
  Add(*table, {"p"});
  try {
    table->DefineField("Serial", fkUTF8Text, FieldUnique);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Impossible to create an UNIQUE Serial field with existing data");
  }
  // The refused field must not stay behind in the schema.
  EXPECT_EQ(table->Schema().FieldCount(), 9);
  EXPECT_FALSE(table->DefineField("PID", fkUTF8Text, 0));
  // "RowID" is none of the nine fields, yet the name is refused like the duplicate above, with
  // false and no exception.
  EXPECT_FALSE(table->DefineField("RowID", fkUTF8Text, 0));
}

TEST_F(RecordTableTest, EraseAllLeavesAnEmptyFileWithoutFields) {
  const std::string path = PathOf("t.info");
  // Mode 64 opens the file shared, so that ReadBytes can look at it while the table is open.
  auto table = OpenRecords(path, "AppRepoTable", 64);
  DefineRepoFields(*table);
  Add(*table, {"p"});
  table->FlushToFile(false, false);
  EXPECT_GT(ReadBytes(path).size(), 0u);
  table->EraseAll();
  EXPECT_EQ(table->Schema().FieldCount(), 0);
  EXPECT_EQ(table->RecordCount(), 0);
  // Erasing does not close the table, but its fields are gone and have to be defined again before
  // records can be added.
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(ReadBytes(path).size(), 0u);
}

TEST_F(RecordTableTest, FileOfAnotherClassLeavesTheTableClosedAndTheFileAsItWas) {
  const std::string path = PathOf("t.bt");
  // The temporary table is closed at the end of this statement, which writes the file and frees it
  // for the next opener.
  OpenTable(path)->AddData("abc");
  const Bytes before = ReadBytes(path);
  auto table = OpenRecords(path);
  EXPECT_FALSE(table->IsOpen());
  EXPECT_EQ(table->AddData("\x01p"), 0);
  // Destroying the table comes before the comparison, so that a write on closing would show as
  // well.
  table.reset();
  EXPECT_EQ(ReadBytes(path), before);
}

TEST_F(RecordTableTest, FlushRefusesAnIndexThatDoesNotHoldTheLiveRecords) {
  // The index updates keep it right; should one not, the flush writes nothing rather than a file
  // whose index names a removed record in place of a live one.
  const std::string path = PathOf("t.info");
  {
    auto table = OpenRecords(path);
    DefineRepoFields(*table);
    Add(*table, {"a"});
    Add(*table, {"b"});
    table->FlushToFile(false, false);
    // Deleting after the flush keeps record 1 in the file as a removed one, so position 0 exists
    // but is not live.
    ASSERT_TRUE(table->Delete(1));
    table->FlushToFile(false, false);
  }
  const Bytes before = ReadBytes(path);
  auto table = OpenRecords(path);
  TTableFieldProperties* pid = table->Schema().FindField("PID");
  ASSERT_EQ(pid->OrderedCount, 1);
  // The index still has one entry, the right number for one live record, so comparing counts would
  // not notice; the flush has to check which records the entries name.
  pid->OrderedIndex[0] = 0;  // the removed record 1
  // Makes the table dirty, as a flush of a clean table writes nothing and would not reach the
  // check.
  Add(*table, {"c"});
  EXPECT_THROW(table->FlushToFile(false, false), EStoreException);
  // Abandon drops the changes and closes the file without writing, so the bad index cannot reach
  // it when the table is destroyed.
  table->Abandon();  // the file is the table's alone while it is open
  EXPECT_EQ(ReadBytes(path), before);
}

}  // namespace
}  // namespace apprepo::testing

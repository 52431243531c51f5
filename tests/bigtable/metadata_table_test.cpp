// The metadata table in use: IDs and counts, deletion with the field indexes, reading, updating
// and walking metadata records, and fields added to a table that holds records.
#include <climits>

#include "metadata_test_fixture.h"

namespace apprepo::testing {
namespace {

// Exercises a TBigTableMetaData through its public calls, with records whose metadata is kept in
// the index, apart from their own data. Several tests start from TwoFiveNine, which leaves IDs 2,
// 5 and 9 at indexes 0, 1 and 2, so that an ID can't be mistaken for an index. Changes are checked
// through reads, through searches by field and through the fixture's index check. Tests that also
// cover storage close the table and open the same path again, and expect the same answers from the
// file.
class MetaDataTable : public MetaDataTest {
 protected:
  // Records 2, 5 and 9 (the others added and deleted), flushed, optionally reopened.
  std::unique_ptr<TBigTableMetaData> TwoFiveNine(bool reopen) {
    const std::string path = PathOf(reopen ? "reopened.bt" : "memory.bt");
    auto table = OpenMeta(path);
    DefineFields(*table);
    for (int i = 1; i <= 9; ++i) {
      // Names run against the IDs: record 2 is "name8", 5 is "name5" and 9 is "name1". An index
      // sorted by Name therefore differs from the order of the IDs.
      EXPECT_EQ(Add(*table, "data" + std::to_string(i), "name" + std::to_string(10 - i), "t" + std::to_string(i), i), i);
    }
    // The deletions come before the first explicit flush, so they hit records that are still
    // pending.
    for (const int32_t id : {1, 3, 4, 6, 7, 8}) EXPECT_TRUE(table->Delete(id));
    table->FlushToFile(false, false);
    if (!reopen) return table;
    // The first table has to be destroyed before the path is opened again. Otherwise two objects
    // would hold the same file at once.
    table.reset();
    return OpenMeta(path);
  }
};

TEST_F(MetaDataTable, IDsCountsAndDeletion) {
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "reopened" : "in memory");
    auto table = TwoFiveNine(reopen);
    EXPECT_EQ(table->RecordCount(), 3);
    EXPECT_EQ(MetaIDs(*table), (std::vector<int32_t>{2, 5, 9}));
    EXPECT_EQ(table->IDAt(1), 5);
    EXPECT_EQ(table->IDAtPosition(1, true), 5);
    EXPECT_EQ(table->IDAtPosition(1, false), 5);
    // With three records the valid indexes are 0 to 2. Just below, just above and both integer
    // extremes must answer 0, which is no record's ID.
    for (const int32_t index : {-1, 3, INT_MAX, INT_MIN}) {
      EXPECT_EQ(table->IDAt(index), 0);
      EXPECT_EQ(table->IDAtPosition(index, true), 0);
    }
    EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{2, 5, 9}));

    // Starting at -1 shows that Delete wrote the value: ID 5 sat at index 1 of {2, 5, 9}.
    int32_t position = -1;
    EXPECT_TRUE(table->Delete(5, &position));
    EXPECT_EQ(position, 1);
    EXPECT_EQ(table->GetMetaCount(), 2);
    EXPECT_EQ(MetaIDs(*table), (std::vector<int32_t>{2, 9}));
    EXPECT_EQ(Read(*table, 9), "data9");
    // These are the ID just deleted, one deleted before the flush, two that no record can have and
    // one above the last ID. Each is refused without changing the count.
    for (const int32_t id : {5, 1, 0, -3, 10}) EXPECT_FALSE(table->Delete(id)) << id;
    EXPECT_EQ(table->RecordCount(), 2);
    ExpectIndexesConsistent(*table);
  }
}

TEST_F(MetaDataTable, IndexesKeepNamingTheSameRecordsAfterADelete) {
  auto table = OpenMeta(PathOf("m.bt"));
  DefineFields(*table);
  const std::vector<std::string> names{"c", "a", "e", "b", "d"};
  std::vector<int32_t> ids;
  // The IDs become 1 to 5 in the order of the names, so "c" is 1, "a" is 2 and "e" is 3.
  for (const std::string& name : names) ids.push_back(Add(*table, "raw " + name, name, "tag " + name));
  ASSERT_EQ(Find(*table, "Name", "a"), (std::vector<int32_t>{ids[1]}));  // sorts the index
  // Entries above the removed one move down; the order by value still holds.
  ASSERT_TRUE(table->Delete(ids[1]));
  // This removes index 0, so every remaining entry moves down: "e", "b" and "d" end at indexes 0,
  // 1 and 2. An index entry left unshifted would name the wrong record.
  ASSERT_TRUE(table->Delete(ids[0]));
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "reopened" : "in memory");
    if (reopen) {
      table.reset();
      table = OpenMeta(PathOf("m.bt"));
      EXPECT_FALSE(table->IsDirty());  // the stored indexes were consistent: nothing rebuilt
    }
    ExpectIndexesConsistent(*table);
    EXPECT_EQ(Find(*table, "Name", "a"), (std::vector<int32_t>{-1}));
    EXPECT_EQ(Find(*table, "Name", "c"), (std::vector<int32_t>{-1}));
    // Starts at 2 because the first two names are the deleted ones. The IDs must stay as assigned
    // although the indexes below them have moved.
    for (size_t i = 2; i < names.size(); ++i) {
      EXPECT_EQ(Find(*table, "Name", names[i]), (std::vector<int32_t>{ids[i]})) << names[i];
      EXPECT_EQ(Find(*table, "Tag", "tag " + names[i]), (std::vector<int32_t>{ids[i]})) << names[i];
    }
    // A deleted record's unique value is free again.
    EXPECT_GT(Add(*table, "raw", "again", reopen ? "tag a" : "tag c"), 0);
  }
}

TEST_F(MetaDataTable, ReadAndVariantOfMetadata) {
  auto table = TwoFiveNine(false);
  TTableData record = table->ReadRecord(5);
  EXPECT_EQ(record.ID, 5);
  // The record points to the schema inside the table, so it depends on the table staying alive.
  EXPECT_EQ(record.Table, &table->Schema());
  EXPECT_EQ(Text(*table, 5, "Name"), "name5");
  EXPECT_EQ(Text(*table, 5, "Size"), "5");
  EXPECT_EQ(Read(*table, 5), "data5");  // the record's own data is apart
  // A missing ID yields the default record with ID 0, not an error. Callers must test the ID,
  // since the data alone looks like a valid record.
  for (const int32_t id : {1, 0, -1, 10}) {
    record = table->ReadRecord(id);
    EXPECT_EQ(record.ID, 0) << id;
    EXPECT_EQ(record.Data, table->Schema().DefaultRecord) << id;
  }
  TTableData v;
  table->RecordAsVariant(9, v);
  EXPECT_EQ(v.ID, 9);
  EXPECT_EQ(v.Data, table->ReadRecord(9).Data);
  // v still holds record 9 here, so the checks show that a missing ID clears the earlier content.
  // Unlike ReadRecord, it leaves no schema pointer and no default data.
  table->RecordAsVariant(4, v);
  EXPECT_EQ(v.ID, 0);
  EXPECT_EQ(v.Table, nullptr);
  EXPECT_TRUE(v.Data.empty());
}

TEST_F(MetaDataTable, UpdateRecordReplacesMetadataAndItsIndexEntries) {
  auto table = TwoFiveNine(false);
  // The record read is a separate copy. Editing it changes nothing in the table until UpdateRecord
  // stores it under the ID it carries.
  TTableData record = table->ReadRecord(5);
  record.SetFieldRaw(table->Schema().FindField("Name"), table->Schema().FindField("Name")->EncodeText("renamed"));
  EXPECT_TRUE(table->UpdateRecord(record));
  EXPECT_TRUE(table->IsDirty());
  EXPECT_EQ(Text(*table, 5, "Name"), "renamed");
  EXPECT_EQ(Find(*table, "Name", "renamed"), (std::vector<int32_t>{5}));
  EXPECT_EQ(Find(*table, "Name", "name5"), (std::vector<int32_t>{-1}));
  EXPECT_EQ(Read(*table, 5), "data5");

  // Unique Tag: its own value is accepted, another record's value is refused.
  EXPECT_TRUE(table->UpdateRecord(table->ReadRecord(9)));
  // Record 2 is live and owns "t2", which makes this a real clash. The tag of a deleted record
  // would have been free.
  TTableData clash = table->ReadRecord(9);
  clash.SetFieldRaw(table->Schema().FindField("Tag"), table->Schema().FindField("Tag")->EncodeText("t2"));
  EXPECT_FALSE(table->UpdateRecord(clash));
  EXPECT_EQ(Text(*table, 9, "Tag"), "t9");
  ExpectIndexesConsistent(*table);

  // The data is valid and only the ID is wrong, as 4 was deleted. That separates this refusal from
  // the ones for bad data below.
  TTableData missing = table->ReadRecord(5);
  missing.ID = 4;
  EXPECT_FALSE(table->UpdateRecord(missing));
  missing.ID = 5;
  // Empty data is refused with false here, whereas AddDataWithMeta takes empty metadata as the
  // default record.
  missing.Data.clear();
  EXPECT_FALSE(table->UpdateRecord(missing));
  // Bytes that are no record of the schema.
  missing.Data = "\x05";
  EXPECT_THROW(table->UpdateRecord(missing), EStoreException);
  EXPECT_EQ(Text(*table, 5, "Name"), "renamed");

  table->FlushToFile(false, false);
  table.reset();
  table = OpenMeta(PathOf("memory.bt"));
  EXPECT_EQ(Find(*table, "Name", "renamed"), (std::vector<int32_t>{5}));
}

TEST_F(MetaDataTable, RecordsComeOnlyWithTheirMetadata) {
  auto table = OpenMeta(PathOf("m.bt"));
  DefineFields(*table);
  // Either half alone is refused with 0: raw data without metadata, and metadata without raw data.
  // Otherwise records and metadata could differ in number.
  EXPECT_EQ(table->AddData("raw only"), 0);
  EXPECT_EQ(table->AddRecord(Meta(*table, "n", "t")), 0);
  const int32_t id = Add(*table, "raw", "n", "t");
  ASSERT_EQ(id, 1);
  // A duplicate unique value stores nothing, neither metadata nor record.
  EXPECT_EQ(Add(*table, "raw 2", "m", "t"), 0);
  // A refused add uses up no ID and leaves nothing pending, so both numbers still describe the
  // first record alone.
  EXPECT_EQ(table->GetLastID(), 1);
  EXPECT_EQ(table->GetPendingCount(), 1);
  EXPECT_EQ(table->RecordCount(), 1);
  // Bytes that are no record of the schema raise, storing nothing.
  EXPECT_THROW(table->AddDataWithMeta("raw 3", "\x7F"), EStoreException);
  EXPECT_EQ(table->GetLastID(), 1);
  // Empty metadata stands for the default record, whose empty Tag the unique rule refuses.
  EXPECT_EQ(table->AddDataWithMeta("raw 4", ""), 0);
  {
    // This schema has no unique field, so the default record with its empty Name is accepted and
    // can be found by the empty text.
    auto plain = OpenMeta(PathOf("plain.bt"));
    ASSERT_TRUE(plain->DefineField("Name", fkUTF8Text, FieldIndexed));
    plain->ApplyFieldChanges();
    ASSERT_EQ(plain->AddDataWithMeta("raw", ""), 1);
    EXPECT_EQ(plain->ReadRecord(1).ID, 1);
    EXPECT_EQ(plain->ReadRecord(1).Data, plain->Schema().DefaultRecord);
    EXPECT_EQ(Find(*plain, "Name", ""), (std::vector<int32_t>{1}));
  }

  // The record's own data is replaced through the core; the metadata stays.
  table->FlushToFile(false, false);
  // The call returns 2, not the record's ID. The record is still read and searched under ID 1, so
  // callers must keep the old ID.
  EXPECT_EQ(table->ReplaceData(id, "new raw"), 2);
  EXPECT_EQ(Read(*table, id), "new raw");
  EXPECT_EQ(Text(*table, id, "Tag"), "t");
  EXPECT_EQ(table->RecordCount(), 1);
  table->FlushToFile(false, false);
  table.reset();
  table = OpenMeta(PathOf("m.bt"));
  EXPECT_EQ(Read(*table, id), "new raw");
  EXPECT_EQ(Find(*table, "Name", "n"), (std::vector<int32_t>{id}));
}

TEST_F(MetaDataTable, WalkAndScanGoByAscendingID) {
  auto table = TwoFiveNine(false);
  std::vector<std::pair<int32_t, int32_t>> visited;
  // The visitor receives the metadata bytes, not the record's own data, and the index is the one
  // into GetMetaRecords.
  table->WalkRecords(OrderByPosition, nullptr,
                     [&](TBigTable&, void*, int32_t id, int32_t index, const uint8_t* data, int32_t length) {
                       EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length),
                                 table->GetMetaRecords()[index]);
                       visited.emplace_back(id, index);
                       // Returning false ends the walk after the current record: 2 < 5 goes on, 5
                       // < 5 stops, and record 9 is never visited.
                       return id < 5;
                     });
  EXPECT_EQ(visited, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {5, 1}}));
  table->WalkRecords(OrderByID, nullptr, RecordVisitor());  // no visitor: nothing
  // The scan path of Search walks the metadata.
  EXPECT_EQ(Find(*table, "Name", "name1", OrderByID), (std::vector<int32_t>{9}));
  // A scan without a match succeeds with an empty list, while an indexed search answers false,
  // which Find turns into {-1}.
  EXPECT_EQ(Find(*table, "Name", "none", OrderByID), (std::vector<int32_t>{}));
}

TEST_F(MetaDataTable, AddedFieldsConvertTheMetadataWithoutRewrite) {
  auto table = TwoFiveNine(false);
  // TwoFiveNine has already flushed, so any later difference in the file would come from applying
  // the fields.
  const Bytes fileBefore = ReadBytes(PathOf("memory.bt"));
  ASSERT_TRUE(table->DefineField("Note", fkUTF8Text, 0));
  ASSERT_TRUE(table->DefineField("Kind", fkUTF8Text, FieldIndexed));
  table->ApplyFieldChanges();
  EXPECT_FALSE(table->Schema().HasNewFields());
  EXPECT_TRUE(table->IsDirty());
  EXPECT_EQ(ReadBytes(PathOf("memory.bt")), fileBefore);  // metadata lives in the index
  for (const int32_t id : {2, 5, 9}) {
    EXPECT_EQ(Text(*table, id, "Name"), "name" + std::to_string(10 - id));
    EXPECT_EQ(Text(*table, id, "Size"), std::to_string(id));
    EXPECT_EQ(Text(*table, id, "Note"), "");
    EXPECT_EQ(Read(*table, id), "data" + std::to_string(id));
  }
  // The added index is usable at once.
  EXPECT_EQ(Find(*table, "Kind", ""), (std::vector<int32_t>{2, 5, 9}));
  ExpectIndexesConsistent(*table);
  table->FlushToFile(false, false);
  table.reset();
  table = OpenMeta(PathOf("memory.bt"));
  // Three original fields and the two added ones, now read back from the file.
  EXPECT_EQ(table->Schema().FieldCount(), 5);
  EXPECT_EQ(Find(*table, "Kind", ""), (std::vector<int32_t>{2, 5, 9}));
  EXPECT_EQ(Text(*table, 9, "Tag"), "t9");

  // On a table without records only the list of added fields goes.
  auto empty = OpenMeta(PathOf("empty.bt"));
  ASSERT_TRUE(empty->DefineField("A", fkUTF8Text, FieldUnique));
  empty->ApplyFieldChanges();
  EXPECT_FALSE(empty->Schema().HasNewFields());
  EXPECT_FALSE(empty->IsDirty());
}

TEST_F(MetaDataTable, MalformedMetadataLeavesTheFieldsAsTheyWere) {
  auto table = TBigTable::Create<TOpenMetaData>(PathOf("m.bt"), "Meta", 2);
  DefineFields(*table);
  Add(*table, "raw", "n", "t");
  // A record cut short: what a damaged file could hold.
  table->Records()[0].resize(2);
  // Defining the field succeeds; the short record is met only when ApplyFieldChanges converts the
  // metadata. The failure must then take the new field out again, back to three.
  ASSERT_TRUE(table->DefineField("Extra", fkUTF8Text, 0));
  EXPECT_THROW(table->ApplyFieldChanges(), EStoreException);
  EXPECT_EQ(table->Schema().FieldCount(), 3);
  EXPECT_EQ(table->Schema().FindField("Extra"), nullptr);
  EXPECT_FALSE(table->Schema().HasNewFields());
}

TEST_F(MetaDataTable, EraseAllLeavesAnEmptyTableThatOpensAgain) {
  auto table = TwoFiveNine(true);
  table->EraseAll();
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->GetMetaCount(), 0);
  // Erasing drops the schema along with the records, which is why the fields are defined again
  // before the next add.
  EXPECT_EQ(table->Schema().FieldCount(), 0);
  EXPECT_EQ(table->ReadRecord(5).ID, 0);
  table.reset();
  table = OpenMeta(PathOf("reopened.bt"));
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 0);
  DefineFields(*table);
  // Numbering starts over at 1, although the table had reached ID 9 before.
  EXPECT_EQ(Add(*table, "fresh", "n", "t"), 1);
  // There was no explicit flush, so the record found after opening shows that closing the table
  // stores pending work.
  table.reset();
  table = OpenMeta(PathOf("reopened.bt"));
  EXPECT_EQ(Text(*table, 1, "Name"), "n");
}

TEST_F(MetaDataTable, ClosedTableHasNoMetadata) {
  { OpenTable(PathOf("plain.bt"))->AddData("abc"); }
  // The file was written by a plain table. Opening it as a metadata table gives an object that
  // stays closed, not a null pointer, and its calls answer with zeros.
  auto table = OpenMeta(PathOf("plain.bt"));
  EXPECT_FALSE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->AddDataWithMeta("x", ""), 0);
  EXPECT_EQ(table->IDAt(0), 0);
  EXPECT_EQ(table->ReadRecord(1).ID, 0);
}

}  // namespace
}  // namespace apprepo::testing

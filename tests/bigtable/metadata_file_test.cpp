// The metadata table's section in the file: its exact bytes, round trips, indexes rebuilt on
// opening, and the sections that a table refuses to open.
#include "metadata_test_fixture.h"

namespace apprepo::testing {
namespace {

class MetaDataFile : public MetaDataTest {
 protected:
  // The message that opening the file raises, or "" when it opens.
  std::string OpenError(const std::string& path) {
    try {
      // The returned table is a temporary that dies at the end of this statement, so the file is
      // closed again before the caller reads its bytes. Exceptions of other types pass through and
      // fail the test.
      OpenMeta(path);
    } catch (const EStoreException& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(MetaDataFile, OneRecordIsExactlyTheseBytes) {
  {
    auto table = OpenMeta(PathOf("m.bt"), "Meta");
    ASSERT_TRUE(table->DefineField("N", fkUTF8Text, FieldIndexed));
    table->ApplyFieldChanges();
    // The braces build a string of the two bytes 01 and 78. With parentheses the same numbers
    // would mean one copy of "x".
    ASSERT_EQ(table->AddDataWithMeta("abc", std::string{0x01, 0x78}), 1);  // N = "x"
  }
  // The index length counts the trailer as well: 56 bytes from the stored count through the end
  // offsets, plus 4 for the length and 4 for the magic, make 64, or 40 in hex. The three data
  // bytes are not part of it.
  EXPECT_EQ(ReadBytes(PathOf("m.bt")),
            Hex("61 62 63"                  // the data area
                "01 00 00"                  // stored, removed, replaced
                "04 4D657461 01"            // schema: table name "Meta", one field
                "01 4E 0D 01"               //   "N", fkUTF8Text, FieldIndexed
                "01 01 01000000 00"         //   its index: one entry, metadata record 0
                "01 02 02000000 0178"       // MetaRecords: one record of 2 bytes, N = "x"
                "01 03 04000000 01000000"   // MetaIDs: 1, akSortedTokens
                "01"                        // LastID
                "01 03 04000000 01000000"   // StoredIDs
                "00 00 00"                  // RemovedIDs, ReplacedIDs, CopyIDs
                "00 01 04 03"               // 32-bit end offsets: 3
                "40000000 0200A5A5"));      // index length 64, the metadata table's magic
}

TEST_F(MetaDataFile, MetadataSurvivesFlushesDeletesAndReplacements) {
  std::vector<std::pair<int32_t, std::string>> expected;  // ID, Name
  {
    auto table = OpenMeta(PathOf("m.bt"));
    DefineFields(*table);
    for (int i = 1; i <= 200; ++i) {
      ASSERT_EQ(Add(*table, "data" + std::to_string(i), "n" + std::to_string(i % 17), "t" + std::to_string(i), i), i);
      // Splits the records over two flushes, so the deletes below hit records from both.
      if (i == 120) table->FlushToFile(false, false);
    }
    // The three loops never meet: deletes take IDs 1, 5, 9 and so on, replacements 2, 10, 18 and
    // renames 3, 11, 19. Of the 200 records, 150 stay live.
    for (int32_t id = 1; id <= 200; id += 4) ASSERT_TRUE(table->Delete(id));
    table->FlushToFile(false, false);
    for (int32_t id = 2; id <= 200; id += 8) ASSERT_GT(table->ReplaceData(id, "new" + std::to_string(id)), 0);
    for (int32_t id = 3; id <= 200; id += 8) {
      TTableData record = table->ReadRecord(id);
      // EncodeText turns the text into the field's raw form, which is what SetFieldRaw takes.
      record.SetFieldRaw(table->Schema().FindField("Name"), table->Schema().FindField("Name")->EncodeText("renamed"));
      ASSERT_TRUE(table->UpdateRecord(record));
    }
    // Records what the table says before it closes; the reopened one must agree entry by entry.
    for (int32_t index = 0; index < table->GetMetaCount(); ++index) {
      const int32_t id = table->GetMetaIDs()[index];
      expected.emplace_back(id, Text(*table, id, "Name"));
    }
  }
  auto table = OpenMeta(PathOf("m.bt"));
  // Opening must find the stored indexes usable: a rebuild in a writable table would mark it
  // dirty, as the next test shows.
  EXPECT_FALSE(table->IsDirty());
  ASSERT_EQ(table->RecordCount(), static_cast<int32_t>(expected.size()));
  ExpectIndexesConsistent(*table);
  for (const auto& [id, name] : expected) {
    ASSERT_EQ(Text(*table, id, "Name"), name);
    ASSERT_EQ(Text(*table, id, "Tag"), "t" + std::to_string(id));
    // Repeats the step of the replacement loop: IDs that leave 2 when divided by 8 carry new data,
    // so 10 reads "new10" and 12 reads "data12".
    ASSERT_EQ(Read(*table, id), (id % 8 == 2 ? "new" : "data") + std::to_string(id));
  }
  std::vector<int32_t> renamed;
  for (const auto& [id, name] : expected) {
    if (name == "renamed") renamed.push_back(id);
  }
  // The expected IDs were gathered in the order of GetMetaIDs(), so the search has to return 3,
  // 11, 19 and so on in that order.
  EXPECT_EQ(Find(*table, "Name", "renamed"), renamed);
}

TEST_F(MetaDataFile, StoredIndexesThatMissEntriesAreRebuilt) {
  {
    auto table = TBigTable::Create<TOpenMetaData>(PathOf("m.bt"), "Meta", 2);
    DefineFields(*table);
    // The names arrive as b, a, c, so a correct index by name lists metadata records 1, 0, 2 and
    // cannot be mistaken for plain record order.
    Add(*table, "1", "b", "t1");
    Add(*table, "2", "a", "t2");
    Add(*table, "3", "c", "t3");
    // The schema block with every index emptied.
    table->writeSection = [](TOpenMetaData& t, TFileBufferWriter& w) {
      // A count of 0 makes SaveSchema write each index as empty, while the three metadata records
      // and their IDs below stay intact. That is damage the table can repair from the records.
      for (const auto& field : t.Schema().FieldList) field->OrderedCount = 0;
      t.Schema().SaveSchema(w);
      w.PutStringList(t.GetMetaRecords(), 3);
      w.WriteVarUInt32Array(t.GetMetaIDs(), 3, akSortedTokens);
    };
  }
  const Bytes damaged = ReadBytes(PathOf("m.bt"));
  {
    // Shared with writers: rebuilt in memory only, the file stays as it is.
    auto shared = TBigTable::Create<TBigTableMetaData>(PathOf("m.bt"), "Meta", 0x40);
    EXPECT_FALSE(shared->IsDirty());
    ExpectIndexesConsistent(*shared);
    EXPECT_EQ(Find(*shared, "Name", "a"), (std::vector<int32_t>{2}));
  }
  EXPECT_EQ(ReadBytes(PathOf("m.bt")), damaged);
  auto table = OpenMeta(PathOf("m.bt"));
  // A writable table marks itself dirty after the rebuild, so that closing it stores the repaired
  // indexes; the last open below finds nothing left to repair.
  EXPECT_TRUE(table->IsDirty());
  ExpectIndexesConsistent(*table);
  EXPECT_EQ(Find(*table, "Name", "a"), (std::vector<int32_t>{2}));
  EXPECT_EQ(Find(*table, "Tag", "t3"), (std::vector<int32_t>{3}));
  // Unique again: the rebuilt index refuses a duplicate.
  EXPECT_EQ(Add(*table, "4", "d", "t1"), 0);
  table.reset();
  table = OpenMeta(PathOf("m.bt"));
  EXPECT_FALSE(table->IsDirty());
}

TEST_F(MetaDataFile, AutomaticFlushWritesTheNewMetadataBesideItsRecord) {
  // The using declaration makes the inherited static function callable from the test; no Seam
  // object is ever created.
  struct Seam : TBigTable {
    using TBigTable::SetThresholdsForTesting;
  };
  // The thresholds are static and would carry over into later tests. A destructor resets them even
  // when a failed ASSERT leaves the test early.
  struct Restore {
    ~Restore() { Seam::SetThresholdsForTesting(0, 0); }
  } restore;
  Seam::SetThresholdsForTesting(0, 4);
  {
    auto table = OpenMeta(PathOf("m.bt"));
    DefineFields(*table);
    ASSERT_EQ(Add(*table, "more than four bytes", "n", "t"), 1);
    // Flushed inside AddData: nothing is left for the destructor to write.
    EXPECT_EQ(table->GetPendingCount(), 0);
    // The flush runs in the middle of the add, so the metadata must already be in the table by
    // then. Were it added afterwards, the table would be dirty here or the file would lack it.
    EXPECT_FALSE(table->IsDirty());
  }
  auto table = OpenMeta(PathOf("m.bt"));
  EXPECT_EQ(Read(*table, 1), "more than four bytes");
  EXPECT_EQ(Find(*table, "Name", "n"), (std::vector<int32_t>{1}));
}

// A metadata table of two live records (IDs 1 and 2) whose section is written by section.
struct TamperCase {
  const char* what;
  // Gets the table as well as the writer, so a case can write the genuine schema and records and
  // falsify a single detail.
  std::function<void(TOpenMetaData&, TFileBufferWriter&)> section;
};

TEST_F(MetaDataFile, SectionsThatDisagreeWithTheRecordsAreRefused) {
  auto records = [](TOpenMetaData& t, int32_t count) {
    // Starts from the two genuine metadata records and pads with copies of the first: a count of 3
    // gives records 0, 1, 0.
    std::vector<RawText> list(t.GetMetaRecords().begin(), t.GetMetaRecords().begin() + 2);
    while (static_cast<int32_t>(list.size()) < count) list.push_back(list[0]);
    return list;
  };
  const std::vector<TamperCase> cases{
      {"three metadata records for two records",
       [&](TOpenMetaData& t, TFileBufferWriter& w) {
         t.Schema().SaveSchema(w);
         w.PutStringList(records(t, 3), 3);
         w.WriteVarUInt32Array(TIntegerDynArray{1, 2, 3}, 3, akSortedTokens);
       }},
      {"one metadata record for two records",
       [&](TOpenMetaData& t, TFileBufferWriter& w) {
         // Empties the indexes first. Their entries 0 and 1 would otherwise point past the single
         // metadata record, and the case would test the index range instead of the count.
         for (const auto& field : t.Schema().FieldList) field->OrderedCount = 0;
         t.Schema().SaveSchema(w);
         w.PutStringList(records(t, 2), 1);
         w.WriteVarUInt32Array(TIntegerDynArray{1}, 1, akSortedTokens);
       }},
      {"fewer IDs than metadata records",
       [&](TOpenMetaData& t, TFileBufferWriter& w) {
         t.Schema().SaveSchema(w);
         w.PutStringList(records(t, 2), 2);
         // The string list announces two records but only one ID follows, so the two lists cannot
         // be paired.
         w.WriteVarUInt32Array(TIntegerDynArray{1}, 1, akSortedTokens);
       }},
      {"an ID of no live record",
       [&](TOpenMetaData& t, TFileBufferWriter& w) {
         t.Schema().SaveSchema(w);
         w.PutStringList(records(t, 2), 2);
         w.WriteVarUInt32Array(TIntegerDynArray{1, 9}, 2, akSortedTokens);
       }},
      {"one ID twice",
       [&](TOpenMetaData& t, TFileBufferWriter& w) {
         t.Schema().SaveSchema(w);
         w.PutStringList(records(t, 2), 2);
         w.WriteVarUInt32Array(TIntegerDynArray{2, 2}, 2, akSortedTokens);
       }},
      {"an index entry beyond the metadata records",
       [&](TOpenMetaData& t, TFileBufferWriter& w) {
         // Two metadata records allow entries 0 and 1, so 2 is the first value out of range.
         t.Schema().FindField("Name")->OrderedIndex[1] = 2;
         t.Schema().SaveSchema(w);
         w.PutStringList(records(t, 2), 2);
         w.WriteVarUInt32Array(TIntegerDynArray{1, 2}, 2, akSortedTokens);
       }},
      {"a schema of 64 fields",
       [&](TOpenMetaData&, TFileBufferWriter& w) {
         w.PutString("Meta");
         // Only the table name and the field count are written; no field definitions follow.
         w.PutVarUInt32(64);
       }},
      {"a metadata list cut short",
       [&](TOpenMetaData& t, TFileBufferWriter& w) {
         t.Schema().SaveSchema(w);
         // The list announces two strings and a chunk of 255 bytes (FF000000, lowest byte first)
         // but supplies none of them, and the few index bytes that follow cannot fill it.
         w.PutBytes(Hex("02 00 FF000000").data(), 6);
       }},
  };
  int number = 0;
  for (const TamperCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathOf("t" + std::to_string(number++) + ".bt");
    {
      auto table = TBigTable::Create<TOpenMetaData>(path, "Meta", 2);
      DefineFields(*table);
      ASSERT_EQ(Add(*table, "1", "a", "t1"), 1);
      ASSERT_EQ(Add(*table, "2", "b", "t2"), 2);
      // Puts the index in order before the section is written, because the case that overwrites
      // OrderedIndex[1] counts on that slot already holding a sorted entry.
      table->Schema().FindField("Name")->IndexEnsureSorted();
      // Set last, so the adds above run on an untouched table and the false section goes out when
      // the table closes at the end of this block.
      table->writeSection = c.section;
    }
    const Bytes before = ReadBytes(path);
    EXPECT_EQ(OpenError(path), kInvalidContent);
    // A refused open must not write on its way out, or a damaged file would lose what could still
    // be recovered from it.
    EXPECT_EQ(ReadBytes(path), before);  // left as it was
  }
}

TEST_F(MetaDataFile, MetadataOfARecordlessFileIsRefused) {
  {
    auto table = TBigTable::Create<TOpenMetaData>(PathOf("m.bt"), "Meta", 2);
    DefineFields(*table);
    Add(*table, "1", "a", "t1");
    // The record is deleted while still pending, so the file stores none, and the one metadata
    // record written below belongs to nothing.
    ASSERT_TRUE(table->Delete(1));
    table->writeSection = [](TOpenMetaData& t, TFileBufferWriter& w) {
      t.Schema().SaveSchema(w);
      // The literal is split because "a" is a hex digit: "\x01a" would be read as the single byte
      // 1A.
      w.PutStringList(std::vector<RawText>{"\x01" "a"}, 1);
      w.WriteVarUInt32Array(TIntegerDynArray{1}, 1, akSortedTokens);
    };
  }
  EXPECT_EQ(OpenError(PathOf("m.bt")), kInvalidContent);
}

}  // namespace
}  // namespace apprepo::testing

// The schema block: exact bytes written, and what reading accepts and refuses.
#include <gtest/gtest.h>

#include "buffers/FileBufferReader.h"
#include "buffers/FileBufferWriter.h"
#include "buffers/StoreException.h"
#include "buffers/Streams.h"
#include "schema/TableSchema.h"
#include "schema/Validation.h"
#include "schema_support.h"

namespace apprepo::test {
namespace {

// Large enough for the blocks here, but the writer still holds bytes back until it is flushed.
constexpr int32_t kWriterBuffer = 4096;
// Serves the tests whose blocks store no index positions, so that the limit plays no part in the
// result.
constexpr int32_t kAnyLimit = 1000;

// The bytes reach the stream through the writer's buffer, so the flush has to come before the
// stream is read.
std::string SavedBlock(const TTableSchema& schema) {
  TStringStream stream;
  TFileBufferWriter writer(stream, kWriterBuffer);
  schema.SaveSchema(writer);
  writer.FlushBuffer();
  return stream.Bytes();
}

// Loads block into schema; answers how many bytes the reader took.
int64_t LoadBlock(TTableSchema& schema, const std::string& block, int32_t positionLimit = kAnyLimit) {
  // The reader starts at the first byte of the block, so its position after loading equals the
  // number of bytes consumed.
  TFileBufferReader reader;
  reader.AttachBytes(Ptr(block), Len(block));
  schema.LoadSchema(reader, positionLimit);
  return reader.Tell();
}

// Builds a stored name: one length byte, then the text. One byte is enough only for texts under
// 128 bytes, because longer lengths take a second prefix byte; the names used here are all far
// shorter.
std::string Name(const std::string& text) { return static_cast<char>(text.size()) + text; }

TEST(SchemaBlock, ApplicationSchemaWithOneRecordByteForByte) {
  auto schema = MakeAppSchema();
  TTableFieldProperties* pid = schema->FindField("PID");
  // The index is filled in by hand: one record, at position 0. OrderedCount has to be set along
  // with the array because it decides how many entries are saved.
  pid->OrderedIndex = {0};
  pid->OrderedCount = 1;
  std::string expected = Name("AppRepoTable") + Bytes({0x09});
  // Reads as the name PID, kind 0D, options 01, one index entry, layout byte 01, a four-byte
  // little-endian size of 1, and then the single position 00.
  expected += Bytes({0x03, 0x50, 0x49, 0x44, 0x0D, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00});
  // Starts at 1 because PID is already written above. The other fields have no options and no
  // index, so each ends in kind 0D, options 00 and entry count 00.
  for (size_t i = 1; i < AppFieldNames().size(); ++i) {
    expected += Name(AppFieldNames()[i]) + Bytes({0x0D, 0x00, 0x00});
  }
  const std::string block = SavedBlock(*schema);
  EXPECT_EQ(Hex(block), Hex(expected));
  EXPECT_EQ(Hex(block.substr(0, 13)), "0C 41 70 70 52 65 70 6F 54 61 62 6C 65");
  // The second field starts at 27: 13 bytes of table name, 1 of field count and 13 for PID with
  // its index.
  EXPECT_EQ(Hex(block.substr(27, 7)), "03 56 65 72 0D 00 00");
}

TEST(SchemaBlock, EmptyTableAndOptionBitsKeptAsStored) {
  TTableSchema empty("T");
  // Even without fields the count byte is written, so the smallest block is the name followed by
  // 00.
  EXPECT_EQ(Hex(SavedBlock(empty)), "01 54 00");

  TTableSchema schema("T");
  // Option bits without a meaning travel unchanged.
  schema.AddField("x", fkVarSigned64, static_cast<FieldOptions>(0xF0 | FieldIgnoreCase));
  const std::string block = SavedBlock(schema);
  // Table name, field count 1, name x, kind 10, options F4 (F0 combined with the 04 of
  // FieldIgnoreCase), and an index count of 0.
  EXPECT_EQ(Hex(block), "01 54 01 01 78 10 F4 00");
  // Created under a different name, so that finding T afterwards proves the name came from the
  // block.
  TTableSchema loaded("Other");
  EXPECT_EQ(LoadBlock(loaded, block), static_cast<int64_t>(block.size()));
  EXPECT_EQ(loaded.TableName, "T");
  EXPECT_EQ(loaded.FindField("x")->Options, 0xF4);
}

TEST(SchemaBlock, RoundTripRebuildsLayoutIndexesAndRules) {
  TTableSchema schema("Mixed");
  schema.AddField("t", fkUTF8Text, FieldIndexed);
  schema.AddField("n", fkSigned32, FieldUnique);
  schema.AddField("b", fkBytes, 0);
  TTableFieldProperties* text = schema.FindField("t");
  text->OrderedIndex = {2, 0, 1, 99, 98};  // entries past the count are not stored
  // Only slots 0 to 2 count, so 99 and 98 never reach the block; otherwise the limit of 3 used for
  // loading would refuse them.
  text->OrderedCount = 3;
  const std::string block = SavedBlock(schema);

  TTableSchema loaded("Other");
  // Gives the schema a field and a new-field entry of its own, to show that loading replaces both
  // instead of adding to them.
  loaded.AddField("gone", fkFlag, 0);
  ASSERT_TRUE(loaded.HasNewFields());
  // The limit is exclusive: 3 admits the positions 0, 1 and 2 that the index holds.
  LoadBlock(loaded, block, 3);
  EXPECT_FALSE(loaded.HasNewFields());  // the fields it named were destroyed
  ASSERT_EQ(loaded.FieldCount(), 3);
  // The fixed field n was moved ahead of the texts when it was added, and the block stores that
  // layout order, not the order of the AddField calls.
  EXPECT_EQ(loaded.FieldByIndex(0)->Name, "n");
  EXPECT_EQ(loaded.FieldByIndex(0)->Offset, 0);
  EXPECT_EQ(loaded.FieldByIndex(1)->Name, "t");
  EXPECT_EQ(loaded.FieldByIndex(1)->Offset, -1);
  EXPECT_EQ(loaded.VariableStart, 4);
  // Four bytes for n and one zero length byte each for t and b.
  EXPECT_EQ(loaded.DefaultRecord, std::string(6, '\0'));
  TTableFieldProperties* t = loaded.FindField("t");
  EXPECT_EQ(t->OrderedCount, 3);
  EXPECT_EQ(t->OrderedIndex[0], 2);
  EXPECT_EQ(t->OrderedIndex[2], 1);
  // The reverse map is left to the first change that needs it.
  EXPECT_TRUE(t->SlotOfPosition.empty());
  // With -1 no slot is noted, but the reverse map is still built. From the order {2, 0, 1},
  // position 2 is found in slot 0, position 0 in slot 1 and position 1 in slot 2.
  t->IndexNoteSlot(-1);
  ASSERT_EQ(t->SlotOfPosition.size(), 3u);
  EXPECT_EQ(t->SlotOfPosition[2], 0);
  EXPECT_EQ(t->SlotOfPosition[0], 1);
  EXPECT_EQ(t->SlotOfPosition[1], 2);
  EXPECT_EQ(t->PendingInsertAt, -1);
  // The unique field carries its rule again; the others carry none.
  ASSERT_EQ(loaded.FindField("n")->ValidatorList.size(), 1u);
  EXPECT_STREQ(loaded.FindField("n")->ValidatorList[0]->ClassName(), "TValidateTableUniqueField");
  EXPECT_TRUE(t->ValidatorList.empty());
  // Saving again gives the same bytes although the reverse map now exists, so that map is not part
  // of the block.
  EXPECT_EQ(SavedBlock(loaded), block);
}

TEST(SchemaBlock, NotCheckedWhenRead) {
  // Kind 0, a reserved name and a repeated name are taken as stored.
  const std::string block = Name("T") + Bytes({0x03}) + Name("ID") + Bytes({0x00, 0x00, 0x00}) +
                            Name("a") + Bytes({0x0D, 0x00, 0x00}) + Name("A") + Bytes({0x0D, 0x00, 0x00});
  TTableSchema loaded("T");
  LoadBlock(loaded, block);
  // Fields are checked by index here, since a lookup by name could not tell a from A.
  ASSERT_EQ(loaded.FieldCount(), 3);
  EXPECT_EQ(loaded.FieldByIndex(0)->Kind, fkNone);
  // The field of kind 0 adds nothing to the default record; the two texts add one length byte
  // each.
  EXPECT_EQ(loaded.DefaultRecordLength, 2);
}

TEST(SchemaBlock, SixtyThreeFieldsReadBack) {
  // 63 is the highest count accepted; the next test shows 64 refused.
  std::string block = Name("T") + Bytes({63});
  for (int i = 0; i < 63; ++i) block += Name("f" + std::to_string(i)) + Bytes({0x09, 0x00, 0x00});
  TTableSchema loaded("T");
  LoadBlock(loaded, block);
  EXPECT_EQ(loaded.FieldCount(), 63);
}

TEST(SchemaBlock, MalformedBlocksAreInvalidContent) {
  const std::string field = Name("a") + Bytes({0x0D, 0x01, 0x00});
  // All 64 entries are present and well formed, so only the count itself can cause the refusal.
  std::string sixtyFour = Name("T") + Bytes({64});
  for (int i = 0; i < 64; ++i) sixtyFour += Name("f" + std::to_string(i)) + Bytes({0x09, 0x00, 0x00});
  struct Case {
    const char* what;
    std::string block;
  };
  // Index bytes follow the options: entry count, layout byte, then the positions. Layout 01 puts a
  // four-byte size before varint positions, 00 stores four bytes per position, and 04 stores
  // steps, so 9 and 1 mean 9 and 10. The negative case is the varint FF FF FF FF 0F, which is -1
  // as a signed 32-bit number.
  const Case cases[] = {
      {"field count 64", sixtyFour},
      {"field count 64, nothing after", Name("T") + Bytes({64})},
      {"table name 2abc", Name("2abc") + Bytes({0x00})},
      {"empty table name", Bytes({0x00, 0x00})},
      {"field name 2abc", Name("T") + Bytes({0x01}) + Name("2abc") + Bytes({0x0D, 0x00, 0x00})},
      {"kind byte 17", Name("T") + Bytes({0x01}) + Name("a") + Bytes({0x11, 0x00, 0x00})},
      {"kind and options missing", Name("T") + Bytes({0x01}) + Name("a") + Bytes({0x0D})},
      {"name runs past the end", Name("T") + Bytes({0x01, 0x05, 0x61})},
      {"index on a field without FieldIndexed",
       Name("T") + Bytes({0x01}) + Name("a") + Bytes({0x0D, 0x00, 0x01, 0x01, 0x01, 0, 0, 0, 0x00})},
      {"position at the limit",
       Name("T") + Bytes({0x01}) + Name("a") + Bytes({0x0D, 0x01, 0x01, 0x01, 0x01, 0, 0, 0, 0x0A})},
      {"negative position",
       Name("T") + Bytes({0x01}) + Name("a") +
           Bytes({0x0D, 0x01, 0x01, 0x01, 0x05, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
      {"position held twice",
       Name("T") + Bytes({0x01}) + Name("a") + Bytes({0x0D, 0x01, 0x02, 0x01, 0x02, 0, 0, 0, 0x03, 0x03})},
      // The check holds for every layout of the array.
      {"position held twice, fixed-width",
       Name("T") + Bytes({0x01}) + Name("a") + Bytes({0x0D, 0x01, 0x02, 0x00, 3, 0, 0, 0, 3, 0, 0, 0})},
      {"position at the limit, in steps",
       Name("T") + Bytes({0x01}) + Name("a") + Bytes({0x0D, 0x01, 0x02, 0x04, 9, 1})},
      {"count-only index", Name("T") + Bytes({0x01}) + Name("a") + Bytes({0x0D, 0x01, 0x02, 0x06})},
      {"fewer fields than counted", Name("T") + Bytes({0x02}) + field},
      // A damaged list: no layout puts a fixed value after a variable one.
      {"fkSigned32 after a text",
       Name("T") + Bytes({0x02}) + Name("t") + Bytes({0x0D, 0x00, 0x00}) + Name("n") + Bytes({0x05, 0x00, 0x00})},
      {"fkNone after a varint",
       Name("T") + Bytes({0x02}) + Name("v") + Bytes({0x09, 0x00, 0x00}) + Name("z") + Bytes({0x00, 0x00, 0x00})},
      {"fkFlag after an outside field",
       Name("T") + Bytes({0x02}) + Name("o") + Bytes({0x0F, 0x00, 0x00}) + Name("f") + Bytes({0x01, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    // A fresh schema for each case, so that a load that broke off halfway cannot influence the
    // next one.
    TTableSchema loaded("T");
    // An exact-size copy, so that any read past the block shows under ASan.
    std::vector<uint8_t> exact(c.block.begin(), c.block.end());
    TFileBufferReader reader;
    reader.AttachBytes(exact.data(), static_cast<uint32_t>(exact.size()));
    try {
      // With a limit of 10 the stored 0A is the first position refused, while the repeated 3 lies
      // below it and can fail only for being held twice.
      loaded.LoadSchema(reader, 10);
      FAIL() << c.what;
    } catch (const EStoreException& e) {
      // Every kind of damage must give this one message. An exception of another type is not
      // caught here and fails the test.
      EXPECT_STREQ(e.what(), kInvalidContent) << c.what;
    }
  }
}

}  // namespace
}  // namespace apprepo::test

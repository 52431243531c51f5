// Converting stored records to a layout with added fields.
#include <gtest/gtest.h>

#include "buffers/FileBufferWriter.h"
#include "buffers/StoreException.h"
#include "buffers/Streams.h"
#include "schema/TableDataException.h"
#include "schema/TableSchema.h"
#include "schema_support.h"

namespace apprepo::test {
namespace {

// Two text fields a and b that records already hold, then fields added around them.
std::unique_ptr<TTableSchema> GrownSchema() {
  auto schema = std::make_unique<TTableSchema>("T");
  schema->AddField("a", fkUTF8Text, FieldIndexed);
  schema->AddField("b", fkUTF8Text, 0);
  // From here on a and b count as old, and only fields added later are new. The final order is n,
  // a, k, b, z.
  schema->DropNewFields();
  schema->AddField("n", fkSigned32, 0);        // goes first
  schema->AddField("k", fkUTF8Text, FieldIndexed);  // right after a
  schema->AddField("z", fkVarSigned32, 0);     // at the end
  return schema;
}

TEST(SchemaConvert, OldValuesKeepTheirOrderAndNewFieldsHoldDefaults) {
  auto schema = GrownSchema();
  ASSERT_EQ(schema->FieldByIndex(0)->Name, "n");
  ASSERT_EQ(schema->FieldByIndex(2)->Name, "k");
  const uint64_t oldSet = schema->OldFieldSet();
  // Bits follow the places in the new layout, not those the fields had when the old records were
  // written.
  EXPECT_EQ(oldSet, 0b01010u);  // a at 1, b at 3
  // The old layout held only a and b: the text A, then the text BC.
  const std::string old = Bytes({0x01, 0x41, 0x02, 0x42, 0x43});
  TValueBytes converted;
  schema->ConvertRecordData(Ptr(old), Len(old), oldSet, converted);
  // Four zero bytes for n, 01 41 copied for a, 00 for k, 02 42 43 copied for b, and 00 for z.
  EXPECT_EQ(Hex(converted), "00 00 00 00 01 41 00 02 42 43 00");
  // The result must parse under the new layout and end exactly at its last byte.
  EXPECT_EQ(schema->CheckRecord(Ptr(converted), Len(converted)), converted.size());
  // An old record cut short is refused, not read past its end.
  EXPECT_THROW(schema->ConvertRecordData(Ptr(old), 3, oldSet, converted), EStoreException);
}

TEST(SchemaConvert, ConvertRecordWritesAndBooksEachRecord) {
  auto schema = GrownSchema();
  const uint64_t oldSet = schema->OldFieldSet();
  TStringStream stream;
  TFileBufferWriter writer(stream, 4096);
  int32_t written = 0;
  // The array sizes set the capacity: two slots allow two records.
  TIntegerDynArray ids(2, 0);
  std::vector<uint64_t> ends(2, 0);
  TIntegerDynArray positionMap(4, 0);
  // A record with a set to A and b empty; the next one has a empty and b set to B.
  const std::string first = Bytes({0x01, 0x41, 0x00});
  const std::string second = Bytes({0x00, 0x01, 0x42});
  // The 7 is the record's id and the 3 its old position. The call writes the converted bytes and
  // then fills the next free slot of ids and ends.
  EXPECT_TRUE(schema->ConvertRecord(writer, oldSet, written, ids, ends, positionMap, 7, 3,
                                    Ptr(first), Len(first)));
  EXPECT_TRUE(schema->ConvertRecord(writer, oldSet, written, ids, ends, positionMap, 9, 1,
                                    Ptr(second), Len(second)));
  // No room for a third record: the walk stops and nothing more is written.
  EXPECT_FALSE(schema->ConvertRecord(writer, oldSet, written, ids, ends, positionMap, 11, 0,
                                     Ptr(first), Len(first)));
  EXPECT_EQ(written, 2);
  EXPECT_EQ(ids, (TIntegerDynArray{7, 9}));
  // Ends are running totals in the output, not lengths: both records grow from 3 to 9 bytes, so
  // they end at 9 and 18.
  EXPECT_EQ(ends, (std::vector<uint64_t>{9, 18}));
  // Indexed by old position and holding the new one: old position 3 became 0 and old position 1
  // became 1. The other entries keep their initial 0.
  EXPECT_EQ(positionMap, (TIntegerDynArray{0, 1, 0, 0}));
  writer.FlushBuffer();
  EXPECT_EQ(Hex(stream.Bytes()), "00 00 00 00 01 41 00 00 00 00 00 00 00 00 00 01 42 00");
}

TEST(SchemaConvert, AMalformedRecordWritesNothing) {
  auto schema = GrownSchema();
  TStringStream stream;
  TFileBufferWriter writer(stream, 4096);
  int32_t written = 0;
  TIntegerDynArray ids(1, 0);
  std::vector<uint64_t> ends(1, 0);
  TIntegerDynArray positionMap(1, 0);
  // Field a is whole, but b announces three bytes and has one, so the damage shows only after part
  // of the record has been converted.
  const std::string cut = Bytes({0x01, 0x41, 0x03, 0x42});
  EXPECT_THROW(schema->ConvertRecord(writer, schema->OldFieldSet(), written, ids, ends, positionMap,
                                     1, 0, Ptr(cut), Len(cut)),
               EStoreException);
  // Nothing of the good first field may reach the writer, or the output would no longer match the
  // recorded ends.
  EXPECT_EQ(writer.WrittenTotal(), 0u);
  EXPECT_EQ(written, 0);
}

// Counts what it is given and keeps nothing.
class TDiscardStream : public TStream {
 public:
  // Dropping the bytes lets the test push a full 1 GiB through the writer without storing it; the
  // writer keeps the total itself.
  void Write(const uint8_t*, size_t) override {}
  int64_t Seek(int64_t offset, SeekOrigin) override { return offset; }
};

TEST(SchemaConvert, RewrittenDataStopsAboveOneGiB) {
  TTableSchema schema("T");
  schema.AddField("a", fkUTF8Text, 0);
  schema.DropNewFields();
  // No field is added after this, so a record converts to itself and its size is known in advance.
  const uint64_t oldSet = schema.OldFieldSet();
  TDiscardStream sink;
  TFileBufferWriter writer(sink, TFileBufferWriter::kMaxCapacity);
  const std::string block(TFileBufferWriter::kMaxCapacity * 2, 'x');
  // Leaves room for exactly the two bytes of the record 01 41.
  const uint64_t before = kMaxConvertedBytes - 2;
  for (uint64_t done = 0; done < before;) {
    // The last piece is cut to what remains, so the total lands exactly on the target.
    const auto piece = static_cast<int32_t>(std::min<uint64_t>(block.size(), before - done));
    writer.PutBytes(block.data(), piece);
    done += static_cast<uint64_t>(piece);
  }
  int32_t written = 0;
  // Two slots, so the second record cannot be turned away for lack of room and only the size limit
  // can stop it.
  TIntegerDynArray ids(2, 0);
  std::vector<uint64_t> ends(2, 0);
  TIntegerDynArray positionMap(2, 0);
  const std::string record = Bytes({0x01, 0x41});
  // Exactly 1 GiB is still taken; one byte more is not.
  EXPECT_TRUE(schema.ConvertRecord(writer, oldSet, written, ids, ends, positionMap, 1, 0, Ptr(record),
                                   Len(record)));
  // The end offset includes everything already put through the writer, not just converted records.
  EXPECT_EQ(ends[0], kMaxConvertedBytes);
  // An empty text is a single 00 byte, the smallest record this schema has, and so goes over the
  // limit by one.
  const std::string empty = Bytes({0x00});
  try {
    // Too much data raises an exception, unlike full arrays, which make the call answer false.
    schema.ConvertRecord(writer, oldSet, written, ids, ends, positionMap, 2, 1, Ptr(empty), Len(empty));
    FAIL();
  } catch (const ETableDataException& e) {
    EXPECT_STREQ(e.what(), "TTableSchema: File size too big (>1GB)");
  }
  // The refused record is not counted, so the count still matches the one filled slot.
  EXPECT_EQ(written, 1);
}

}  // namespace
}  // namespace apprepo::test

// A stored fkBytesOutside field whose options byte says FieldIndexed and FieldUnique (AddField
// never makes one, another program's file may hold one) got no uniqueness rule when read. The
// check before an add then let every record through, and the index update after the add raised
// "CheckConstraint call needed", when the record was already stored.
#include <gtest/gtest.h>

#include <string>

#include "buffers/FileBufferReader.h"
#include "schema/TableSchema.h"
#include "schema/schema_support.h"

namespace apprepo::test {
namespace {

TEST(StoredUniqueOutsideField, TheCheckRefusesWhatTheIndexCouldNotTake) {
  // Table T, one field o of kind 15 with options 03 and an empty index.
  const std::string block = Bytes({0x01, 'T', 0x01, 0x01, 'o', 0x0F, 0x03, 0x00});
  TTableSchema schema("T");
  TFileBufferReader reader;
  reader.AttachBytes(Ptr(block), Len(block));
  schema.LoadSchema(reader, 0);
  MemoryRecords records;
  records.Bind(schema);

  const std::string record;  // an outside field takes no bytes
  EXPECT_EQ(schema.ValidateRecord(Ptr(record), Len(record), -1), "\"Validate table unique field\" rule failed");
}

}  // namespace
}  // namespace apprepo::test

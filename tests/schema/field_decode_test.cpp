// A field's value read as text out of a whole record of its schema.
#include <gtest/gtest.h>

#include "schema/FieldProperties.h"
#include "schema/TableSchema.h"
#include "schema/field_test_support.h"

namespace apprepo {
namespace {

using field_test::ExactBytes;
using field_test::Hex;

TEST(FieldDecodeTest, DecodeAsTextFindsTheFieldInTheRecord) {
  TTableSchema schema("T");
  TTableFieldProperties* a = schema.AddField("A", fkUTF8Text, 0);
  TTableFieldProperties* b = schema.AddField("B", fkUTF8Text, 0);
  TTableFieldProperties* n = schema.AddField("N", fkSigned32, 0);  // fixed: placed first
  TTableFieldProperties* m = schema.AddField("M", fkMoney, 0);
  ASSERT_TRUE(a && b && n && m);
  // M and N (fixed, last defined first), then A and B.
  const ExactBytes record(Hex("98 3A 00 00 00 00 00 00  D6 FF FF FF  02 61 62  03 C3 A9 7A"));
  EXPECT_EQ(m->DecodeAsText(record.data()), "1.50");
  EXPECT_EQ(n->DecodeAsText(record.data()), "-42");
  EXPECT_EQ(a->DecodeAsText(record.data()), "ab");
  EXPECT_EQ(b->DecodeAsText(record.data()), "\xC3\xA9z");
  EXPECT_EQ(a->DecodeAsText(nullptr), "");
}

TEST(FieldDecodeTest, DecodeAsTextWithoutASchemaIsEmpty) {
  TTableFieldProperties field("A", fkUTF8Text);
  const ExactBytes record(Hex("02 61 62"));
  EXPECT_EQ(field.DecodeAsText(record.data()), "");
}

}  // namespace
}  // namespace apprepo

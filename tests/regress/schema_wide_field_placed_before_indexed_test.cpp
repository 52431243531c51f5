// A fixed field of 4 or 8 bytes without FieldIndexed was placed at position 0, in front of the
// indexed fixed fields, where it belongs right behind them. The order is the record layout and
// the order of the schema block, so another reader of the file would find every value elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/TableSchema.h"

namespace apprepo::test {
namespace {

std::vector<std::string> FieldNames(const TTableSchema& schema) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < schema.FieldCount(); ++i) names.push_back(schema.FieldByIndex(i)->Name);
  return names;
}

TEST(SchemaWideFieldPlacement, PlainWideFieldGoesBehindTheIndexedFixedFields) {
  struct Step {
    const char* name;
    FieldKind kind;
    FieldOptions options;
    std::vector<std::string> order;  // after the step
  };
  const Step steps[] = {
      {"d", fkSigned64, FieldIndexed, {"d"}},
      {"a", fkSigned32, 0, {"d", "a"}},
      {"e", fkUnsigned16, FieldUnique, {"d", "e", "a"}},
      {"m", fkMoney, 0, {"d", "e", "m", "a"}},
      {"t", fkUTF8Text, 0, {"d", "e", "m", "a", "t"}},
      {"r", fkReal64, 0, {"d", "e", "r", "m", "a", "t"}},
  };
  TTableSchema schema("T");
  for (const Step& step : steps) {
    ASSERT_NE(schema.AddField(step.name, step.kind, step.options), nullptr) << step.name;
    EXPECT_EQ(FieldNames(schema), step.order) << "after " << step.name;
  }
  // d 8 bytes, e 2, r 8, m 8, a 4: the indexed values keep the lowest offsets.
  EXPECT_EQ(schema.FindField("d")->Offset, 0);
  EXPECT_EQ(schema.FindField("e")->Offset, 8);
  EXPECT_EQ(schema.FindField("a")->Offset, 26);
  EXPECT_EQ(schema.VariableStart, 30);
}

}  // namespace
}  // namespace apprepo::test

// The order of two field values that indexes, uniqueness checks and searches rely on.
#include <gtest/gtest.h>

#include "schema/FieldProperties.h"
#include "schema/field_test_support.h"

namespace apprepo {
namespace {

using field_test::ExactBytes;
using field_test::Hex;
using field_test::ToHex;

// Checks the order CompareValues gives to two values in their stored bytes. A table pairs values
// of many kinds with the expected sign, and one loop copies each pair into buffers of exact size
// and compares it both ways round. Sign reduces a result to -1, 0 or 1, since callers may rely on
// its sign but not on its size. Two further tests cover null pointers and values that lie inside
// longer records. The fields are built without a schema, which comparing does not need.
int Sign(int32_t x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

// Stored form of a text, with its length in front: "ab" becomes 02 61 62.
std::string Text(std::string_view s) { return LengthPrefixed(s); }

// A tie does not prove equal bytes: -0 ties with 0, NaN with 1, and "ABC" with "abc" under
// FieldIgnoreCase.
TEST(FieldCompareTest, ValuesCompareInTheOrderOfTheirKind) {
  struct Case {
    FieldKind kind;
    FieldOptions options;
    std::string a, b;
    int order;  // sign of CompareValues(a, b)
  };
  // The two long texts differ in their 200th byte alone, so the comparison has to step over the
  // whole prefix and read to the end.
  const std::string long200a = Text(std::string(199, 'x') + "a");
  const std::string long200b = Text(std::string(199, 'x') + "b");
  // Comparing raw bytes would fail many rows. FF 00 is 255 and comes before 00 01, which is 256,
  // because the low byte is stored first. The signed varints 02 and 01 stand for -1 and 1, so
  // their raw order is the reverse of their value order.
  const Case cases[] = {
      {fkUTF8Text, 0, Text("ab"), Text("abc"), -1},
      {fkUTF8Text, 0, Text("abc"), Text("abc"), 0},
      {fkUTF8Text, 0, Text(""), Text("a"), -1},
      {fkUTF8Text, 0, Text("ABC"), Text("abc"), -1},
      {fkUTF8Text, FieldIgnoreCase, Text("ABC"), Text("abc"), 0},
      {fkUTF8Text, FieldIgnoreCase, Text("ab"), Text("ABC"), -1},
      {fkUTF8Text, 0, Text("\xC3\xA9"), Text("z"), 1},
      {fkUTF8Text, FieldIgnoreCase, Text("\xC3\xA9"), Text("z"), 1},
      // '[' lies between 'Z' and 'a': folding puts the letters before it
      {fkUTF8Text, 0, Text("["), Text("a"), -1},
      {fkUTF8Text, FieldIgnoreCase, Text("["), Text("a"), 1},
      {fkUTF8Text, 0, long200a, long200b, -1},  // two-byte prefixes
      {fkUTF8Text, 0, Text(std::string(200, 'a')), Text("b"), -1},
      {fkUTF8Text, 0, Text(std::string(200, 'a')), Text("a"), 1},
      {fkCP1252Text, FieldIgnoreCase, Text("\xE9"), Text("\xC9"),
       1},  // é, É: no folding above 0x7F
      {fkBytes, 0, Text("\x80"), Text("\x7F"), 1},
      {fkBytes, FieldIgnoreCase, Text("a"), Text("A"), 0},
      {fkFlag, 0, Hex("00"), Hex("01"), -1},
      {fkUnsigned8, 0, Hex("FF"), Hex("01"), 1},
      {fkUnsigned16, 0, Hex("FF 00"), Hex("00 01"), -1},
      {fkUnsigned24, 0, Hex("FF FF 00"), Hex("00 00 01"), -1},
      {fkUnsigned24, 0, Hex("FF FF FF"), Hex("00 00 00"), 1},
      {fkSigned32, 0, Hex("FF FF FF 7F"), Hex("FF FF FF FF"), 1},  // 2,147,483,647 after -1
      {fkSigned32, 0, Hex("00 00 00 80"), Hex("FF FF FF 7F"), -1},
      {fkSigned64, 0, Hex("FF FF FF FF FF FF FF FF"), Hex("00 00 00 00 00 00 00 00"), -1},
      {fkMoney, 0, Hex("68 C5 FF FF FF FF FF FF"), Hex("05 00 00 00 00 00 00 00"), -1},
      {fkReal64, 0, Hex("00 00 00 00 00 00 F8 BF"), Hex("00 00 00 00 00 00 F8 3F"), -1},
      {fkReal64, 0, Hex("00 00 00 00 00 00 00 80"), Hex("00 00 00 00 00 00 00 00"), 0},  // -0, 0
      {fkReal64, 0, Hex("00 00 00 00 00 00 F8 7F"), Hex("00 00 00 00 00 00 F0 3F"), 0},  // NaN, 1
      {fkVarUnsigned32, 0, Hex("AC 02"), Hex("7F"), 1},
      {fkVarSigned32, 0, Hex("02"), Hex("01"), -1},             // -1 before 1
      {fkVarSigned64, 0, Hex("FF FF FF FF 1F"), Hex("00"), 1},  // 4,294,967,296 after 0
      {fkVarSigned64, 0, Hex("02"), Hex("00"), -1},
      {fkVarUnsigned64, 0, Hex("00"), Hex("01"), -1},
      // 2^63 after 2^63 - 1: unsigned order
      {fkVarUnsigned64, 0, Hex("80 80 80 80 80 80 80 80 80 01"), Hex("FF FF FF FF FF FF FF FF 7F"),
       1},
      {fkNone, 0, "", "", 0},
      {fkBytesOutside, 0, "", "", 0},
  };
  for (const Case& c : cases) {
    // Six bytes are enough to recognise a case and keep the 200-character texts out of the
    // message.
    SCOPED_TRACE(testing::Message()
                 << "kind " << int(c.kind) << " options " << int(c.options) << ": "
                 << ToHex(c.a.substr(0, 6)) << " vs " << ToHex(c.b.substr(0, 6)));
    TTableFieldProperties field("F", c.kind);
    field.Options = c.options;
    const ExactBytes a(c.a), b(c.b);
    EXPECT_EQ(Sign(field.CompareValues(a.data(), b.data())), c.order);
    // Swapping the arguments must flip the sign, or a sort could give different results for the
    // same values.
    EXPECT_EQ(Sign(field.CompareValues(b.data(), a.data())), -c.order);
  }
}

// Null stands for a value that is not there: it comes before a present value and ties with another
// null.
TEST(FieldCompareTest, MissingValuesSortFirst) {
  TTableFieldProperties field("F", fkUTF8Text);
  const ExactBytes value(Text("a"));
  EXPECT_LT(field.CompareValues(nullptr, value.data()), 0);
  EXPECT_GT(field.CompareValues(value.data(), nullptr), 0);
  EXPECT_EQ(field.CompareValues(nullptr, nullptr), 0);
  EXPECT_EQ(field.CompareValues(value.data(), value.data()), 0);
}

// Values taken from inside a record: the comparison stops at each value's own end even when the
// bytes that follow would differ.
TEST(FieldCompareTest, ComparesInPlaceInsideRecords) {
  TTableFieldProperties field("F", fkUTF8Text);
  const ExactBytes recordA(Hex("02 61 62 01 63"));
  const ExactBytes recordB(Hex("02 61 62 01 64"));
  EXPECT_EQ(field.CompareValues(recordA.data(), recordB.data()), 0);
  // Offset 3 skips the prefix byte and the two letters of "ab", so this compares "c" with "d".
  EXPECT_LT(field.CompareValues(recordA.data() + 3, recordB.data() + 3), 0);
}

}  // namespace
}  // namespace apprepo

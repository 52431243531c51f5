// A value read from a file must end inside the bytes it came with, whatever they hold.
#include <gtest/gtest.h>

#include "schema/FieldProperties.h"
#include "schema/field_test_support.h"

namespace apprepo {
namespace {

using field_test::ExactBytes;
using field_test::Hex;
using field_test::ToHex;

TEST(FieldBoundsTest, ValueLengthWithinRefusesValuesRunningPastTheEnd) {
  struct Case {
    FieldKind kind;
    std::string bytes;
    int32_t length;  // -1: runs past the end
  };
  const Case cases[] = {
      {fkUTF8Text, "", -1},
      {fkUTF8Text, Hex("03 61 62"), -1},
      {fkUTF8Text, Hex("03 61 62 63"), 4},
      {fkUTF8Text, Hex("03 61 62 63 64"), 4},  // what follows is the next value's
      {fkUTF8Text, Hex("C8"), -1},             // prefix cut short
      {fkUTF8Text, Hex("C8 01") + std::string(199, 'x'), -1},
      {fkUTF8Text, Hex("C8 01") + std::string(200, 'x'), 202},
      {fkUTF8Text, Hex("FF FF FF FF 0F"), -1},  // 4 GiB announced, nothing there
      {fkBytes, Hex("FF FF FF FF FF 01"), -1},  // a prefix longer than a 32-bit varint
      {fkCP1252Text, Hex("80 00"), 2},          // zero in two bytes is still a value
      {fkVarUnsigned32, "", -1},
      {fkVarUnsigned32, Hex("AC"), -1},
      {fkVarUnsigned32, Hex("AC 02"), 2},
      {fkVarUnsigned32, Hex("FF FF FF FF 0F"), 5},
      {fkVarSigned32, Hex("FF FF FF FF FF 01"), -1},
      {fkVarUnsigned64, Hex("FF FF FF FF FF FF FF FF FF 01"), 10},
      {fkVarSigned64, Hex("FF FF FF FF FF FF FF FF FF FF 01"), -1},
      {fkSigned64, Hex("01 02 03 04 05 06 07"), -1},
      {fkSigned64, Hex("01 02 03 04 05 06 07 08"), 8},
      {fkFlag, "", -1},
      {fkBytesOutside, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " " << ToHex(c.bytes.substr(0, 6))
                                    << " (" << c.bytes.size() << " bytes)");
    const ExactBytes value(c.bytes);
    EXPECT_EQ(TTableFieldProperties("F", c.kind).ValueLengthWithin(value.data(), value.end()),
              c.length);
  }
}

// Whatever a checked value holds, decoding it stays inside its bytes (AddressSanitizer watches
// the exact-size buffers).
TEST(FieldBoundsTest, CheckedValuesDecodeInsideTheirBytes) {
  const std::string samples[] = {Hex("80 00"), Hex("FF FF FF FF 0F"),
                                 Hex("FF FF FF FF FF FF FF FF FF 01"), Hex("81 01") + "x",
                                 Hex("00 00 00 00 00 00 00 00")};
  for (int code = 0; code <= kLastFieldKind; ++code) {
    TTableFieldProperties field("F", static_cast<FieldKind>(code));
    for (const std::string& bytes : samples) {
      const ExactBytes value(bytes);
      if (field.ValueLengthWithin(value.data(), value.end()) < 0) continue;
      SCOPED_TRACE(testing::Message() << "kind " << code << " " << ToHex(bytes));
      Variant v;
      field.ValueToVariant(value.data(), v);
      (void)field.ValueToText(value.data());
      const ExactBytes same(bytes);
      EXPECT_EQ(field.CompareValues(value.data(), same.data()), 0);
    }
  }
}

}  // namespace
}  // namespace apprepo

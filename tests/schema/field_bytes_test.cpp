// The exact bytes of field values: encoders, defaults and lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "buffers/StoreException.h"
#include "schema/FieldProperties.h"
#include "schema/field_test_support.h"

namespace apprepo {
namespace {

using field_test::ExactBytes;
using field_test::Hex;
using field_test::ToHex;

// Pins the exact bytes that field values take in the file, so a change to an encoder, a default or
// a length shows up as a changed hex string. Nearly every test walks a table of cases, builds a
// fresh field of the kind in question and compares the result as hex, so the cases share no state.
// An encoder asked for a kind it does not serve answers an empty string, while a number that its
// varint cannot express raises EStoreException. The closing tests turn round and measure finished
// values, the defaults of the kinds listed here among them.
constexpr FieldKind kAllKinds[] = {
    fkNone,       fkFlag,     fkUnsigned8, fkUnsigned16,    fkUnsigned24,  fkSigned32,
    fkSigned64,   fkMoney,    fkReal64,    fkVarUnsigned32, fkVarSigned32, fkVarUnsigned64,
    fkCP1252Text, fkUTF8Text, fkBytes,     fkBytesOutside,  fkVarSigned64};

TEST(FieldKindTest, CodesAndSizesAreThoseOfTheFileFormat) {
  struct Case {
    FieldKind kind;
    int code;
    int32_t size;
    const char* defaultValue;
  };
  // A size of zero or more is the byte count of the value. Negative sizes mark values that must be
  // measured from their own bytes or lie elsewhere: -1 for varints, -2 for a length prefix with
  // its data, -3 for data outside the record.
  const Case cases[] = {
      {fkNone, 0, 0, ""},
      {fkFlag, 1, 1, "00"},
      {fkUnsigned8, 2, 1, "00"},
      {fkUnsigned16, 3, 2, "00 00"},
      {fkUnsigned24, 4, 3, "00 00 00"},
      {fkSigned32, 5, 4, "00 00 00 00"},
      {fkSigned64, 6, 8, "00 00 00 00 00 00 00 00"},
      {fkMoney, 7, 8, "00 00 00 00 00 00 00 00"},
      {fkReal64, 8, 8, "00 00 00 00 00 00 00 00"},
      {fkVarUnsigned32, 9, -1, "00"},
      {fkVarSigned32, 10, -1, "00"},
      {fkVarUnsigned64, 11, -1, "00"},
      {fkCP1252Text, 12, -2, "00"},
      {fkUTF8Text, 13, -2, "00"},
      {fkBytes, 14, -2, "00"},
      {fkBytesOutside, 15, -3, ""},
      {fkVarSigned64, 16, -1, "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(static_cast<int>(c.kind), c.code);
    EXPECT_EQ(FieldSizeOf(c.kind), c.size);
    TTableFieldProperties field("F", c.kind);
    EXPECT_EQ(field.Size, c.size);
    EXPECT_EQ(ToHex(field.DefaultValue), c.defaultValue);
    // DefaultLength is held apart from DefaultValue, so the two have to change together; for
    // fkNone and fkBytesOutside both are empty.
    EXPECT_EQ(field.DefaultLength, static_cast<int32_t>(field.DefaultValue.size()));
    EXPECT_EQ(field.PendingInsertAt, -1);
    EXPECT_EQ(IsFixedKind(c.kind), c.code >= 1 && c.code <= 8);
    // Code 16 is a varint kind although it lies apart from 9 to 11, so a plain range test would
    // miss it. Code 0 belongs to none of the four groups.
    EXPECT_EQ(IsVarIntKind(c.kind), c.code == 9 || c.code == 10 || c.code == 11 || c.code == 16);
    EXPECT_EQ(IsLengthPrefixedKind(c.kind), c.code >= 12 && c.code <= 14);
    EXPECT_EQ(IsOutsideKind(c.kind), c.code == 15);
  }
  EXPECT_TRUE(IsFieldKind(16));
  EXPECT_FALSE(IsFieldKind(17));
  // Together the three options fill just the low three bits of the options value.
  EXPECT_EQ(FieldIndexed | FieldUnique | FieldIgnoreCase, 7);
}

TEST(FieldEncodeTest, Int64GivesTheBytesOfEachKind) {
  struct Case {
    FieldKind kind;
    int64_t x;
    const char* bytes;
  };
  // Fixed kinds keep the low bytes, lowest first: 300 is 0x12C, so one byte holds 2C. Varints
  // carry seven bits a byte, low group first, with the top bit set while more follow: 300 gives AC
  // 02. Signed varints first map x to 2x - 1 when positive and to -2x when negative, so 1, -1, 2
  // become 1, 2, 3. This is not the usual zigzag, which gives -1 the code 1.
  const Case cases[] = {
      {fkUnsigned8, 300, "2C"},
      {fkUnsigned16, 0x1234, "34 12"},
      {fkUnsigned24, 0x123456, "56 34 12"},
      {fkUnsigned24, 0x1FFFFFF, "FF FF FF"},  // cut to its low bytes
      {fkSigned32, -1, "FF FF FF FF"},
      {fkSigned32, 0x100000005LL, "05 00 00 00"},
      {fkSigned64, -2, "FE FF FF FF FF FF FF FF"},
      {fkVarUnsigned32, 0, "00"},
      {fkVarUnsigned32, 127, "7F"},
      {fkVarUnsigned32, 128, "80 01"},
      {fkVarUnsigned32, 300, "AC 02"},
      {fkVarUnsigned32, 0xFFFFFFFFLL, "FF FF FF FF 0F"},
      {fkVarUnsigned32, 0x100000001LL, "01"},  // the low 32 bits
      {fkVarUnsigned32, -1, "FF FF FF FF 0F"},
      {fkVarSigned32, 0, "00"},
      {fkVarSigned32, 1, "01"},
      {fkVarSigned32, -1, "02"},
      {fkVarSigned32, 2, "03"},
      {fkVarSigned32, 64, "7F"},
      {fkVarSigned32, -64, "80 01"},
      {fkVarSigned32, 2147483647, "FD FF FF FF 0F"},
      {fkVarUnsigned64, 0x100000000LL, "80 80 80 80 10"},
      {fkVarUnsigned64, std::numeric_limits<int64_t>::max(), "FF FF FF FF FF FF FF FF 7F"},
      {fkVarSigned64, 0x100000000LL, "FF FF FF FF 1F"},
      {fkVarSigned64, -1, "02"},
      {fkVarSigned64, 1LL << 62, "FF FF FF FF FF FF FF FF 7F"},
      {fkNone, 1, ""},
      {fkFlag, 1, ""},
      {fkMoney, 1, ""},
      {fkReal64, 1, ""},
      {fkCP1252Text, 1, ""},
      {fkUTF8Text, 1, ""},
      {fkBytes, 1, ""},
      {fkBytesOutside, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " x " << c.x);
    EXPECT_EQ(ToHex(TTableFieldProperties("F", c.kind).EncodeInt64(c.x)), c.bytes);
  }
}

TEST(FieldEncodeTest, Int32SignExtendsAndRefusesNegativeUnsignedVarints) {
  struct Case {
    FieldKind kind;
    int32_t x;
    const char* bytes;
  };
  // A negative number for an unsigned varint kind answers empty here, whereas EncodeInt64 stores
  // -1 as its low 32 bits for fkVarUnsigned32 and raises for fkVarUnsigned64. The smallest int32
  // fits fkVarSigned64 because its code, 2^32, has room there.
  const Case cases[] = {
      {fkUnsigned16, -1, "FF FF"},
      {fkSigned32, -2, "FE FF FF FF"},
      {fkSigned64, -1, "FF FF FF FF FF FF FF FF"},
      {fkVarUnsigned32, 300, "AC 02"},
      {fkVarUnsigned32, -1, ""},
      {fkVarSigned32, -1, "02"},
      {fkVarUnsigned64, 5, "05"},
      {fkVarUnsigned64, -5, ""},
      {fkVarSigned64, -1, "02"},
      {fkVarSigned64, std::numeric_limits<int32_t>::min(), "80 80 80 80 10"},
      {fkMoney, 5, ""},
      {fkUTF8Text, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " x " << c.x);
    EXPECT_EQ(ToHex(TTableFieldProperties("F", c.kind).EncodeInt32(c.x)), c.bytes);
  }
}

// The varint codec has no form for these numbers: the encoders let its error through rather
// than store a different number.
TEST(FieldEncodeTest, NumbersWithoutAVarintRaise) {
  // The code of INT32_MIN would be 2^32, one more than 32 bits can hold.
  EXPECT_THROW(TTableFieldProperties("F", fkVarSigned32).EncodeInt32(INT32_MIN), EStoreException);
  // Read as 32 signed bits, 0x80000000 is INT32_MIN again; taken as a positive number its code
  // would be 2^32 - 1 and would fit.
  EXPECT_THROW(TTableFieldProperties("F", fkVarSigned32).EncodeInt64(0x80000000LL),
               EStoreException);
  EXPECT_THROW(TTableFieldProperties("F", fkVarUnsigned64).EncodeInt64(-1), EStoreException);
  EXPECT_THROW(TTableFieldProperties("F", fkVarSigned64).EncodeInt64(INT64_MIN), EStoreException);
  // 2^62 is the largest positive number that encodes, with the code 2^63 - 1; the next one would
  // need 2^63 + 1.
  EXPECT_THROW(TTableFieldProperties("F", fkVarSigned64).EncodeInt64((1LL << 62) + 1),
               EStoreException);
  // The same text for fkVarUnsigned32 does not raise but wraps to FF FF FF FF 0F.
  EXPECT_THROW(TTableFieldProperties("F", fkVarUnsigned64).ParseText("-1"), EStoreException);
}

TEST(FieldEncodeTest, MoneyRealAndTextEncodeOnlyTheirKinds) {
  // EncodeMoney takes the amount already scaled by 10,000: 15000 is 0x3A98 and stands for 1.5, as
  // the ParseText cases show.
  EXPECT_EQ(ToHex(TTableFieldProperties("F", fkMoney).EncodeMoney(15000)),
            "98 3A 00 00 00 00 00 00");
  EXPECT_EQ(ToHex(TTableFieldProperties("F", fkMoney).EncodeMoney(-1)), "FF FF FF FF FF FF FF FF");
  EXPECT_EQ(TTableFieldProperties("F", fkSigned64).EncodeMoney(15000), "");
  EXPECT_EQ(ToHex(TTableFieldProperties("F", fkReal64).EncodeReal(1.5)), "00 00 00 00 00 00 F8 3F");
  EXPECT_EQ(TTableFieldProperties("F", fkMoney).EncodeReal(1.5), "");

  struct Case {
    FieldKind kind;
    const char* text;
    const char* bytes;
  };
  // The input is UTF-8, and the prefix counts the stored bytes after conversion: é is two bytes as
  // UTF-8 but one in CP1252. An empty text is still a value, 00, unlike the empty answer for a
  // kind that takes no text.
  const Case cases[] = {
      {fkUTF8Text, "abc", "03 61 62 63"},
      {fkUTF8Text, "", "00"},
      {fkUTF8Text, "\xC3\xA9", "02 C3 A9"},
      {fkCP1252Text, "\xC3\xA9", "01 E9"},      // é
      {fkCP1252Text, "\xE2\x82\xAC", "01 80"},  // €
      {fkCP1252Text, "", "00"},
      {fkSigned32, "abc", ""},
      {fkBytes, "abc", ""},
      {fkBytesOutside, "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " text " << c.text);
    EXPECT_EQ(ToHex(TTableFieldProperties("F", c.kind).EncodeText(c.text)), c.bytes);
  }
}

TEST(FieldEncodeTest, LengthPrefixedAroundTheOneBytePrefix) {
  EXPECT_EQ(ToHex(LengthPrefixed("")), "00");
  struct Case {
    size_t length;
    const char* prefix;
  };
  // The lengths sit on both sides of each step: 127 is the last to fit seven bits and 16383 the
  // last to fit fourteen.
  const Case cases[] = {{1, "01"},      {127, "7F"},      {128, "80 01"},
                        {200, "C8 01"}, {16383, "FF 7F"}, {16384, "80 80 01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'x');
    const TValueBytes value = LengthPrefixed(text);
    const std::string prefix = Hex(c.prefix);
    EXPECT_EQ(ToHex(value.substr(0, prefix.size())), c.prefix);
    // Together with the check before it this fixes the prefix length too, since a longer or
    // shorter prefix would shift the text.
    EXPECT_EQ(value.substr(prefix.size()), text);
  }
}

TEST(FieldEncodeTest, ParseTextGivesTheBytesTheTextDenotes) {
  struct Case {
    FieldKind kind;
    const char* text;
    const char* bytes;
  };
  // Parsing is lenient: text without a number gives zero, trailing letters are ignored, and
  // numbers too big for a fixed kind keep their low bytes. Money drops digits after the fourth
  // decimal instead of rounding, so 1.23456 is 12,345 and not 12,346. A flag is set by the whole
  // word true in either case or by a nonzero number.
  const Case cases[] = {
      {fkMoney, "1.5", "98 3A 00 00 00 00 00 00"},
      {fkMoney, "1.23456", "39 30 00 00 00 00 00 00"},  // 12,345
      {fkMoney, ".5", "88 13 00 00 00 00 00 00"},       // 5,000
      {fkMoney, "abc", "00 00 00 00 00 00 00 00"},
      {fkMoney, "-1.5", "68 C5 FF FF FF FF FF FF"},
      {fkFlag, "TRUE", "01"},
      {fkFlag, "true", "01"},
      {fkFlag, "2", "01"},
      {fkFlag, "-1", "01"},
      {fkFlag, "yes", "00"},
      {fkFlag, "0", "00"},
      {fkFlag, "", "00"},
      {fkFlag, "truee", "00"},
      {fkUnsigned8, "300", "2C"},
      {fkUnsigned24, "1193046", "56 34 12"},
      {fkSigned32, " -42", "D6 FF FF FF"},
      {fkSigned32, "- 7", "F9 FF FF FF"},
      {fkSigned32, "12abc", "0C 00 00 00"},
      {fkSigned32, "4294967297", "01 00 00 00"},  // wraps
      {fkSigned64, "-2", "FE FF FF FF FF FF FF FF"},
      {fkVarUnsigned32, "300", "AC 02"},
      {fkVarUnsigned32, "-1", "FF FF FF FF 0F"},
      {fkVarSigned32, "-1", "02"},
      {fkVarUnsigned64, "4294967296", "80 80 80 80 10"},
      {fkVarSigned64, "4294967296", "FF FF FF FF 1F"},
      {fkReal64, "1.5", "00 00 00 00 00 00 F8 3F"},
      {fkReal64, "abc", "00 00 00 00 00 00 00 00"},
      {fkUTF8Text, "abc", "03 61 62 63"},
      {fkCP1252Text, "\xC3\xA9", "01 E9"},
      {fkBytes, "abc", ""},
      {fkBytesOutside, "abc", ""},
      {fkNone, "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " text '" << c.text << "'");
    EXPECT_EQ(ToHex(TTableFieldProperties("F", c.kind).ParseText(c.text)), c.bytes);
  }
}

TEST(FieldLengthTest, ValueLengthDelimitsEveryKind) {
  struct Case {
    FieldKind kind;
    std::string bytes;
    int32_t length;
  };
  // The length includes the prefix: 128 bytes of data need two prefix bytes and make 130, and
  // 16384 need three and make 16387.
  const Case cases[] = {
      {fkUTF8Text, Hex("03 61 62 63"), 4},
      {fkUTF8Text, Hex("00"), 1},
      {fkUTF8Text, Hex("7F") + std::string(127, 'x'), 128},
      {fkUTF8Text, Hex("80 01") + std::string(128, 'x'), 130},
      {fkUTF8Text, Hex("C8 01") + std::string(200, 'x'), 202},
      {fkBytes, Hex("80 80 01") + std::string(16384, 'x'), 16387},
      {fkVarUnsigned32, Hex("AC 02"), 2},
      {fkVarSigned64, Hex("FF FF FF FF FF FF FF FF 7F"), 9},
      {fkSigned64, Hex("01 02 03 04 05 06 07 08"), 8},
      {fkUnsigned24, Hex("01 02 03"), 3},
      {fkFlag, Hex("01"), 1},
      {fkBytesOutside, "", 0},
      {fkNone, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << int(c.kind) << " " << ToHex(c.bytes.substr(0, 4)));
    TTableFieldProperties field("F", c.kind);
    const ExactBytes value(c.bytes);
    // ValueLength is given no end, so it may be called only on a value known to be whole; on such
    // values it must agree with the bounded form.
    EXPECT_EQ(field.ValueLength(value.data()), c.length);
    EXPECT_EQ(field.ValueLengthWithin(value.data(), value.end()), c.length);
  }
}

TEST(FieldLengthTest, EveryKindsDefaultIsOneWholeValue) {
  // Only kinds in kAllKinds are visited, so a new kind has to be added to that list to be covered.
  for (FieldKind kind : kAllKinds) {
    SCOPED_TRACE(int(kind));
    TTableFieldProperties field("F", kind);
    const ExactBytes value(field.DefaultValue);
    EXPECT_EQ(field.ValueLengthWithin(value.data(), value.end()), field.DefaultLength);
    // The default reads as zero or empty.
    const std::string text = field.ValueToText(value.data());
    EXPECT_TRUE(text == "" || text == "0" || text == "false") << text;
  }
}

}  // namespace
}  // namespace apprepo

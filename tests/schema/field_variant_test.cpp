// Variants into field values and back, and the conversions the encoders rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "buffers/StoreException.h"
#include "schema/FieldProperties.h"
#include "schema/field_test_support.h"

namespace apprepo {
namespace {

using field_test::ExactBytes;
using field_test::Hex;
using field_test::ToHex;

// Checks how variants become field bytes and how bytes become variants again. EncodeVariant and
// ValueToVariant are tested apart first, then joined in a round trip that must keep the bytes. The
// remaining tests call the conversion functions directly: VariantReadInt64 gives 0 for what it
// does not take as an integer, whereas the VariantTo functions for numbers and booleans parse
// text, round, and raise EVariantError on failure. The last test covers the variant's own
// accessors, references and equality.
TEST(FieldVariantTest, EncodeVariantGivesTheBytesOfEachKind) {
  struct Case {
    FieldKind kind;
    Variant v;
    // Compared as text with the output of ToHex, so it must be in the same form: capital digits
    // with one space between bytes.
    const char* bytes;
  };
  // The integer kinds take only integers and booleans; text, doubles and currency become 0 without
  // an error. Integers are cut to the field's width, so 0x1FF in one byte is FF. True is 65535 in
  // an integer field, "255" in a text field and 01 in a flag. Money is scaled by 10000, so
  // Int32(-1) is stored as -10000.
  const Case cases[] = {
      {fkUTF8Text, Variant(), "04 6E 75 6C 6C"},  // "null"
      {fkUTF8Text, Variant::Null(), "04 6E 75 6C 6C"},
      {fkVarUnsigned32, Variant(), "00"},
      {fkVarUnsigned32, Variant::Null(), "00"},
      {fkBytes, Variant(), "00"},
      {fkBytes, Variant("abc"), "00"},
      {fkBytesOutside, Variant(), ""},
      {fkNone, Variant::Int32(5), ""},
      {fkSigned32, Variant("12"), "00 00 00 00"},  // text is not read as a number
      {fkSigned32, Variant::Double(12), "00 00 00 00"},
      {fkSigned32, Variant::Currency(120000), "00 00 00 00"},
      {fkSigned32, Variant::Boolean(true), "FF FF 00 00"},
      {fkSigned32, Variant::Int8(-5), "FB FF FF FF"},
      {fkSigned32, Variant::Reference(Variant::Int16(7)), "07 00 00 00"},
      {fkSigned64, Variant::UInt64(std::numeric_limits<uint64_t>::max()),
       "FF FF FF FF FF FF FF FF"},
      {fkUnsigned8, Variant::UInt32(0x1FF), "FF"},
      {fkVarSigned32, Variant::Int32(-1), "02"},
      {fkVarUnsigned32, Variant::Int64(300), "AC 02"},
      {fkVarSigned64, Variant::Int64(0x100000000LL), "FF FF FF FF 1F"},
      {fkFlag, Variant::Boolean(true), "01"},
      {fkFlag, Variant::Int32(0), "00"},
      {fkFlag, Variant::Int32(-3), "01"},
      {fkFlag, Variant("true"), "01"},
      {fkFlag, Variant(u"FALSE"), "00"},
      {fkFlag, Variant(), "00"},
      {fkMoney, Variant(), "00 00 00 00 00 00 00 00"},
      {fkMoney, Variant::Double(1.5), "98 3A 00 00 00 00 00 00"},
      {fkMoney, Variant("1.5"), "98 3A 00 00 00 00 00 00"},
      {fkMoney, Variant::Currency(5), "05 00 00 00 00 00 00 00"},
      {fkMoney, Variant::Int32(-1), "F0 D8 FF FF FF FF FF FF"},
      {fkReal64, Variant::Double(1.5), "00 00 00 00 00 00 F8 3F"},
      {fkReal64, Variant(" 1.5 "), "00 00 00 00 00 00 F8 3F"},
      {fkReal64, Variant::Currency(15000), "00 00 00 00 00 00 F8 3F"},
      {fkUTF8Text, Variant("abc"), "03 61 62 63"},
      {fkUTF8Text, Variant(u"\u00e9"), "02 C3 A9"},
      {fkUTF8Text, Variant(std::string()), "00"},
      {fkUTF8Text, Variant::Boolean(true), "03 32 35 35"},  // "255"
      {fkUTF8Text, Variant::Int64(-5), "02 2D 35"},
      {fkUTF8Text, Variant::Double(0.1), "03 30 2E 31"},
      {fkUTF8Text, Variant::Single(0.1f), "03 30 2E 31"},
      {fkUTF8Text, Variant::Currency(15000), "04 31 2E 35 30"},
      {fkUTF8Text, Variant::Reference(Variant("ab")), "02 61 62"},
      {fkCP1252Text, Variant(u"\u00e9"), "01 E9"},
      {fkCP1252Text, Variant(Utf8ToAnsi("\xC3\xA9")), "01 E9"},  // 8-bit text is ANSI
      {fkCP1252Text, Variant(), "04 6E 75 6C 6C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "kind " << int(c.kind) << " variant " << VariantTypeName(c.v.Type()));
    EXPECT_EQ(ToHex(TTableFieldProperties("F", c.kind).EncodeVariant(c.v)), c.bytes);
  }
}

// Flag, double and money fields use the strict conversions, so text that cannot be read raises
// instead of storing a zero.
TEST(FieldVariantTest, EncodeVariantRaisesWhereTheConversionFails) {
  EXPECT_THROW(TTableFieldProperties("F", fkReal64).EncodeVariant(Variant("abc")), EVariantError);
  EXPECT_THROW(TTableFieldProperties("F", fkFlag).EncodeVariant(Variant("yes")), EVariantError);
  // Null raises for a flag, although an unassigned variant is stored as 00.
  EXPECT_THROW(TTableFieldProperties("F", fkFlag).EncodeVariant(Variant::Null()), EVariantError);
  // 1e300 times 10000 is far beyond a 64-bit count.
  EXPECT_THROW(TTableFieldProperties("F", fkMoney).EncodeVariant(Variant::Double(1e300)),
               EVariantError);
  EXPECT_THROW(TTableFieldProperties("F", fkMoney).EncodeVariant(Variant::Double(NAN)),
               EVariantError);
  // Text fields write a date-time in ISO form, and day 10,000,000 lies after the last day of year
  // 9999, which is 2958465.
  EXPECT_THROW(TTableFieldProperties("F", fkUTF8Text).EncodeVariant(Variant::DateTime(1e7)),
               EVariantError);
  // Kept rather than stored as another number.
  EXPECT_THROW(TTableFieldProperties("F", fkVarUnsigned64).EncodeVariant(Variant::Int32(-1)),
               EStoreException);
  // The first check of this test already requires the exception; this block reads its message,
  // which names the source and target types.
  try {
    TTableFieldProperties("F", fkReal64).EncodeVariant(Variant("abc"));
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Double)");
  }
}

TEST(FieldVariantTest, ValueToVariantGivesTheAlternativeOfEachKind) {
  struct Case {
    FieldKind kind;
    std::string bytes;
    Variant v;
  };
  // The type matters as much as the number. Three unsigned bytes come back as Int32, and an
  // unsigned 64-bit varint as Int64, so 2^63 turns into the smallest int64. UTF-8 text becomes a
  // UTF-16 string except when empty, and CP1252 text stays an 8-bit string.
  const Case cases[] = {
      {fkUTF8Text, Hex("00"), Variant(std::string())},  // not a UTF-16 string
      {fkUTF8Text, Hex("03 61 62 63"), Variant(u"abc")},
      {fkUTF8Text, Hex("02 C3 A9"), Variant(u"\u00e9")},
      {fkCP1252Text, Hex("00"), Variant(std::string())},
      {fkCP1252Text, Hex("01 E9"), Variant(Utf8ToAnsi("\xC3\xA9"))},
      {fkBytes, Hex("02 00 FF"), Variant(std::string("\0\xFF", 2))},
      {fkBytesOutside, "", Variant(std::string())},
      {fkNone, "", Variant(std::string())},
      {fkFlag, Hex("02"), Variant::Boolean(true)},
      {fkUnsigned8, Hex("FF"), Variant::UInt8(255)},
      {fkUnsigned16, Hex("FF FF"), Variant::UInt16(65535)},
      {fkUnsigned24, Hex("56 34 12"), Variant::Int32(0x123456)},
      {fkSigned32, Hex("FE FF FF FF"), Variant::Int32(-2)},
      {fkVarSigned32, Hex("02"), Variant::Int32(-1)},
      {fkVarUnsigned32, Hex("FF FF FF FF 0F"), Variant::UInt32(0xFFFFFFFFu)},
      {fkSigned64, Hex("FE FF FF FF FF FF FF FF"), Variant::Int64(-2)},
      {fkVarUnsigned64, Hex("80 80 80 80 80 80 80 80 80 01"),
       Variant::Int64(std::numeric_limits<int64_t>::min())},
      {fkVarSigned64, Hex("FF FF FF FF 1F"), Variant::Int64(0x100000000LL)},
      {fkMoney, Hex("98 3A 00 00 00 00 00 00"), Variant::Currency(15000)},
      {fkReal64, Hex("00 00 00 00 00 00 F8 3F"), Variant::Double(1.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind));
    const ExactBytes value(c.bytes);
    // Starts as null, so a call that left the variant untouched would fail the type check for each
    // kind.
    Variant v = Variant::Null();
    TTableFieldProperties("F", c.kind).ValueToVariant(value.data(), v);
    // Equality already covers the type, but this check names the type received when it is wrong.
    EXPECT_EQ(v.Type(), c.v.Type()) << VariantTypeName(v.Type());
    EXPECT_TRUE(v == c.v);
  }
}

// What a field gives as a variant it takes back as the same bytes.
TEST(FieldVariantTest, VariantRoundTripKeepsTheBytes) {
  struct Case {
    FieldKind kind;
    std::string bytes;
  };
  // Only bytes that the encoder itself would write can come back unchanged: a flag of 02 would
  // return as 01. fkBytes has no row, because EncodeVariant stores 00 for it even when given
  // "abc". The empty UTF-8 text is listed because it travels as an 8-bit string, unlike longer
  // text. 80 80 80 80 10 is 2^32, a value that needs more than 32 bits.
  const Case cases[] = {
      {fkFlag, Hex("01")},
      {fkUnsigned8, Hex("80")},
      {fkUnsigned16, Hex("34 12")},
      {fkUnsigned24, Hex("56 34 12")},
      {fkSigned32, Hex("00 00 00 80")},
      {fkSigned64, Hex("01 02 03 04 05 06 07 88")},
      {fkMoney, Hex("98 3A 00 00 00 00 00 00")},
      {fkReal64, Hex("9A 99 99 99 99 99 B9 3F")},
      {fkVarUnsigned32, Hex("AC 02")},
      {fkVarSigned32, Hex("02")},
      {fkVarUnsigned64, Hex("80 80 80 80 10")},
      {fkVarSigned64, Hex("FF FF FF FF 1F")},
      {fkUTF8Text, Hex("02 C3 A9")},
      {fkCP1252Text, Hex("02 E9 80")},
      {fkUTF8Text, Hex("00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " " << ToHex(c.bytes));
    TTableFieldProperties field("F", c.kind);
    const ExactBytes value(c.bytes);
    Variant v;
    field.ValueToVariant(value.data(), v);
    EXPECT_EQ(ToHex(field.EncodeVariant(v)), ToHex(c.bytes));
  }
}

// This is the lenient reading behind the integer kinds: it follows references, even nested ones,
// and never raises for the types listed here.
TEST(VariantConversionTest, ReadInt64FollowsTheEncodersRule) {
  EXPECT_EQ(VariantReadInt64(Variant()), 0);
  EXPECT_EQ(VariantReadInt64(Variant::Null()), 0);
  EXPECT_EQ(VariantReadInt64(Variant::Boolean(true)), 65535);
  EXPECT_EQ(VariantReadInt64(Variant::Boolean(false)), 0);
  EXPECT_EQ(VariantReadInt64(Variant::UInt16(65535)), 65535);
  EXPECT_EQ(VariantReadInt64(Variant::Int64(-7)), -7);
  EXPECT_EQ(VariantReadInt64(Variant::Reference(Variant::Reference(Variant::Int8(3)))), 3);
  // Each of these stands for 5 and still reads as 0, because no conversion from text or fractions
  // is tried.
  for (const Variant& v : {Variant("5"), Variant(u"5"), Variant::Double(5), Variant::Single(5),
                           Variant::Currency(50000), Variant::DateTime(5)}) {
    EXPECT_EQ(VariantReadInt64(v), 0) << VariantTypeName(v.Type());
  }
}

TEST(VariantConversionTest, PlatformConversions) {
  // Blanks around the word and its letter case do not matter, but a blank inside it does, as "tr
  // ue" shows below. Text that is a number counts as true when it is not zero.
  EXPECT_TRUE(VariantToBoolean(Variant(" True ")));
  EXPECT_TRUE(VariantToBoolean(Variant("0.5")));
  EXPECT_FALSE(VariantToBoolean(Variant("0")));
  EXPECT_FALSE(VariantToBoolean(Variant::Currency(0)));
  EXPECT_THROW(VariantToBoolean(Variant("")), EVariantError);
  EXPECT_THROW(VariantToBoolean(Variant("tr ue")), EVariantError);

  EXPECT_EQ(VariantToInt32(Variant::Double(2.5)), 2);  // halves to even
  EXPECT_EQ(VariantToInt32(Variant::Double(3.5)), 4);
  EXPECT_EQ(VariantToInt32(Variant(" 12 ")), 12);
  // Currency 15000 is 1.5, a half that rounds to the even 2.
  EXPECT_EQ(VariantToInt32(Variant::Currency(15000)), 2);
  EXPECT_EQ(VariantToInt32(Variant::UInt32(2147483647)), 2147483647);
  // One past the largest int32 raises here, where VariantReadInt64 followed by a cut to the
  // field's width would wrap.
  EXPECT_THROW(VariantToInt32(Variant::UInt32(2147483648u)), EVariantError);
  EXPECT_THROW(VariantToInt32(Variant::Int64(-2147483649LL)), EVariantError);
  EXPECT_THROW(VariantToInt32(Variant::Double(NAN)), EVariantError);
  EXPECT_THROW(VariantToInt32(Variant("abc")), EVariantError);
  EXPECT_THROW(VariantToInt32(Variant::Null()), EVariantError);

  // Rounding is done on the scaled value: 1.23455 is 12345.5 and goes to the even 12346, 1.23445
  // is 12344.5 and goes to 12344, and 1.234451 is just above the half and goes up to 12345.
  // ReadTextMoney differs, as it cuts the extra digits off.
  EXPECT_EQ(VariantToCurrency(Variant("1.23455")), 12346);  // halves to even
  EXPECT_EQ(VariantToCurrency(Variant("1.23445")), 12344);
  EXPECT_EQ(VariantToCurrency(Variant("1.234451")), 12345);
  EXPECT_EQ(VariantToCurrency(Variant("-0.00005")), 0);
  EXPECT_EQ(VariantToCurrency(Variant("922337203685477.5807")),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(VariantToCurrency(Variant("1E2")), 1000000);
  // The largest whole amount: times 10000 it is 9223372036854770000, just below the int64 limit of
  // 9223372036854775807. One more gives 9223372036854780000 and raises.
  EXPECT_EQ(VariantToCurrency(Variant::Int64(922337203685477LL)), 9223372036854770000LL);
  EXPECT_THROW(VariantToCurrency(Variant::Int64(922337203685478LL)), EVariantError);
  EXPECT_THROW(VariantToCurrency(Variant("922337203685477.5808")), EVariantError);

  EXPECT_EQ(VariantToDouble(Variant::DateTime(1.25)), 1.25);
  // 2^63 must be read as unsigned; as a signed number it would come out negative.
  EXPECT_EQ(VariantToDouble(Variant::UInt64(1ULL << 63)), 9223372036854775808.0);
  // True is 1 here, against 65535 in VariantReadInt64 and "255" in VariantToText.
  EXPECT_EQ(VariantToDouble(Variant::Boolean(true)), 1);
  EXPECT_THROW(VariantToDouble(Variant("1.5.")), EVariantError);
}

TEST(VariantConversionTest, TextOfEveryAlternative) {
  struct Case {
    Variant v;
    std::string text;
  };
  // An 8-bit string passes through unchanged, even E9, which is not valid UTF-8 on its own, while
  // a UTF-16 string is turned into UTF-8. A single is written with fewer digits than a double, or
  // 1.1f would show the digits its rounding adds.
  const Case cases[] = {
      {Variant(), "null"},
      {Variant::Null(), "null"},
      {Variant::Boolean(false), "0"},
      {Variant::Boolean(true), "255"},
      {Variant::Int8(-128), "-128"},
      {Variant::Int16(-32768), "-32768"},
      {Variant::Int32(std::numeric_limits<int32_t>::min()), "-2147483648"},
      {Variant::Int64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Variant::UInt8(255), "255"},
      {Variant::UInt16(65535), "65535"},
      {Variant::UInt32(4294967295u), "4294967295"},
      {Variant::UInt64(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Variant::Currency(-15000), "-1.50"},
      {Variant::Single(1.1f), "1.1"},
      {Variant::Double(1.1), "1.1"},
      {Variant::DateTime(45000.75), "2023-03-15T18:00:00"},
      {Variant("\xE9"), "\xE9"},  // 8-bit bytes unchanged
      {Variant(u"\u20ac"), "\xE2\x82\xAC"},
      {Variant::Reference(Variant::Double(2.5)), "2.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VariantToText(c.v), c.text) << VariantTypeName(c.v.Type());
  }
}

// Accessors do not convert: a signed variant refuses UnsignedValue, an 8-bit string refuses
// UStringValue, and a variant that is no reference has no Target.
TEST(VariantTest, AccessorsRefuseOtherTypes) {
  EXPECT_EQ(Variant::Int16(-3).SignedValue(), -3);
  EXPECT_EQ(Variant::UInt64(5).UnsignedValue(), 5u);
  EXPECT_THROW(Variant::Int16(-3).UnsignedValue(), EVariantError);
  EXPECT_THROW(Variant("a").UStringValue(), EVariantError);
  EXPECT_THROW(Variant().Target(), EVariantError);
  const Variant inner = Variant::Int32(1);
  const Variant reference = Variant::Reference(inner);
  // A copied reference still leads to the same value and equals the original.
  const Variant copy = reference;
  EXPECT_TRUE(copy == reference);
  EXPECT_TRUE(copy.Target() == inner);
  // Equality includes the type, so the same number in two widths is not equal.
  EXPECT_FALSE(Variant::Int32(1) == Variant::Int64(1));
}

}  // namespace
}  // namespace apprepo

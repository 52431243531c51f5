// Text forms of field values: money, doubles, date-times, number reading, and the round trip
// text -> bytes -> text of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "schema/FieldEncodingText.h"
#include "schema/FieldProperties.h"
#include "schema/field_test_support.h"

namespace apprepo {
namespace {

using field_test::ExactBytes;
using field_test::Hex;

// Checks the text forms of field values in both directions. The first tests call the money, number
// and date-time functions directly with tables of inputs and exact results. The later ones go
// through a field: ParseText makes the bytes, ValueLengthWithin measures them and ValueToText
// reads them back, and stored bytes are also read without being parsed first. Reading integers and
// money accepts malformed text and keeps what it could read, while reading a double reports
// failure.
TEST(FieldTextTest, MoneyText) {
  struct Case {
    // Money is counted in ten-thousandths, so 15000 is 1.50.
    int64_t count;
    const char* text;
  };
  // The fraction has no digits, two or four, never one or three: 10000 gives "1", 15000 "1.50" and
  // 12340 "1.2340". The smallest int64 has no positive counterpart in 64 bits, so its sign cannot
  // be removed by plain negation.
  const Case cases[] = {
      {0, "0"},
      {10000, "1"},
      {15000, "1.50"},
      {12345, "1.2345"},
      {12340, "1.2340"},
      {5, "0.0005"},
      {-15000, "-1.50"},
      {-5, "-0.0005"},
      {100, "0.01"},
      {10, "0.0010"},
      {9999, "0.9999"},
      {1000000, "100"},
      {1234500, "123.45"},
      {-10000, "-1"},
      {std::numeric_limits<int64_t>::max(), "922337203685477.5807"},
      {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"},
  };
  for (const Case& c : cases) EXPECT_EQ(MoneyToText(c.count), c.text) << c.count;
}

TEST(FieldTextTest, ReadingMoney) {
  struct Case {
    const char* text;
    int64_t count;
  };
  // Reading stops at the first character that does not fit and keeps the number so far: "1.2.3"
  // gives 1.2 and "abc" gives 0. Digits after the fourth decimal are cut off, not rounded, so
  // "1.99999" is 19999. Blanks may stand before and after the sign but not after the point.
  const Case cases[] = {
      {"1.5", 15000},
      {"1.23456", 12345},
      {".5", 5000},
      {"abc", 0},
      {"", 0},
      {"  -  1.5", -15000},
      {"+2", 20000},
      {"1.2.3", 12000},
      {"5.", 50000},
      {"-.25", -2500},
      {". 5", 0},
      {"12abc", 120000},
      {"1.99999", 19999},
      {"\t0.0001", 1},
      {"-", 0},
      {"922337203685477.5807", std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadTextMoney(c.text), c.count) << c.text;
}

TEST(FieldTextTest, ReadingIntegers) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"", 0},   {"  42", 42}, {"\t\n-42", -42}, {"- 42", -42}, {"+ 7x", 7},
      {"x7", 0}, {"--1", 0},   {"0012", 12},     {"1 2", 1},
  };
  // Every value in the table fits 32 bits, so both widths must agree.
  for (const Case& c : cases) {
    EXPECT_EQ(ReadTextInt32(c.text), c.value) << c.text;
    EXPECT_EQ(ReadTextInt64(c.text), c.value) << c.text;
  }
  // Too large a number wraps instead of failing: 2^31 becomes -2^31 in 32 bits, and below, 2^64 -
  // 1 becomes -1 in 64 bits.
  EXPECT_EQ(ReadTextInt32("2147483648"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(ReadTextInt64("2147483648"), 2147483648LL);
  EXPECT_EQ(ReadTextInt64("18446744073709551615"), -1);
}

TEST(FieldTextTest, DoubleText) {
  struct Case {
    double value;
    const char* text;
  };
  // At most 15 significant digits are written. 1e14 has 15 digits and stays plain, while 1e15
  // needs 16 and takes an exponent. On the small side 0.00001 is still plain and 0.000001 becomes
  // "1E-6".
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {100, "100"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {123456789012345678.0, "1.23456789012346E17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {1.5e-7, "1.5E-7"},
      {1e300, "1E300"},
      {-1e-300, "-1E-300"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const Case& c : cases) EXPECT_EQ(RealToText(c.value, kDoubleTextDigits), c.text) << c.value;
  // As a double, 0.1f is 0.10000000149..., so nine digits would show 0.100000001. The next check
  // needs all eight digits of 16777216, which leaves eight as the count that satisfies both.
  EXPECT_EQ(RealToText(static_cast<double>(0.1f), kSingleTextDigits), "0.1");
  // The float literal is already 16777216, because 2^24 + 1 has no exact float form.
  EXPECT_EQ(RealToText(static_cast<double>(16777217.0f), kSingleTextDigits), "16777216");
}

TEST(FieldTextTest, ReadingDoubles) {
  double d = 7;
  EXPECT_TRUE(TryReadTextDouble(" 1.5 ", d));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(TryReadTextDouble("+2E3", d));
  EXPECT_EQ(d, 2000);
  EXPECT_TRUE(TryReadTextDouble("-.5", d));
  EXPECT_EQ(d, -0.5);
  EXPECT_TRUE(TryReadTextDouble("-INF", d));
  EXPECT_TRUE(std::isinf(d) && d < 0);
  EXPECT_TRUE(TryReadTextDouble("NAN", d));
  EXPECT_TRUE(std::isnan(d));
  // d holds NaN here, which equals nothing, so it needs a known value to show that a failed read
  // leaves it alone.
  d = 7;
  for (const char* bad : {"", " ", "abc", "1,5", "1.5x", "+-1", "1e999", "0x10"}) {
    EXPECT_FALSE(TryReadTextDouble(bad, d)) << bad;
    EXPECT_EQ(d, 7) << bad;
  }
}

TEST(FieldTextTest, DateTimeText) {
  struct Case {
    double days;
    const char* text;
  };
  // Days count from 1899-12-30, and the fraction is the time of day. Milliseconds appear only when
  // they are not zero. 0.99999999999 is less than a thousandth of a millisecond short of midnight
  // and rounds into the next day, while 2958465.9999999 is 8.64 ms short and stays on its own day.
  const Case cases[] = {
      {0, "1899-12-30T00:00:00"},
      {1.5, "1899-12-31T12:00:00"},
      {-1.25, "1899-12-29T06:00:00"},  // before the epoch the time still counts forward
      {45000, "2023-03-15T00:00:00"},
      {60, "1900-02-28T00:00:00"},
      {61, "1900-03-01T00:00:00"},
      {0.5 + 1.0 / 86400000, "1899-12-30T12:00:00.001"},
      {0.99999999999, "1899-12-31T00:00:00"},
      {-693593, "0001-01-01T00:00:00"},
      {2958465.9999999, "9999-12-31T23:59:59.991"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTimeToIsoText(c.days), c.text) << c.days;
  // Day 2958466 would be the first of year 10000, and -693594 the day before 0001-01-01. Both are
  // refused, as is NaN.
  EXPECT_THROW(DateTimeToIsoText(2958466), EVariantError);
  EXPECT_THROW(DateTimeToIsoText(-693594), EVariantError);
  EXPECT_THROW(DateTimeToIsoText(std::numeric_limits<double>::quiet_NaN()), EVariantError);
}

// ParseText then ValueToText gives the text back, for every kind with a text form.
TEST(FieldTextTest, TextRoundTripsThroughTheBytesOfEachKind) {
  struct Case {
    FieldKind kind;
    std::vector<const char*> texts;
  };
  // Texts must be written just as ValueToText writes them: money "1.5" would come back as "1.50".
  // The unsigned 64-bit list ends at 2^63 - 1, since larger values show as negative. Signed
  // varints store n > 0 as 2n - 1 and -n as 2n, so -2147483647 is stored as 4294967294, which
  // still fits 32 bits.
  const Case cases[] = {
      {fkFlag, {"true", "false"}},
      {fkUnsigned8, {"0", "1", "255"}},
      {fkUnsigned16, {"0", "65535"}},
      {fkUnsigned24, {"0", "65536", "16777215"}},
      {fkSigned32, {"0", "-1", "-2147483648", "2147483647"}},
      {fkSigned64, {"-9223372036854775808", "9223372036854775807"}},
      {fkMoney,
       {"0", "1", "1.50", "1.2345", "0.0005", "-1.50", "922337203685477.5807",
        "-922337203685477.5807"}},
      {fkReal64,
       {"0", "0.1", "-2.25", "1E20", "1.5E-7", "123456789012345", "0.00001", "3.14159265358979",
        "INF", "-INF", "NAN"}},
      {fkVarUnsigned32, {"0", "127", "128", "4294967295"}},
      {fkVarSigned32, {"0", "-1", "2147483647", "-2147483647"}},
      {fkVarUnsigned64, {"0", "9223372036854775807"}},
      {fkVarSigned64, {"0", "-1", "4611686018427387904", "-4611686018427387903"}},
      {fkUTF8Text, {"", "abc", "\xC3\xA9t\xC3\xA9", "a;b=c"}},
      {fkCP1252Text, {"", "abc", "\xC3\xA9\xE2\x82\xAC"}},
  };
  for (const Case& c : cases) {
    TTableFieldProperties field("F", c.kind);
    for (const char* text : c.texts) {
      SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " text " << text);
      const ExactBytes value(field.ParseText(text));
      // The value has to fill its buffer exactly. A failure ends the test here, before ValueToText
      // reads bytes of the wrong length.
      ASSERT_EQ(field.ValueLengthWithin(value.data(), value.end()),
                static_cast<int32_t>(value.size()));
      EXPECT_EQ(field.ValueToText(value.data()), text);
    }
  }
}

TEST(FieldTextTest, ValueToTextOfStoredBytes) {
  struct Case {
    FieldKind kind;
    std::string bytes;
    std::string text;
  };
  // These bytes include forms that the writing side need not produce, such as a flag of 02, which
  // reads as true. AC 02 is 44 + 2 * 128 = 300, and 56 34 12 is 0x123456 = 1193046.
  const Case cases[] = {
      {fkFlag, Hex("02"), "true"},
      {fkUnsigned24, Hex("56 34 12"), "1193046"},
      {fkSigned32, Hex("FF FF FF FF"), "-1"},
      {fkMoney, Hex("98 3A 00 00 00 00 00 00"), "1.50"},
      {fkVarUnsigned32, Hex("AC 02"), "300"},
      // at or above 2^63 an unsigned 64-bit varint shows as a negative number
      {fkVarUnsigned64, Hex("80 80 80 80 80 80 80 80 80 01"), "-9223372036854775808"},
      {fkCP1252Text, Hex("02 E9 80"), "\xC3\xA9\xE2\x82\xAC"},
      {fkBytes, Hex("02 00 FF"), std::string("\0\xFF", 2)},
      {fkBytesOutside, "", ""},
      {fkNone, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind));
    // For the kinds without bytes the buffer still gives a pointer that is not null.
    const ExactBytes value(c.bytes);
    EXPECT_EQ(TTableFieldProperties("F", c.kind).ValueToText(value.data()), c.text);
  }
}

}  // namespace
}  // namespace apprepo

/*
 * These tests pin the exact bytes of the varint encoders and check that the decoders return the
 * value that went in. A value is cut into groups of seven bits, lowest first, and a set top bit
 * means another byte follows. Signed values are first folded into unsigned ones. The encoders
 * return the position after their last byte and the decoders move the caller's cursor, so both the
 * bytes and the distance travelled can be compared.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "BufferTestSupport.h"
#include "buffers/StoreException.h"
#include "buffers/Varint.h"

namespace apprepo {
namespace {

using test::Hex;
using test::ToHex;

// Runs one encoder on a scratch buffer and returns just the bytes it produced. The length comes
// from the returned end pointer, so a zero byte such as the encoding of 0 is kept.
template <class Encode>
std::string Encoded(Encode encode) {
  uint8_t bytes[16] = {};
  const uint8_t* end = encode(bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(end - bytes));
}

struct UInt32Case {
  uint32_t value;
  const char* bytes;
};

// The values sit on both sides of each length change: 127 fits seven bits, 128 needs a second
// byte. 300 is 2 * 128 + 44, so the low group goes out as 2C with the top bit set, AC, followed by
// 02.
TEST(Varint, UnsignedThirtyTwoBitBytesAndBack) {
  const UInt32Case cases[] = {
      {0, "00"},          {1, "01"},          {127, "7F"},          {128, "80 01"},
      {300, "AC 02"},     {16383, "FF 7F"},   {16384, "80 80 01"},  {2097151, "FF FF 7F"},
      {2097152, "80 80 80 01"}, {268435455, "FF FF FF 7F"}, {268435456, "80 80 80 80 01"},
      {4294967295u, "FF FF FF FF 0F"},
  };
  for (const auto& c : cases) {
    const std::string bytes = Encoded([&](uint8_t* dst) { return EncodeVarUInt32(c.value, dst); });
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.bytes))) << c.value;
    const auto* cursor = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(DecodeVarUInt32(cursor), c.value);
    // The cursor must end exactly after the varint, or the next field of a record would be read
    // from the wrong place.
    EXPECT_EQ(cursor, reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size());
  }
}

struct Int32Case {
  int32_t value;
  const char* bytes;
};

// A positive n folds to 2n - 1 and any other n to -2n, so 1 becomes 1 and -1 becomes 2. ZigZag
// would swap those two.
TEST(Varint, SignedFoldingIsNotZigZag) {
  const Int32Case cases[] = {
      {0, "00"},      {1, "01"},        {-1, "02"},      {2, "03"},
      {-2, "04"},     {64, "7F"},       {-64, "80 01"},  {65, "81 01"},
      {2147483647, "FD FF FF FF 0F"},   {-2147483647, "FE FF FF FF 0F"},
  };
  for (const auto& c : cases) {
    const std::string bytes = Encoded([&](uint8_t* dst) { return EncodeVarInt32(c.value, dst); });
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.bytes))) << c.value;
    const auto* cursor = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(DecodeVarInt32(cursor), c.value);
  }
}

// INT32_MIN would fold to 2^32, one past 32 bits. The 64-bit encoder stops at 63 bits, nine groups
// of seven, so 2^62 + 1 and -(2^62), folding to 2^63 + 1 and 2^63, are refused too.
TEST(Varint, ValuesWithoutVarintAreRefused) {
  uint8_t bytes[16];
  EXPECT_THROW(EncodeVarInt32(INT32_MIN, bytes), EStoreException);
  EXPECT_THROW(EncodeVarUInt64(uint64_t{1} << 63, bytes), EStoreException);
  EXPECT_THROW(EncodeVarUInt64(UINT64_MAX, bytes), EStoreException);
  EXPECT_THROW(EncodeVarInt64((int64_t{1} << 62) + 1, bytes), EStoreException);
  EXPECT_THROW(EncodeVarInt64(-(int64_t{1} << 62), bytes), EStoreException);
  EXPECT_THROW(EncodeVarInt64(INT64_MIN, bytes), EStoreException);
}

TEST(Varint, SixtyFourBitBytesAndBack) {
  struct Case {
    uint64_t value;
    const char* bytes;
  };
  const Case cases[] = {
      {0, "00"},
      {127, "7F"},
      {4294967295u, "FF FF FF FF 0F"},
      {uint64_t{1} << 35, "80 80 80 80 80 01"},
      {(uint64_t{1} << 63) - 1, "FF FF FF FF FF FF FF FF 7F"},
  };
  for (const auto& c : cases) {
    const std::string bytes = Encoded([&](uint8_t* dst) { return EncodeVarUInt64(c.value, dst); });
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.bytes))) << c.value;
    const auto* cursor = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(DecodeVarUInt64(cursor), c.value);
    EXPECT_EQ(cursor, reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size());
  }
  // 2^62 folds to 2^63 - 1 and -(2^62 - 1) to 2^63 - 2, the two largest folds that can be encoded.
  const int64_t signedCases[] = {0, 1, -1, -64, (int64_t{1} << 62), -((int64_t{1} << 62) - 1), 1234567890123};
  for (int64_t value : signedCases) {
    const std::string bytes = Encoded([&](uint8_t* dst) { return EncodeVarInt64(value, dst); });
    const auto* cursor = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_EQ(DecodeVarInt64(cursor), value);
    EXPECT_LE(bytes.size(), 9u);
  }
}

TEST(Varint, ThirtyTwoAndSixtyFourBitFormsAgreeBelowTwoToThe32) {
  for (uint32_t value : {0u, 127u, 128u, 300u, 70000u, 4294967295u}) {
    const std::string narrow = Encoded([&](uint8_t* dst) { return EncodeVarUInt32(value, dst); });
    const std::string wide = Encoded([&](uint8_t* dst) { return EncodeVarUInt64(value, dst); });
    EXPECT_EQ(ToHex(narrow), ToHex(wide));
  }
}

// The limit on length keeps damaged input from drawing the cursor on without end.
TEST(Varint, DecodersStopAtTheirLastByte) {
  // The fifth byte of a 32-bit varint is taken whole and ends it, whatever its top bit says.
  const std::string overlong = Hex("FF FF FF FF FF 01");
  const auto* cursor = reinterpret_cast<const uint8_t*>(overlong.data());
  EXPECT_EQ(DecodeVarUInt32(cursor), 0xFFFFFFFFu);
  EXPECT_EQ(cursor - reinterpret_cast<const uint8_t*>(overlong.data()), 5);

  const std::string rest = Hex("AC 02");
  cursor = reinterpret_cast<const uint8_t*>(rest.data());
  EXPECT_EQ(DecodeVarUInt32Rest(cursor), 300u);

  // Nine bytes fill bits 0 to 62 and the tenth supplies bit 63. The 7F after it stays unread.
  const std::string tenBytes = Hex("FF FF FF FF FF FF FF FF FF FF 7F");
  cursor = reinterpret_cast<const uint8_t*>(tenBytes.data());
  EXPECT_EQ(DecodeVarUInt64(cursor), UINT64_MAX);
  EXPECT_EQ(cursor - reinterpret_cast<const uint8_t*>(tenBytes.data()), 10);
}

// 0xFFFFFFFF is odd, so it unfolds to 2^31, which wraps to INT32_MIN. No encoder produces that
// fold.
TEST(Varint, UnfoldingTheFoldsOutsideTheRangeWraps) {
  EXPECT_EQ(UnfoldInt32(0xFFFFFFFFu), INT32_MIN);
  EXPECT_EQ(UnfoldInt32(0xFFFFFFFEu), -2147483647);
  EXPECT_EQ(FoldInt32(-2147483647), 0xFFFFFFFEu);
  EXPECT_EQ(UnfoldInt64(UINT64_MAX), INT64_MIN);
}

// Zero means no complete varint was found: the range is empty, or it ends while the top bit is
// still set.
TEST(Varint, LengthScanStaysBeforeTheEnd) {
  const std::string bytes = Hex("AC 02 80 80");
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(VarIntLength(p, p + 4), 2);
  EXPECT_EQ(VarIntLength(p, p + 1), 0);
  EXPECT_EQ(VarIntLength(p + 2, p + 4), 0);
  EXPECT_EQ(VarIntLength(p, p), 0);
  const std::string longOne = Hex("80 80 80 80 80 01");
  p = reinterpret_cast<const uint8_t*>(longOne.data());
  // With a limit of five the sixth byte, which ends this varint, is out of reach.
  EXPECT_EQ(VarIntLength(p, p + 6, 5), 0);
  EXPECT_EQ(VarIntLength(p, p + 6), 6);
}

}  // namespace
}  // namespace apprepo

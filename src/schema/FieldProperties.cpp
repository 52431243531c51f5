/*
 * Measures, builds and orders the binary values of one field, reading them in place. Size decides
 * how long a value is and Kind how two values compare. ValueLength trusts the bytes it reads, so
 * bytes from a file must first pass ValueLengthWithin, which answers -1 instead of reading beyond
 * the given end.
 */
#include "schema/FieldProperties.h"

#include <cstring>
#include <limits>

#include "schema/FieldEncodingBytes.h"

namespace apprepo {

using namespace field_bytes;

namespace {

constexpr uint8_t kVarIntMoreBit = 0x80;

// Longest varint each varint kind reads; a longer one in a file is not a value of the kind.
int MaxVarIntBytes(FieldKind kind) {
  return kind == fkVarUnsigned32 || kind == fkVarSigned32 ? kMaxVarUInt32Bytes : kMaxVarUInt64Bytes;
}

template <typename T>
int32_t Order(T a, T b) {
  // Compares rather than subtracts, since the difference of two 32-bit or 64-bit numbers can
  // overflow.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Bytes from 0x80 up pass unchanged, so the multi-byte characters of UTF-8 text are never altered.
uint8_t FoldAsciiCase(uint8_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

}  // namespace

int32_t TTableFieldProperties::ValueLength(const uint8_t* p) const {
  if (Size >= 0) return Size;
  if (Size == kSizeLengthPrefixed) {
    const uint8_t* bytes;
    const uint32_t n = PrefixedLength(p, bytes);
    // PrefixedLength leaves bytes at the first content byte, so bytes - p is the size of the
    // prefix: 03 61 62 63 gives 3 + 1 = 4.
    return static_cast<int32_t>(n + (bytes - p));
  }
  if (Size == kSizeVarInt) {
    // No bound is applied here: 96 01 gives 2 because 0x96 announces another byte and 0x01 ends
    // the varint.
    int32_t length = 1;
    while (p[length - 1] >= kVarIntMoreBit) ++length;
    return length;
  }
  return 0;
}

int32_t TTableFieldProperties::ValueLengthWithin(const uint8_t* p, const uint8_t* end) const {
  const ptrdiff_t available = end - p;
  if (Size >= 0) return Size <= available ? Size : -1;
  if (Size == kSizeVarInt) {
    const int length = VarIntLength(p, end, MaxVarIntBytes(Kind));
    return length > 0 ? length : -1;
  }
  if (Size != kSizeLengthPrefixed) return 0;
  // An empty range must be refused before p[0] is read below.
  if (available < 1) return -1;
  // The prefix byte itself needs room too: p[0] = 5 fits 6 available bytes and gives 6, but with 5
  // available the answer is -1.
  if (p[0] < kVarIntMoreBit) return p[0] < available ? p[0] + 1 : -1;
  const int prefix = VarIntLength(p, end, kMaxVarUInt32Bytes);
  if (prefix == 0) return -1;
  const uint8_t* bytes = p;
  const uint64_t n = DecodeVarUInt32Rest(bytes);
  // Summed in 64 bits, so a length near 2^32 cannot wrap round to a small total that would pass
  // the checks.
  const uint64_t total = n + static_cast<uint64_t>(prefix);
  if (total > static_cast<uint64_t>(available) ||
      total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return -1;
  }
  return static_cast<int32_t>(total);
}

TValueBytes LengthPrefixed(std::string_view s) {
  uint8_t prefix[kMaxVarUInt32Bytes];
  const uint8_t* prefixEnd = EncodeVarUInt32(static_cast<uint32_t>(s.size()), prefix);
  TValueBytes value;
  value.reserve(static_cast<size_t>(prefixEnd - prefix) + s.size());
  value.append(reinterpret_cast<const char*>(prefix), prefixEnd - prefix);
  value.append(s);
  return value;
}

int32_t TTableFieldProperties::CompareValues(const uint8_t* a, const uint8_t* b) const {
  if (a == b) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  switch (Kind) {
    case fkFlag:
    case fkUnsigned8:
    case fkUnsigned16:
    case fkUnsigned24:
      // At most 24 bits each: the difference cannot overflow.
      return static_cast<int32_t>(ReadUnsigned(a, Size)) -
             static_cast<int32_t>(ReadUnsigned(b, Size));
    case fkSigned32: return Order(ReadInt32(a), ReadInt32(b));
    case fkSigned64:
    case fkMoney: return Order(ReadInt64(a), ReadInt64(b));
    case fkReal64: {
      const double difference = ReadDouble(a) - ReadDouble(b);
      return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
    }
    case fkVarUnsigned32: return Order(DecodeVarUInt32(a), DecodeVarUInt32(b));
    case fkVarSigned32: return Order(DecodeVarInt32(a), DecodeVarInt32(b));
    case fkVarUnsigned64: return Order(DecodeVarUInt64(a), DecodeVarUInt64(b));
    case fkVarSigned64: return Order(DecodeVarInt64(a), DecodeVarInt64(b));
    case fkCP1252Text:
    case fkUTF8Text:
    case fkBytes: {
      const uint8_t* bytesA;
      const uint8_t* bytesB;
      const uint32_t lengthA = PrefixedLength(a, bytesA);
      const uint32_t lengthB = PrefixedLength(b, bytesB);
      const uint32_t common = lengthA < lengthB ? lengthA : lengthB;
      if ((Options & FieldIgnoreCase) != 0) {
        for (uint32_t i = 0; i < common; ++i) {
          // Both operands are bytes widened to int, so the difference stays within -255 to 255.
          const int difference = FoldAsciiCase(bytesA[i]) - FoldAsciiCase(bytesB[i]);
          if (difference != 0) return difference;
        }
      } else if (common > 0) {
        // memcmp orders by the first differing byte taken as unsigned.
        const int result = std::memcmp(bytesA, bytesB, common);
        if (result != 0) return result < 0 ? -1 : 1;
      }
      // Reached when the common bytes are equal: the shorter value sorts first, "ab" before "abc".
      return Order(lengthA, lengthB);
    }
    default: return 0;
  }
}

}  // namespace apprepo

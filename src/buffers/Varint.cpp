// Varint codec over caller memory. No bounds checks: the reader checks bounds before it calls these.
#include "buffers/Varint.h"

#include "buffers/StoreException.h"

namespace apprepo {

namespace {

constexpr uint32_t kGroupMask = 0x7F;
constexpr uint32_t kMoreBit = 0x80;
constexpr int kGroupBits = 7;
// Unsigned 64-bit varints stop below 2^63; the signed ones fold into that range.
constexpr uint64_t kVarUInt64Limit = uint64_t{1} << 63;
constexpr int64_t kVarInt64Min = -((int64_t{1} << 62) - 1);
constexpr int64_t kVarInt64Max = int64_t{1} << 62;

}  // namespace

uint8_t* EncodeVarInt32(int32_t v, uint8_t* dst) {
  if (v == INT32_MIN) throw EStoreException("EncodeVarInt32: -2147483648 has no varint");
  return EncodeVarUInt32(FoldInt32(v), dst);
}

int32_t DecodeVarInt32(const uint8_t*& cursor) { return UnfoldInt32(DecodeVarUInt32(cursor)); }

uint8_t* EncodeVarUInt64(uint64_t v, uint8_t* dst) {
  if (v >= kVarUInt64Limit) throw EStoreException("EncodeVarUInt64: value has no varint");
  while (v > kGroupMask) {
    *dst++ = static_cast<uint8_t>((v & kGroupMask) | kMoreBit);
    v >>= kGroupBits;
  }
  *dst++ = static_cast<uint8_t>(v);
  return dst;
}

uint64_t DecodeVarUInt64(const uint8_t*& cursor) {
  const uint8_t* p = cursor;
  uint64_t result = 0;
  int shift = 0;
  for (int count = 1; count < kMaxVarUInt64Bytes; ++count, shift += kGroupBits) {
    const uint64_t byte = *p++;
    if (byte < kMoreBit) {
      cursor = p;
      return result | (byte << shift);
    }
    result |= (byte & kGroupMask) << shift;
  }
  // The tenth byte ends the value whatever it holds; only its low bit fits.
  result |= static_cast<uint64_t>(*p++) << shift;
  cursor = p;
  return result;
}

uint8_t* EncodeVarInt64(int64_t v, uint8_t* dst) {
  if (v < kVarInt64Min || v > kVarInt64Max) throw EStoreException("EncodeVarInt64: value has no varint");
  return EncodeVarUInt64(FoldInt64(v), dst);
}

int64_t DecodeVarInt64(const uint8_t*& cursor) { return UnfoldInt64(DecodeVarUInt64(cursor)); }

// The folds work modulo 2^32 (2^64): the one value without a varint folds to garbage, which is
// why the encoders refuse it before folding.
uint32_t FoldInt32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  if (v > 0) return 2 * u - 1;
  return 0u - 2 * u;
}

int32_t UnfoldInt32(uint32_t u) {
  if (u & 1) return static_cast<int32_t>(u / 2 + 1);
  return static_cast<int32_t>(0u - u / 2);
}

uint64_t FoldInt64(int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  if (v > 0) return 2 * u - 1;
  return uint64_t{0} - 2 * u;
}

int64_t UnfoldInt64(uint64_t u) {
  if (u & 1) return static_cast<int64_t>(u / 2 + 1);
  return static_cast<int64_t>(uint64_t{0} - u / 2);
}

int VarIntLength(const uint8_t* p, const uint8_t* end, int maxBytes) {
  for (int length = 1; length <= maxBytes && p < end; ++length) {
    if (*p++ < kMoreBit) return length;
  }
  return 0;
}

}  // namespace apprepo

// Variable-length integers: 7-bit groups, lowest first, bit 7 set on every byte but the last.
// Signed values are folded first: 0 -> 0, v > 0 -> 2v - 1, v < 0 -> -2v (not zig-zag).
#pragma once

#include <cstdint>

namespace apprepo {

// Room a caller must leave for one encoded value.
inline constexpr int kMaxVarUInt32Bytes = 5;
inline constexpr int kMaxVarUInt64Bytes = 10;

// Writes v as 1 to 5 bytes. Requires: 5 bytes of room at dst. Answers the address after the last byte.
// Inline: the index writer calls it once per value.
inline uint8_t* EncodeVarUInt32(uint32_t v, uint8_t* dst) {
  while (v > 0x7Fu) {
    *dst++ = static_cast<uint8_t>((v & 0x7Fu) | 0x80u);
    v >>= 7;
  }
  *dst++ = static_cast<uint8_t>(v);
  return dst;
}
// As DecodeVarUInt32 when the first byte is known to be 128 or more.
inline uint32_t DecodeVarUInt32Rest(const uint8_t*& cursor) {
  const uint8_t* p = cursor;
  uint32_t result = *p++ & 0x7Fu;
  for (int shift = 7; shift < 28; shift += 7) {
    const uint32_t byte = *p++;
    if (byte < 0x80u) {
      cursor = p;
      return result | (byte << shift);
    }
    result |= (byte & 0x7Fu) << shift;
  }
  // The fifth byte is taken whole; only its low 4 bits fit.
  result |= static_cast<uint32_t>(*p++) << 28;
  cursor = p;
  return result;
}
// Reads at most 5 bytes and advances cursor past them. Requires: a well-formed varint at cursor.
// Inline: the index decoders call it once per value.
inline uint32_t DecodeVarUInt32(const uint8_t*& cursor) {
  if (*cursor < 0x80u) return *cursor++;
  return DecodeVarUInt32Rest(cursor);
}
// Writes the folded v. Raises EStoreException for -2,147,483,648, which has no varint.
uint8_t* EncodeVarInt32(int32_t v, uint8_t* dst);
// Reads a folded 32-bit varint.
int32_t DecodeVarInt32(const uint8_t*& cursor);
// Writes v as 1 to 9 bytes. Raises EStoreException for v >= 2^63. Requires: 10 bytes of room.
uint8_t* EncodeVarUInt64(uint64_t v, uint8_t* dst);
// Reads bytes until one below 128 (at most 10).
uint64_t DecodeVarUInt64(const uint8_t*& cursor);
// Writes the folded v. Raises EStoreException outside -(2^62 - 1) .. 2^62.
uint8_t* EncodeVarInt64(int64_t v, uint8_t* dst);
// Reads a folded 64-bit varint.
int64_t DecodeVarInt64(const uint8_t*& cursor);

// Folding of signed values, and its inverse.
uint32_t FoldInt32(int32_t v);
int32_t UnfoldInt32(uint32_t u);
uint64_t FoldInt64(int64_t v);
int64_t UnfoldInt64(uint64_t u);

// Bounded scans for bytes that come from a file: the number of bytes of the varint that starts at
// p and ends before end, or 0 when it runs up to end without a final byte (or is longer than max).
int VarIntLength(const uint8_t* p, const uint8_t* end, int maxBytes = kMaxVarUInt64Bytes);

}  // namespace apprepo

// Variable-length integers: 7-bit groups, lowest first, bit 7 set on every byte but the last.
// Signed values are folded first: 0 -> 0, v > 0 -> 2v - 1, v < 0 -> -2v (not zig-zag).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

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

// Bytes that hold eight values of one byte each: no continuation bit among them. Requires: 8
// readable bytes at p.
inline bool EightOneByteValues(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

// The value of a varint of 1 to 4 bytes held in the low bytes of bytes (the rest zero).
inline uint32_t GatherVarUInt32(uint64_t bytes) {
  return static_cast<uint32_t>((bytes & 0x7Fu) | ((bytes >> 1) & 0x3F80u) | ((bytes >> 2) & 0x1FC000u) |
                               ((bytes >> 3) & 0xFE00000u));
}

inline uint64_t LowBits(int bits) { return (uint64_t{1} << bits) - 1; }  // Requires: bits < 64.

// Two varints of at most 4 bytes each that end within the 8 bytes at p, which must be readable:
// their lengths come from the stop bits of one word, so a mix of lengths costs no mispredicted
// branch and two values share one load. False, with nothing taken, for any other bytes.
inline bool DecodeVarUInt32Pair(const uint8_t*& p, uint32_t& first, uint32_t& second) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    uint64_t stops = ~word & 0x8080808080808080u;
    const int firstEnd = std::countr_zero(stops) + 1;  // in bits; 65 without a stop
    stops &= stops - 1;
    const int secondEnd = std::countr_zero(stops) + 1;
    if (firstEnd > 32 || secondEnd - firstEnd > 32) return false;
    first = GatherVarUInt32(word & LowBits(firstEnd));
    second = GatherVarUInt32((word >> firstEnd) & LowBits(secondEnd - firstEnd));
    p += secondEnd / 8;
    return true;
  }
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

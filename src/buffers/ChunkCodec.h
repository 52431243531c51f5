// Helpers shared by the writer and the reader: fixed-width little-endian fields and varint
// decoding bounded by the end of a chunk (the raw codec of Varint.h trusts its input).
#pragma once

#include <cstdint>

#include "buffers/FileBufferReader.h"
#include "buffers/Varint.h"
#include "buffers/VarintGroups.h"

namespace apprepo {

// The 4-byte little-endian length that opens every chunk.
inline constexpr int32_t kChunkLengthBytes = 4;
// Free bytes the writer wants before it encodes one varint without further checks.
inline constexpr uint32_t kVarintReserve = 16;

// First bytes of the sorted-token chunk's tokens; 01 to FD are one-byte differences.
// 00: a difference as the next 16 bits. FE: a run as the next 16 bits. FF: a run as the next byte.
inline constexpr uint8_t kTokenWideDifference = 0x00;
inline constexpr uint8_t kTokenLongRun = 0xFE;
inline constexpr uint8_t kTokenShortRun = 0xFF;
// The form byte of a 64-bit array.
inline constexpr uint8_t kPlainForm = 0;
inline constexpr uint8_t kStepForm = 1;

// Stores v as 4 bytes, low byte first. Requires: 4 bytes of room at dst.
inline uint8_t* StoreLE32(uint32_t v, uint8_t* dst) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
  dst[2] = static_cast<uint8_t>(v >> 16);
  dst[3] = static_cast<uint8_t>(v >> 24);
  return dst + 4;
}

// Stores v as 2 bytes, low byte first. Requires: 2 bytes of room at dst.
inline uint8_t* StoreLE16(uint32_t v, uint8_t* dst) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
  return dst + 2;
}

// The 4 bytes at p, low byte first. Requires: 4 readable bytes.
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The 2 bytes at p, low byte first. Requires: 2 readable bytes.
inline uint32_t LoadLE16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// As DecodeVarUInt32, but a varint that the chunk end cuts off is invalid content.
inline uint32_t DecodeVarUInt32Bounded(const uint8_t*& cursor, const uint8_t* end) {
  if (end - cursor >= kMaxVarUInt32Bytes) return DecodeVarUInt32(cursor);
  // Near the end: the raw decoder reads up to the final byte or the fifth.
  if (VarIntLength(cursor, end, kMaxVarUInt32Bytes - 1) == 0) TFileBufferReader::RaiseInvalidContent();
  return DecodeVarUInt32(cursor);
}

// As DecodeVarUInt64, but a varint that the chunk end cuts off is invalid content.
inline uint64_t DecodeVarUInt64Bounded(const uint8_t*& cursor, const uint8_t* end) {
  if (end - cursor >= kMaxVarUInt64Bytes) return DecodeVarUInt64(cursor);
  // Near the end: the raw decoder reads up to the final byte or the tenth.
  if (VarIntLength(cursor, end, kMaxVarUInt64Bytes - 1) == 0) TFileBufferReader::RaiseInvalidContent();
  return DecodeVarUInt64(cursor);
}

// Decodes the 32-bit varints of one chunk [cursor, end) for items item .. count-1, calling
// store(item, value) for each, until the items are done or the chunk is; answers the next item.
// The bounds are checked once per stretch, not per byte: while 8 bytes are left a varint (at most
// 5) cannot pass the end, and eight one-byte values or two short ones are taken at once; only the
// last few bytes go through the bounded decoder. A varint the chunk end cuts off is invalid content.
// The plain decoder: every processor, and the end of every chunk.
template <class Store>
inline int32_t DecodeVarUInt32ChunkPlain(const uint8_t*& cursor, const uint8_t* end, int32_t item, int32_t count,
                                         Store& store) {
  Store put = store;  // see DecodeVarUInt32Chunk
  const uint8_t* p = cursor;
  while (item < count && end - p >= 8) {
    uint32_t first = 0, second = 0;
    if (count - item >= 8 && EightOneByteValues(p)) {
      for (int k = 0; k < 8; ++k) put(item + k, uint32_t{p[k]});
      item += 8;
      p += 8;
    } else if (count - item >= 2 && DecodeVarUInt32Pair(p, first, second)) {
      put(item, first);
      put(item + 1, second);
      item += 2;
    } else {
      put(item++, DecodeVarUInt32(p));
    }
  }
  while (item < count && p < end) put(item++, DecodeVarUInt32Bounded(p, end));
  store = put;
  cursor = p;
  return item;
}

// As DecodeVarUInt32ChunkPlain, with the same values and verdicts: the group decoder takes what
// it can of the chunk first where the processor runs it. Requires: Store copyable and assignable.
// Each decoder works on a copy of its own, whose address goes nowhere else, so that the values it
// stores cannot reach it and a running sum stays in a register, inlined or not; store is given
// the copy's state at the end (not after invalid content, which ends the array).
template <class Store>
inline int32_t DecodeVarUInt32Chunk(const uint8_t*& cursor, const uint8_t* end, int32_t item, int32_t count,
                                    Store& store) {
  if (VarintGroupsAvailable()) item = DecodeVarUInt32Groups(cursor, end, item, count, store);
  return DecodeVarUInt32ChunkPlain(cursor, end, item, count, store);
}

}  // namespace apprepo

// Little-endian reads and writes of the fixed-width field values, and the length prefix of a
// text value. Internal to the field encoders.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "buffers/Varint.h"

namespace apprepo::field_bytes {

// The low size bytes of x (size 1 to 8), lowest first.
inline std::string LowBytes(uint64_t x, int size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>(x >> (8 * i));
  return bytes;
}

// The unsigned number held in the size bytes at p (size 1 to 8).
inline uint64_t ReadUnsigned(const uint8_t* p, int size) {
  uint64_t x = 0;
  for (int i = size - 1; i >= 0; --i) x = (x << 8) | p[i];
  return x;
}

inline int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(ReadUnsigned(p, 4)));
}
inline int64_t ReadInt64(const uint8_t* p) { return static_cast<int64_t>(ReadUnsigned(p, 8)); }
inline double ReadDouble(const uint8_t* p) {
  const uint64_t bits = ReadUnsigned(p, 8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline uint64_t DoubleBits(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The byte count of the length-prefixed value at p, and where its bytes begin. A first byte below
// 0x80 is the count itself, read without the varint decoder.
inline uint32_t PrefixedLength(const uint8_t* p, const uint8_t*& bytes) {
  if (p[0] < 0x80) {
    bytes = p + 1;
    return p[0];
  }
  bytes = p;
  return DecodeVarUInt32Rest(bytes);
}

// The bytes of the length-prefixed value at p.
inline std::string_view PrefixedBytes(const uint8_t* p) {
  const uint8_t* bytes;
  const uint32_t n = PrefixedLength(p, bytes);
  return std::string_view(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace apprepo::field_bytes

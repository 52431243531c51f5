// Field kinds, their size codes and the field option bits. Kind and option codes are stored in
// the schema block of a table file, so every value below is part of the file format.
#pragma once

#include <cstdint>
#include <string>

namespace apprepo {

// The bytes of one field's binary value, or of a whole record.
using TValueBytes = std::string;
// Text stored or compared byte for byte, whatever its code page.
using RawText = std::string;

// One byte in the schema block. Codes above 16 are not kinds.
enum FieldKind : uint8_t {
  fkNone = 0,
  fkFlag = 1,
  fkUnsigned8 = 2,
  fkUnsigned16 = 3,
  fkUnsigned24 = 4,
  fkSigned32 = 5,
  fkSigned64 = 6,
  fkMoney = 7,
  fkReal64 = 8,
  fkVarUnsigned32 = 9,
  fkVarSigned32 = 10,
  fkVarUnsigned64 = 11,
  fkCP1252Text = 12,
  fkUTF8Text = 13,
  fkBytes = 14,
  fkBytesOutside = 15,
  fkVarSigned64 = 16,
};

// The highest code that is a kind.
inline constexpr uint8_t kLastFieldKind = fkVarSigned64;
// Number of kinds, fkNone included.
inline constexpr int kFieldKindCount = kLastFieldKind + 1;

// Size codes: a number >= 0 is a fixed size in bytes; the negative codes delimit otherwise.
// One varint: its bytes run up to and including the first byte below 0x80.
inline constexpr int32_t kSizeVarInt = -1;
// An unsigned 32-bit varint n, then n bytes.
inline constexpr int32_t kSizeLengthPrefixed = -2;
// No bytes in the record.
inline constexpr int32_t kSizeOutside = -3;

// True when code names a kind (0 to 16).
constexpr bool IsFieldKind(uint32_t code) { return code <= kLastFieldKind; }

// The size code of a kind; kSizeOutside for a code that is no kind (it takes no bytes).
constexpr int32_t FieldSizeOf(FieldKind kind) {
  switch (kind) {
    case fkNone: return 0;
    case fkFlag:
    case fkUnsigned8: return 1;
    case fkUnsigned16: return 2;
    case fkUnsigned24: return 3;
    case fkSigned32: return 4;
    case fkSigned64:
    case fkMoney:
    case fkReal64: return 8;
    case fkVarUnsigned32:
    case fkVarSigned32:
    case fkVarUnsigned64:
    case fkVarSigned64: return kSizeVarInt;
    case fkCP1252Text:
    case fkUTF8Text:
    case fkBytes: return kSizeLengthPrefixed;
    case fkBytesOutside: return kSizeOutside;
  }
  return kSizeOutside;
}

// Kinds 1 to 8: a value of FieldSizeOf(kind) bytes at a fixed offset.
constexpr bool IsFixedKind(FieldKind kind) { return kind >= fkFlag && kind <= fkReal64; }
// Kinds 9, 10, 11 and 16: one varint.
constexpr bool IsVarIntKind(FieldKind kind) {
  return (kind >= fkVarUnsigned32 && kind <= fkVarUnsigned64) || kind == fkVarSigned64;
}
// Kinds 12, 13 and 14: a length prefix, then the bytes.
constexpr bool IsLengthPrefixedKind(FieldKind kind) {
  return kind >= fkCP1252Text && kind <= fkBytes;
}
// Kind 15: nothing in the record.
constexpr bool IsOutsideKind(FieldKind kind) { return kind == fkBytesOutside; }
// Kinds 2 to 6, 9, 10, 11 and 16: a whole number (read and written through EncodeInt64).
constexpr bool IsIntegerKind(FieldKind kind) {
  return (kind >= fkUnsigned8 && kind <= fkSigned64) || IsVarIntKind(kind);
}

static_assert(FieldSizeOf(fkUnsigned24) == 3 && FieldSizeOf(fkReal64) == 8);
static_assert(IsVarIntKind(fkVarSigned64) && !IsVarIntKind(fkCP1252Text));
static_assert(IsIntegerKind(fkUnsigned8) && !IsIntegerKind(fkMoney) && !IsIntegerKind(fkFlag));

// One byte of option bits in the schema block; bits without a meaning are kept unchanged.
using FieldOptions = uint8_t;
// The field keeps an ordered index of the records by its value.
inline constexpr FieldOptions FieldIndexed = 1;
// No two records hold the same value; defining a field with it also sets FieldIndexed.
inline constexpr FieldOptions FieldUnique = 2;
// Text comparison folds ASCII a to z to A to Z (kinds 12, 13 and 14).
inline constexpr FieldOptions FieldIgnoreCase = 4;

}  // namespace apprepo

// From a field value's bytes to a variant or a text.
#include "schema/FieldEncodingBytes.h"
#include "schema/FieldEncodingText.h"
#include "schema/FieldProperties.h"

namespace apprepo {

using namespace field_bytes;

// Reads with no bound but the value's own prefix or varint, so p must point at a complete value of
// this Kind. The varint decoders work on cursor, a copy of p.
void TTableFieldProperties::ValueToVariant(const uint8_t* p, Variant& v) const {
  const uint8_t* cursor = p;
  switch (Kind) {
    case fkFlag: v = Variant::Boolean(p[0] != 0); return;
    case fkUnsigned8: v = Variant::UInt8(p[0]); return;
    case fkUnsigned16: v = Variant::UInt16(static_cast<uint16_t>(ReadUnsigned(p, 2))); return;
    // Three bytes reach at most 16,777,215, so a signed 32-bit variant holds the number without
    // turning negative.
    case fkUnsigned24: v = Variant::Int32(static_cast<int32_t>(ReadUnsigned(p, 3))); return;
    case fkSigned32: v = Variant::Int32(ReadInt32(p)); return;
    case fkVarSigned32: v = Variant::Int32(DecodeVarInt32(cursor)); return;
    case fkVarUnsigned32: v = Variant::UInt32(DecodeVarUInt32(cursor)); return;
    case fkSigned64: v = Variant::Int64(ReadInt64(p)); return;
    // Numbers from 2^63 up come out negative: 2^64 - 1 becomes -1. EncodeInt64 casts back to the
    // same bits, so the stored number survives the round trip.
    case fkVarUnsigned64: v = Variant::Int64(static_cast<int64_t>(DecodeVarUInt64(cursor))); return;
    case fkVarSigned64: v = Variant::Int64(DecodeVarInt64(cursor)); return;
    case fkMoney: v = Variant::Currency(ReadInt64(p)); return;
    case fkReal64: v = Variant::Double(ReadDouble(p)); return;
    case fkCP1252Text: {
      const std::string_view bytes = PrefixedBytes(p);
      v = Variant::String(bytes.empty() ? std::string() : Utf8ToAnsi(Cp1252ToUtf8(bytes)));
      return;
    }
    case fkUTF8Text: {
      // An empty text is an 8-bit string, not a UTF-16 one.
      const std::string_view bytes = PrefixedBytes(p);
      v = bytes.empty() ? Variant::String(std::string()) : Variant::UString(Utf8ToUtf16(bytes));
      return;
    }
    // The view carries the byte count, so zero bytes inside the value are kept.
    case fkBytes: v = Variant::String(std::string(PrefixedBytes(p))); return;
    // A Kind without a case gives an empty string rather than an error.
    default: v = Variant::String(std::string()); return;
  }
}

RawText TTableFieldProperties::ValueToText(const uint8_t* p) const {
  const uint8_t* cursor = p;
  switch (Kind) {
    case fkFlag: return p[0] != 0 ? "true" : "false";
    case fkUnsigned8:
    case fkUnsigned16:
    // Size sets the width for these three kinds: with Size 2 the bytes 01 02 give 0x0201, shown as
    // 513.
    case fkUnsigned24: return std::to_string(ReadUnsigned(p, Size));
    case fkVarUnsigned32: return std::to_string(DecodeVarUInt32(cursor));
    case fkSigned32: return std::to_string(ReadInt32(p));
    case fkVarSigned32: return std::to_string(DecodeVarInt32(cursor));
    case fkSigned64: return std::to_string(ReadInt64(p));
    // Shown as signed, as the variant of the value is.
    case fkVarUnsigned64: return std::to_string(static_cast<int64_t>(DecodeVarUInt64(cursor)));
    case fkVarSigned64: return std::to_string(DecodeVarInt64(cursor));
    case fkMoney: return MoneyToText(ReadInt64(p));
    // Fifteen digits hide binary noise but lose exactness: 0.30000000000000004 is shown as 0.3, so
    // the text may not read back as the same double.
    case fkReal64: return RealToText(ReadDouble(p), kDoubleTextDigits);
    case fkCP1252Text: {
      const std::string_view bytes = PrefixedBytes(p);
      return bytes.empty() ? RawText() : Cp1252ToUtf8(bytes);
    }
    case fkUTF8Text:
    case fkBytes: return RawText(PrefixedBytes(p));
    default: return RawText();
  }
}

}  // namespace apprepo

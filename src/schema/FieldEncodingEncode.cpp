// From numbers, texts and variants to a field value's bytes.
#include "schema/FieldEncodingBytes.h"
#include "schema/FieldEncodingText.h"
#include "schema/FieldProperties.h"

namespace apprepo {

using namespace field_bytes;

namespace {

constexpr char kFalseByte = '\x00';
constexpr char kTrueByte = '\x01';

// The bytes of x as encode writes them.
template <class T>
std::string VarintBytes(T x, uint8_t* (*encode)(T, uint8_t*)) {
  uint8_t buffer[kMaxVarUInt64Bytes];
  return std::string(reinterpret_cast<char*>(buffer), encode(x, buffer) - buffer);
}

// Equal to "true" letter by letter without regard to ASCII case.
bool IsTrueText(std::string_view text) {
  constexpr std::string_view kTrue = "true";
  if (text.size() != kTrue.size()) return false;
  for (size_t i = 0; i < kTrue.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? text[i] + ('a' - 'A') : text[i];
    if (c != kTrue[i]) return false;
  }
  return true;
}

// The UTF-8 text that a code page 1252 field stores for v. An 8-bit string holds ANSI text (it is
// what ValueToVariant gives for such a field), so it is taken from the ANSI code page, which
// keeps a value read as a variant and written back unchanged where the ANSI code page is not UTF-8.
std::string Cp1252SourceText(const Variant& v) {
  const Variant& target = v.Resolved();
  if (target.Type() == VariantType::String) return AnsiToUtf8(target.StringValue());
  return VariantToText(v);
}

}  // namespace

TValueBytes TTableFieldProperties::EncodeInt64(int64_t x) const {
  const uint64_t bits = static_cast<uint64_t>(x);
  switch (Kind) {
    case fkUnsigned8:
    case fkUnsigned16:
    case fkUnsigned24: return LowBytes(bits, FieldSizeOf(Kind));
    case fkSigned32: return LowBytes(bits, 4);
    case fkSigned64: return LowBytes(bits, 8);
    case fkVarUnsigned32: return VarintBytes(static_cast<uint32_t>(bits), EncodeVarUInt32);
    case fkVarSigned32: return VarintBytes(static_cast<int32_t>(static_cast<uint32_t>(bits)), EncodeVarInt32);
    case fkVarUnsigned64: return VarintBytes(bits, EncodeVarUInt64);
    case fkVarSigned64: return VarintBytes(x, EncodeVarInt64);
    default: return TValueBytes();
  }
}

TValueBytes TTableFieldProperties::EncodeInt32(int32_t x) const {
  switch (Kind) {
    case fkUnsigned8:
    case fkUnsigned16:
    case fkUnsigned24:
    case fkSigned32:
    case fkSigned64:
    case fkVarSigned32:
    case fkVarSigned64: return EncodeInt64(x);
    case fkVarUnsigned32:
    case fkVarUnsigned64: return x < 0 ? TValueBytes() : EncodeInt64(x);
    default: return TValueBytes();
  }
}

TValueBytes TTableFieldProperties::EncodeMoney(int64_t count) const {
  return Kind == fkMoney ? LowBytes(static_cast<uint64_t>(count), 8) : TValueBytes();
}

TValueBytes TTableFieldProperties::EncodeReal(double d) const {
  return Kind == fkReal64 ? LowBytes(DoubleBits(d), 8) : TValueBytes();
}

TValueBytes TTableFieldProperties::EncodeText(std::string_view text) const {
  switch (Kind) {
    case fkCP1252Text: return LengthPrefixed(Utf8ToCp1252(text));
    case fkUTF8Text: return LengthPrefixed(text);
    default: return TValueBytes();
  }
}

TValueBytes TTableFieldProperties::ParseText(std::string_view text) const {
  switch (Kind) {
    case fkFlag:
      return TValueBytes(1, ReadTextInt32(text) != 0 || IsTrueText(text) ? kTrueByte : kFalseByte);
    case fkUnsigned8:
    case fkUnsigned16:
    case fkUnsigned24:
    case fkSigned32:
    case fkVarSigned32: return EncodeInt32(ReadTextInt32(text));
    case fkSigned64:
    case fkVarUnsigned32:
    case fkVarUnsigned64:
    case fkVarSigned64: return EncodeInt64(ReadTextInt64(text));
    case fkMoney: return EncodeMoney(ReadTextMoney(text));
    case fkReal64: {
      double d = 0;
      if (!TryReadTextDouble(text, d)) d = 0;
      return EncodeReal(d);
    }
    case fkCP1252Text:
    case fkUTF8Text: return EncodeText(text);
    default: return TValueBytes();
  }
}

TValueBytes TTableFieldProperties::EncodeVariant(const Variant& v) const {
  TValueBytes value;
  switch (Kind) {
    case fkFlag: value.assign(1, VariantToBoolean(v) ? kTrueByte : kFalseByte); break;
    case fkUnsigned8:
    case fkUnsigned16:
    case fkUnsigned24:
    case fkSigned32:
    case fkSigned64:
    case fkVarUnsigned32:
    case fkVarSigned32:
    case fkVarUnsigned64:
    case fkVarSigned64: value = EncodeInt64(VariantReadInt64(v)); break;
    case fkMoney: value = EncodeMoney(VariantToCurrency(v)); break;
    case fkReal64: value = EncodeReal(VariantToDouble(v)); break;
    case fkCP1252Text: value = LengthPrefixed(Utf8ToCp1252(Cp1252SourceText(v))); break;
    case fkUTF8Text: value = LengthPrefixed(VariantToText(v)); break;
    default: break;
  }
  return value.empty() ? DefaultValue : value;
}

}  // namespace apprepo

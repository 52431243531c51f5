#include "schema/Variant.h"

#include <cmath>
#include <limits>

#include "schema/FieldEncodingText.h"

namespace apprepo {

namespace {

constexpr int64_t kMaxCurrencyUnits = std::numeric_limits<int64_t>::max() / kMoneyScale;
// 2^63 as a double: the first value no int64 holds.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr uint8_t kFirstNonBlank = 0x21;

const Variant& Resolved(const Variant& v) {
  const Variant* at = &v;
  while (at->Type() == VariantType::Reference) at = &at->Target();
  return *at;
}

[[noreturn]] void RaiseCast(const Variant& v, const char* target) {
  throw EVariantError(std::string("Could not convert variant of type (") +
                      VariantTypeName(v.Type()) + ") into type (" + target + ")");
}

[[noreturn]] void RaiseOverflow(const Variant& v, const char* target) {
  throw EVariantError(std::string("Overflow while converting variant of type (") +
                      VariantTypeName(v.Type()) + ") into type (" + target + ")");
}

// The text of a string variant as UTF-8 (an 8-bit string is taken as it is).
std::string TextOf(const Variant& v) {
  return v.Type() == VariantType::String ? v.StringValue() : Utf16ToUtf8(v.UStringValue());
}

bool IsText(const Variant& v) {
  return v.Type() == VariantType::String || v.Type() == VariantType::UString;
}

bool IsSigned(VariantType t) { return t >= VariantType::Int8 && t <= VariantType::Int64; }
bool IsUnsigned(VariantType t) { return t >= VariantType::UInt8 && t <= VariantType::UInt64; }
bool IsReal(VariantType t) {
  return t == VariantType::Single || t == VariantType::Double || t == VariantType::DateTime;
}

// Reads a plain decimal "[-+]digits[.digits]" as a currency count rounded half to even.
// False when the text has another form or the number is out of range.
bool TryReadDecimalCurrency(std::string_view text, int64_t& count) {
  while (!text.empty() && static_cast<uint8_t>(text.front()) < kFirstNonBlank) text.remove_prefix(1);
  while (!text.empty() && static_cast<uint8_t>(text.back()) < kFirstNonBlank) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  int decimals = 0;
  int digitCount = 0;
  bool seenPoint = false, roundUp = false, firstDropped = true, tieBroken = false;
  int droppedFirstDigit = 0;
  for (char c : text) {
    if (c == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    ++digitCount;
    if (seenPoint && decimals == 4) {
      if (firstDropped) {
        droppedFirstDigit = c - '0';
        firstDropped = false;
      } else if (c != '0') {
        tieBroken = true;
      }
      continue;
    }
    if (seenPoint) ++decimals;
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) return false;
    magnitude = magnitude * 10 + (c - '0');
  }
  if (digitCount == 0) return false;
  for (; decimals < 4; ++decimals) {
    if (magnitude > std::numeric_limits<uint64_t>::max() / 10) return false;
    magnitude *= 10;
  }
  roundUp = droppedFirstDigit > 5 || (droppedFirstDigit == 5 && (tieBroken || magnitude % 2 == 1));
  if (roundUp) ++magnitude;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return false;
  count = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// A double rounded half to even into an int64 within [low, high]; false when outside or NaN.
bool RoundInto(double d, double low, double high, int64_t& out) {
  const double rounded = std::nearbyint(d);
  if (!(rounded >= low && rounded <= high)) return false;
  out = static_cast<int64_t>(rounded);
  return true;
}

}  // namespace

const char* VariantTypeName(VariantType type) {
  switch (type) {
    case VariantType::Empty: return "Empty";
    case VariantType::Null: return "Null";
    case VariantType::Boolean: return "Boolean";
    case VariantType::Int8: return "Int8";
    case VariantType::Int16: return "Int16";
    case VariantType::Int32: return "Int32";
    case VariantType::Int64: return "Int64";
    case VariantType::UInt8: return "UInt8";
    case VariantType::UInt16: return "UInt16";
    case VariantType::UInt32: return "UInt32";
    case VariantType::UInt64: return "UInt64";
    case VariantType::Currency: return "Currency";
    case VariantType::Single: return "Single";
    case VariantType::Double: return "Double";
    case VariantType::DateTime: return "DateTime";
    case VariantType::String: return "String";
    case VariantType::UString: return "UString";
    case VariantType::Reference: return "Reference";
  }
  return "Unknown";
}

// --- the value ---

Variant Variant::Null() { return Variant(VariantType::Null); }

Variant Variant::Boolean(bool value) {
  Variant v(VariantType::Boolean);
  v.integer_ = value ? 1 : 0;
  return v;
}

Variant Variant::Integer(VariantType type, int64_t bits) {
  Variant v(type);
  v.integer_ = bits;
  return v;
}

Variant Variant::Int8(int8_t value) { return Integer(VariantType::Int8, value); }
Variant Variant::Int16(int16_t value) { return Integer(VariantType::Int16, value); }
Variant Variant::Int32(int32_t value) { return Integer(VariantType::Int32, value); }
Variant Variant::Int64(int64_t value) { return Integer(VariantType::Int64, value); }
Variant Variant::UInt8(uint8_t value) { return Integer(VariantType::UInt8, value); }
Variant Variant::UInt16(uint16_t value) { return Integer(VariantType::UInt16, value); }
Variant Variant::UInt32(uint32_t value) { return Integer(VariantType::UInt32, value); }
Variant Variant::UInt64(uint64_t value) {
  return Integer(VariantType::UInt64, static_cast<int64_t>(value));
}
Variant Variant::Currency(int64_t count) { return Integer(VariantType::Currency, count); }

Variant Variant::Single(float value) {
  Variant v(VariantType::Single);
  v.real_ = value;
  return v;
}

Variant Variant::Double(double value) {
  Variant v(VariantType::Double);
  v.real_ = value;
  return v;
}

Variant Variant::DateTime(double days) {
  Variant v(VariantType::DateTime);
  v.real_ = days;
  return v;
}

Variant Variant::String(std::string text) { return Variant(std::move(text)); }

Variant Variant::UString(std::u16string text) { return Variant(std::move(text)); }

Variant Variant::Reference(Variant target) {
  Variant v(VariantType::Reference);
  v.target_ = std::make_shared<const Variant>(std::move(target));
  return v;
}

void Variant::RaiseNot(const char* wanted) const {
  throw EVariantError(std::string("Variant of type (") + VariantTypeName(type_) +
                      ") does not hold " + wanted);
}

bool Variant::BooleanValue() const {
  if (type_ != VariantType::Boolean) RaiseNot("a boolean");
  return integer_ != 0;
}

int64_t Variant::SignedValue() const {
  if (!IsSigned(type_)) RaiseNot("a signed integer");
  return integer_;
}

uint64_t Variant::UnsignedValue() const {
  if (!IsUnsigned(type_)) RaiseNot("an unsigned integer");
  return static_cast<uint64_t>(integer_);
}

int64_t Variant::CurrencyCount() const {
  if (type_ != VariantType::Currency) RaiseNot("a currency");
  return integer_;
}

double Variant::RealValue() const {
  if (!IsReal(type_)) RaiseNot("a real");
  return real_;
}

const std::string& Variant::StringValue() const {
  if (type_ != VariantType::String) RaiseNot("an 8-bit string");
  return text_;
}

const std::u16string& Variant::UStringValue() const {
  if (type_ != VariantType::UString) RaiseNot("a UTF-16 string");
  return wide_;
}

const Variant& Variant::Target() const {
  if (type_ != VariantType::Reference) RaiseNot("a reference");
  return *target_;
}

bool operator==(const Variant& a, const Variant& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case VariantType::Empty: case VariantType::Null: return true;
    case VariantType::Single: case VariantType::Double: case VariantType::DateTime:
      return a.real_ == b.real_;
    case VariantType::String: return a.text_ == b.text_;
    case VariantType::UString: return a.wide_ == b.wide_;
    case VariantType::Reference: return *a.target_ == *b.target_;
    default: return a.integer_ == b.integer_;
  }
}

// --- conversions of the platform ---

bool VariantToBoolean(const Variant& value) {
  const Variant& v = Resolved(value);
  const VariantType t = v.Type();
  if (t == VariantType::Empty) return false;
  if (t == VariantType::Boolean) return v.BooleanValue();
  if (IsSigned(t)) return v.SignedValue() != 0;
  if (IsUnsigned(t)) return v.UnsignedValue() != 0;
  if (t == VariantType::Currency) return v.CurrencyCount() != 0;
  if (IsReal(t)) return v.RealValue() != 0;
  if (IsText(v)) {
    std::string text = TextOf(v);
    std::string upper;
    for (char c : text) {
      if (static_cast<uint8_t>(c) >= kFirstNonBlank) upper += (c >= 'a' && c <= 'z') ? c - 32 : c;
    }
    if (upper == "TRUE") return true;
    if (upper == "FALSE") return false;
    double number;
    if (TryReadTextDouble(text, number)) return number != 0;
  }
  RaiseCast(v, "Boolean");
}

int32_t VariantToInt32(const Variant& value) {
  const Variant& v = Resolved(value);
  const VariantType t = v.Type();
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  int64_t result = 0;
  if (t == VariantType::Empty) return 0;
  if (t == VariantType::Boolean) return v.BooleanValue() ? 1 : 0;
  if (IsSigned(t)) {
    result = v.SignedValue();
    if (result < kLow || result > kHigh) RaiseOverflow(v, "Int32");
    return static_cast<int32_t>(result);
  }
  if (IsUnsigned(t)) {
    if (v.UnsignedValue() > static_cast<uint64_t>(kHigh)) RaiseOverflow(v, "Int32");
    return static_cast<int32_t>(v.UnsignedValue());
  }
  if (t == VariantType::Currency) {
    if (!RoundInto(static_cast<double>(v.CurrencyCount()) / kMoneyScale, kLow, kHigh, result)) {
      RaiseOverflow(v, "Int32");
    }
    return static_cast<int32_t>(result);
  }
  if (IsReal(t)) {
    if (!RoundInto(v.RealValue(), kLow, kHigh, result)) RaiseOverflow(v, "Int32");
    return static_cast<int32_t>(result);
  }
  double number;
  if (IsText(v) && TryReadTextDouble(TextOf(v), number)) {
    if (!RoundInto(number, kLow, kHigh, result)) RaiseOverflow(v, "Int32");
    return static_cast<int32_t>(result);
  }
  RaiseCast(v, "Int32");
}

int64_t VariantToCurrency(const Variant& value) {
  const Variant& v = Resolved(value);
  const VariantType t = v.Type();
  int64_t count = 0;
  if (t == VariantType::Empty) return 0;
  if (t == VariantType::Boolean) return v.BooleanValue() ? kMoneyScale : 0;
  if (t == VariantType::Currency) return v.CurrencyCount();
  if (IsSigned(t)) {
    const int64_t units = v.SignedValue();
    if (units > kMaxCurrencyUnits || units < -kMaxCurrencyUnits) RaiseOverflow(v, "Currency");
    return units * kMoneyScale;
  }
  if (IsUnsigned(t)) {
    if (v.UnsignedValue() > static_cast<uint64_t>(kMaxCurrencyUnits)) RaiseOverflow(v, "Currency");
    return static_cast<int64_t>(v.UnsignedValue()) * kMoneyScale;
  }
  double number = 0;
  if (IsReal(t)) {
    number = v.RealValue();
  } else if (IsText(v)) {
    const std::string text = TextOf(v);
    if (TryReadDecimalCurrency(text, count)) return count;
    if (!TryReadTextDouble(text, number)) RaiseCast(v, "Currency");
  } else {
    RaiseCast(v, "Currency");
  }
  // The largest double below 2^63 is the highest bound a double can state.
  if (!RoundInto(number * kMoneyScale, -kTwoPow63, std::nextafter(kTwoPow63, 0), count)) {
    RaiseOverflow(v, "Currency");
  }
  return count;
}

double VariantToDouble(const Variant& value) {
  const Variant& v = Resolved(value);
  const VariantType t = v.Type();
  if (t == VariantType::Empty) return 0;
  if (t == VariantType::Boolean) return v.BooleanValue() ? 1 : 0;
  if (IsSigned(t)) return static_cast<double>(v.SignedValue());
  if (IsUnsigned(t)) return static_cast<double>(v.UnsignedValue());
  if (t == VariantType::Currency) return static_cast<double>(v.CurrencyCount()) / kMoneyScale;
  if (IsReal(t)) return v.RealValue();
  double number;
  if (IsText(v) && TryReadTextDouble(TextOf(v), number)) return number;
  RaiseCast(v, "Double");
}

// --- the field encoders' readings ---

int64_t VariantReadInt64(const Variant& value) {
  // A boolean reads as the 16-bit "true" of the platform's variants.
  constexpr int64_t kTrueAsInteger = 65535;
  const Variant& v = Resolved(value);
  const VariantType t = v.Type();
  if (t == VariantType::Boolean) return v.BooleanValue() ? kTrueAsInteger : 0;
  if (IsSigned(t)) return v.SignedValue();
  if (IsUnsigned(t)) return static_cast<int64_t>(v.UnsignedValue());
  return 0;
}

std::string VariantToText(const Variant& value) {
  // A boolean shows as the 8-bit "true" of the platform's variants.
  constexpr const char* kTrueText = "255";
  const Variant& v = Resolved(value);
  const VariantType t = v.Type();
  switch (t) {
    case VariantType::Empty: case VariantType::Null: return "null";
    case VariantType::String: return v.StringValue();
    case VariantType::UString: return Utf16ToUtf8(v.UStringValue());
    case VariantType::Boolean: return v.BooleanValue() ? kTrueText : "0";
    case VariantType::Currency: return MoneyToText(v.CurrencyCount());
    case VariantType::Double: return RealToText(v.RealValue(), kDoubleTextDigits);
    case VariantType::Single: return RealToText(v.RealValue(), kSingleTextDigits);
    case VariantType::DateTime: return DateTimeToIsoText(v.RealValue());
    default: break;
  }
  if (IsSigned(t)) return std::to_string(v.SignedValue());
  if (IsUnsigned(t)) return std::to_string(v.UnsignedValue());
  return "null";
}

}  // namespace apprepo

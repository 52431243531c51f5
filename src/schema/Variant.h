// A tagged value that carries search values and field values read by name, with the conversions
// the field encoders rely on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace apprepo {

// A variant that cannot be converted to the type asked for (a text that is not a number, a value
// out of range, a null where a value is needed).
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// The alternatives a Variant can hold.
enum class VariantType : uint8_t {
  Empty,
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Currency,  // a signed 64-bit count of ten-thousandths
  Single,
  Double,
  DateTime,   // days since 1899-12-30 as a double; the fraction is the time of day
  String,     // 8-bit bytes in the ANSI code page
  UString,    // UTF-16
  Reference,  // refers to another value (never to itself, directly or through others)
};

// Int8 to Int64.
constexpr bool IsSignedType(VariantType t) {
  return t >= VariantType::Int8 && t <= VariantType::Int64;
}
// UInt8 to UInt64.
constexpr bool IsUnsignedType(VariantType t) {
  return t >= VariantType::UInt8 && t <= VariantType::UInt64;
}
// Single, Double and DateTime: a double inside.
constexpr bool IsRealType(VariantType t) {
  return t == VariantType::Single || t == VariantType::Double || t == VariantType::DateTime;
}

// The name of a type as conversion errors show it ("Double", "UString"...).
const char* VariantTypeName(VariantType type);

// A value of one of the VariantType alternatives. Copies are independent, except that a
// Reference shares the (immutable) value it refers to.
class Variant {
 public:
  // An empty variant.
  Variant() = default;
  // 8-bit string variants.
  Variant(const char* text) : type_(VariantType::String), text_(text ? text : "") {}
  Variant(std::string text) : type_(VariantType::String), text_(std::move(text)) {}
  // A UTF-16 string variant.
  Variant(std::u16string text) : type_(VariantType::UString), wide_(std::move(text)) {}

  static Variant Null();
  static Variant Boolean(bool value);
  static Variant Int8(int8_t value);
  static Variant Int16(int16_t value);
  static Variant Int32(int32_t value);
  static Variant Int64(int64_t value);
  static Variant UInt8(uint8_t value);
  static Variant UInt16(uint16_t value);
  static Variant UInt32(uint32_t value);
  static Variant UInt64(uint64_t value);
  // A currency of count ten-thousandths (1.5 is 15,000).
  static Variant Currency(int64_t count);
  static Variant Single(float value);
  static Variant Double(double value);
  // A date-time of days since 1899-12-30 (before it: the day is negative, the time positive).
  static Variant DateTime(double days);
  static Variant String(std::string text);
  static Variant UString(std::u16string text);
  // A reference to a copy of target.
  static Variant Reference(Variant target);

  VariantType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VariantType::Empty; }
  bool IsNull() const { return type_ == VariantType::Null; }

  // The stored value of each alternative; each raises EVariantError for any other type.
  // Boolean.
  bool BooleanValue() const;
  // Int8, Int16, Int32, Int64.
  int64_t SignedValue() const;
  // UInt8, UInt16, UInt32, UInt64.
  uint64_t UnsignedValue() const;
  // Currency: the count of ten-thousandths.
  int64_t CurrencyCount() const;
  // Single, Double, DateTime.
  double RealValue() const;
  // String.
  const std::string& StringValue() const;
  // UString.
  const std::u16string& UStringValue() const;
  // Reference: the value referred to.
  const Variant& Target() const;
  // The value at the end of a chain of references; this variant itself when it is no reference.
  const Variant& Resolved() const;

  // Same type and same value (texts byte for byte; doubles by ==).
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  explicit Variant(VariantType type) : type_(type) {}
  // A boolean, integer or currency variant holding bits.
  static Variant Integer(VariantType type, int64_t bits);
  [[noreturn]] void RaiseNot(const char* wanted) const;

  VariantType type_ = VariantType::Empty;
  int64_t integer_ = 0;  // Boolean, the signed and unsigned integers (as bits), Currency
  double real_ = 0;      // Single, Double, DateTime
  std::string text_;
  std::u16string wide_;
  std::shared_ptr<const Variant> target_;
};

// Conversions of the platform. Each raises EVariantError when v cannot be converted. Empty
// converts to false, 0 or 0.0; Null raises. A text is read as a number ('.' as the decimal
// separator, blanks around allowed); for a boolean it may also read "true" or "false" (any case).
// A boolean converts to 1 or 0. A reference converts as what it refers to.

// Nonzero numbers are true.
bool VariantToBoolean(const Variant& v);
// Reals are rounded to the nearest integer (halves to even); out of range raises.
int32_t VariantToInt32(const Variant& v);
// The count of ten-thousandths; reals and texts are rounded to four decimals (halves to even);
// out of range raises.
int64_t VariantToCurrency(const Variant& v);
// A date-time gives its days; a currency its count / 10,000.
double VariantToDouble(const Variant& v);

// The field encoders' reading of v as a 64-bit integer, which never raises: empty and null give 0,
// integers their value (UInt64 as its bits), a boolean 0 or 65,535, a reference what it refers
// to; every other alternative (text, reals, currency, date-time) gives 0.
int64_t VariantReadInt64(const Variant& v);
// The field encoders' text of v: empty and null give "null"; an 8-bit string its bytes; a UTF-16
// string its UTF-8 form; integers their decimal text (a boolean 0 or 255); a double 15 and a
// single 8 significant digits; a currency the money text; a date-time ISO 8601 text
// ("2024-03-05T14:30:00", ".zzz" milliseconds added when not 0); a reference the text of what it
// refers to. Raises EVariantError only for a date-time outside the years 1 to 9999.
std::string VariantToText(const Variant& v);

}  // namespace apprepo

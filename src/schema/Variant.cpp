/*
 * Builds tagged values, hands back what they hold and turns them into the forms the field encoders
 * need. The factories set the type tag together with the member that alternative uses: booleans,
 * integers and currencies share one 64-bit slot, and reals share one double. The typed accessors
 * check the tag before they touch a member and throw EVariantError on a mismatch, so callers look
 * at Type() first. VariantReadInt64 and VariantToText follow references to their end before they
 * choose a branch, so they have no case for Reference.
 */
#include "schema/Variant.h"

#include "schema/FieldEncodingText.h"

namespace apprepo {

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
  // Reached only by a number cast to VariantType that matches no enumerator. Without a default
  // label, compilers can warn when a new alternative has no name here.
  return "Unknown";
}

// --- the value ---

Variant Variant::Null() { return Variant(VariantType::Null); }

Variant Variant::Boolean(bool value) {
  Variant v(VariantType::Boolean);
  v.integer_ = value ? 1 : 0;
  return v;
}

// Neither argument is checked: the typed factories below guarantee the fit through their parameter
// types.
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
  // The bits are kept, not the number: 18446744073709551615 is stored as -1, and UnsignedValue
  // casts it back.
  return Integer(VariantType::UInt64, static_cast<int64_t>(value));
}
Variant Variant::Currency(int64_t count) { return Integer(VariantType::Currency, count); }

Variant Variant::Single(float value) {
  Variant v(VariantType::Single);
  // A float widens to double without loss, so 0.1f is held as about 0.10000000149; VariantToText
  // hides that tail by printing fewer digits for a Single.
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
  // The target is complete and const before the reference exists, so a chain built here cannot
  // lead back to itself. Copies of the reference share this one object.
  v.target_ = std::make_shared<const Variant>(std::move(target));
  return v;
}

// Does not return, so the accessors can go straight on to the member after their check. A Double
// asked for a boolean gives "Variant of type (Double) does not hold a boolean".
void Variant::RaiseNot(const char* wanted) const {
  throw EVariantError(std::string("Variant of type (") + VariantTypeName(type_) +
                      ") does not hold " + wanted);
}

bool Variant::BooleanValue() const {
  if (type_ != VariantType::Boolean) RaiseNot("a boolean");
  return integer_ != 0;
}

int64_t Variant::SignedValue() const {
  if (!IsSignedType(type_)) RaiseNot("a signed integer");
  return integer_;
}

uint64_t Variant::UnsignedValue() const {
  if (!IsUnsignedType(type_)) RaiseNot("an unsigned integer");
  return static_cast<uint64_t>(integer_);
}

int64_t Variant::CurrencyCount() const {
  if (type_ != VariantType::Currency) RaiseNot("a currency");
  return integer_;
}

double Variant::RealValue() const {
  if (!IsRealType(type_)) RaiseNot("a real");
  return real_;
}

// The result points into this variant, so it must not be used after the variant is destroyed or
// assigned to.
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
  // Goes one step only; the target may itself be a reference, which Resolved follows to the end.
  return *target_;
}

const Variant& Variant::Resolved() const {
  // Walks by pointer and copies nothing. The result lives in this variant or in a target it keeps
  // alive, so it must not outlast this variant.
  const Variant* at = this;
  while (at->type_ == VariantType::Reference) at = at->target_.get();
  return *at;
}

bool operator==(const Variant& a, const Variant& b) {
  // The tag counts as part of the value: Int32 5 differs from Int64 5, and a reference to 5
  // differs from 5 itself.
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case VariantType::Empty:
    case VariantType::Null: return true;
    case VariantType::Single:
    case VariantType::Double:
    // Comparison by == makes a NaN unequal even to its own copy, while 0.0 equals -0.0.
    case VariantType::DateTime: return a.real_ == b.real_;
    case VariantType::String: return a.text_ == b.text_;
    case VariantType::UString: return a.wide_ == b.wide_;
    // Compares what the references lead to, not the pointers, so two separately built references
    // can be equal.
    case VariantType::Reference: return *a.target_ == *b.target_;
    default: return a.integer_ == b.integer_;
  }
}

// --- the field encoders' readings ---

int64_t VariantReadInt64(const Variant& value) {
  // A boolean reads as the 16-bit "true" of the platform's variants.
  constexpr int64_t kTrueAsInteger = 65535;
  const Variant& v = value.Resolved();
  const VariantType t = v.Type();
  if (t == VariantType::Boolean) return v.BooleanValue() ? kTrueAsInteger : 0;
  if (IsSignedType(t)) return v.SignedValue();
  // A UInt64 of 2^63 or more comes out negative, since its bits are passed on unchanged.
  if (IsUnsignedType(t)) return static_cast<int64_t>(v.UnsignedValue());
  return 0;
}

std::string VariantToText(const Variant& value) {
  // A boolean shows as the 8-bit "true" of the platform's variants.
  constexpr const char* kTrueText = "255";
  const Variant& v = value.Resolved();
  const VariantType t = v.Type();
  switch (t) {
    case VariantType::Empty:
    case VariantType::Null: return "null";
    // These bytes are passed on without conversion, whereas a UString becomes UTF-8, so the
    // encoding of the result depends on the variant's type.
    case VariantType::String: return v.StringValue();
    case VariantType::UString: return Utf16ToUtf8(v.UStringValue());
    case VariantType::Boolean: return v.BooleanValue() ? kTrueText : "0";
    case VariantType::Currency: return MoneyToText(v.CurrencyCount());
    case VariantType::Double: return RealToText(v.RealValue(), kDoubleTextDigits);
    case VariantType::Single: return RealToText(v.RealValue(), kSingleTextDigits);
    case VariantType::DateTime: return DateTimeToIsoText(v.RealValue());
    // The integer types leave the switch here and are printed by signedness below, which keeps a
    // large UInt64 from showing as negative.
    default: break;
  }
  if (IsSignedType(t)) return std::to_string(v.SignedValue());
  if (IsUnsignedType(t)) return std::to_string(v.UnsignedValue());
  return "null";
}

}  // namespace apprepo

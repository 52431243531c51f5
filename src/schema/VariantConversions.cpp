// The platform's conversions of a variant to a boolean, an integer, a currency and a double.
#include <cmath>
#include <limits>

#include "schema/FieldEncodingText.h"
#include "schema/Variant.h"

namespace apprepo {

namespace {

// The largest whole amount whose count still fits an int64: 922,337,203,685,477 at 10,000 counts
// to the unit.
constexpr int64_t kMaxCurrencyUnits = std::numeric_limits<int64_t>::max() / kMoneyScale;
// 2^63 as a double: the first value no int64 holds.
constexpr double kTwoPow63 = 9223372036854775808.0;
// Every byte below this one, which means the space and the control characters, is trimmed as a
// blank.
constexpr uint8_t kFirstNonBlank = 0x21;

// For a value that has no reading as the target type; RaiseOverflow is for one that has a reading
// but lies out of range. Callers pass the resolved variant, so the message names the type at the
// end of a reference chain.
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
  // Callers check IsText first; for a variant that is no string, UStringValue would throw its own
  // error.
  return v.Type() == VariantType::String ? v.StringValue() : Utf16ToUtf8(v.UStringValue());
}

bool IsText(const Variant& v) {
  return v.Type() == VariantType::String || v.Type() == VariantType::UString;
}

// Reads a plain decimal "[-+]digits[.digits]" as a currency count rounded half to even.
// False when the text has another form or the number is out of range.
bool TryReadDecimalCurrency(std::string_view text, int64_t& count) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and be
  // trimmed as blanks.
  while (!text.empty() && static_cast<uint8_t>(text.front()) < kFirstNonBlank)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<uint8_t>(text.back()) < kFirstNonBlank) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Collects the digits without the sign and without the point. Being unsigned, it can hold 2^63,
  // the magnitude of the lowest count.
  uint64_t magnitude = 0;
  int decimals = 0;
  int digitCount = 0;
  bool seenPoint = false, firstDropped = true, tieBroken = false;
  int droppedFirstDigit = 0;
  for (char c : text) {
    // A second point fails this test and is then refused by the digit check below.
    if (c == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    ++digitCount;
    // From the fifth decimal on, digits no longer enter the magnitude and only steer the rounding:
    // the first one is kept, and any later nonzero digit shows that the rest is more than an exact
    // half.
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
    // Leaves room for the multiplication and for a digit of up to 9, so the next line cannot wrap
    // around.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) return false;
    magnitude = magnitude * 10 + (c - '0');
  }
  // Refuses an empty text, a lone sign and a lone point, while "5." and ".5" pass.
  if (digitCount == 0) return false;
  // Scales up to four decimals: "1.5" arrives as 15 with one decimal and becomes 15000.
  for (; decimals < 4; ++decimals) {
    if (magnitude > std::numeric_limits<uint64_t>::max() / 10) return false;
    magnitude *= 10;
  }
  // An exact half goes to the even neighbour: "1.23455" gives 12346 and "1.23445" gives 12344, but
  // "1.234451" is above the half and gives 12345.
  const bool roundUp =
      droppedFirstDigit > 5 || (droppedFirstDigit == 5 && (tieBroken || magnitude % 2 == 1));
  if (roundUp) ++magnitude;
  // The negative side reaches one count further, down to -2^63.
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return false;
  // Negating while still unsigned avoids signed overflow for a magnitude of 2^63.
  count = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// A double rounded half to even into an int64 within [low, high]; false when outside or NaN.
bool RoundInto(double d, double low, double high, int64_t& out) {
  // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(d);
  // Written as a negated range test because comparisons with NaN are false, so NaN is refused too.
  // Callers must pass bounds that fit an int64, or the cast below would be undefined.
  if (!(rounded >= low && rounded <= high)) return false;
  out = static_cast<int64_t>(rounded);
  return true;
}

}  // namespace

// --- conversions of the platform ---

bool VariantToBoolean(const Variant& value) {
  const Variant& v = value.Resolved();
  const VariantType t = v.Type();
  if (t == VariantType::Empty) return false;
  if (t == VariantType::Boolean) return v.BooleanValue();
  if (IsSignedType(t)) return v.SignedValue() != 0;
  if (IsUnsignedType(t)) return v.UnsignedValue() != 0;
  if (t == VariantType::Currency) return v.CurrencyCount() != 0;
  if (IsRealType(t)) return v.RealValue() != 0;
  // Null matches none of these branches and ends in RaiseCast, as does a text that is neither word
  // nor number.
  if (IsText(v)) {
    const std::string text = TextOf(v);
    std::string_view word = text;
    while (!word.empty() && static_cast<uint8_t>(word.front()) < kFirstNonBlank)
      word.remove_prefix(1);
    while (!word.empty() && static_cast<uint8_t>(word.back()) < kFirstNonBlank)
      word.remove_suffix(1);
    std::string upper(word);
    // Changes ASCII letters only, so the match does not depend on the locale.
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    }
    if (upper == "TRUE") return true;
    if (upper == "FALSE") return false;
    double number;
    if (TryReadTextDouble(text, number)) return number != 0;
  }
  RaiseCast(v, "Boolean");
}

int32_t VariantToInt32(const Variant& value) {
  const Variant& v = value.Resolved();
  const VariantType t = v.Type();
  // Both int32 limits are exact as doubles, so one pair of bounds serves the integer and the real
  // branches.
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  int64_t result = 0;
  if (t == VariantType::Empty) return 0;
  if (t == VariantType::Boolean) return v.BooleanValue() ? 1 : 0;
  if (IsSignedType(t)) {
    result = v.SignedValue();
    if (result < kLow || result > kHigh) RaiseOverflow(v, "Int32");
    return static_cast<int32_t>(result);
  }
  if (IsUnsignedType(t)) {
    // Compared while unsigned, so a value above the int64 range cannot turn negative and slip
    // under the bound.
    if (v.UnsignedValue() > static_cast<uint64_t>(kHigh)) RaiseOverflow(v, "Int32");
    return static_cast<int32_t>(v.UnsignedValue());
  }
  if (t == VariantType::Currency) {
    // A count of 25000 is 2.5 and gives 2; a count of 35000 is 3.5 and gives 4.
    if (!RoundInto(static_cast<double>(v.CurrencyCount()) / kMoneyScale, kLow, kHigh, result)) {
      RaiseOverflow(v, "Int32");
    }
    return static_cast<int32_t>(result);
  }
  if (IsRealType(t)) {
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
  const Variant& v = value.Resolved();
  const VariantType t = v.Type();
  int64_t count = 0;
  if (t == VariantType::Empty) return 0;
  // True is one whole unit, 1.0000, not a single count.
  if (t == VariantType::Boolean) return v.BooleanValue() ? kMoneyScale : 0;
  if (t == VariantType::Currency) return v.CurrencyCount();
  if (IsSignedType(t)) {
    const int64_t units = v.SignedValue();
    // Checked before multiplying, because signed overflow is undefined.
    if (units > kMaxCurrencyUnits || units < -kMaxCurrencyUnits) RaiseOverflow(v, "Currency");
    return units * kMoneyScale;
  }
  if (IsUnsignedType(t)) {
    if (v.UnsignedValue() > static_cast<uint64_t>(kMaxCurrencyUnits)) RaiseOverflow(v, "Currency");
    return static_cast<int64_t>(v.UnsignedValue()) * kMoneyScale;
  }
  double number = 0;
  if (IsRealType(t)) {
    number = v.RealValue();
  } else if (IsText(v)) {
    const std::string text = TextOf(v);
    // The decimal reading comes first because it is exact, whereas a double cannot hold most
    // decimal fractions. A text it refuses, for its form or its size, is tried as a double.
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
  const Variant& v = value.Resolved();
  const VariantType t = v.Type();
  if (t == VariantType::Empty) return 0;
  if (t == VariantType::Boolean) return v.BooleanValue() ? 1 : 0;
  // Integers beyond 2^53 may be rounded to a neighbouring double here.
  if (IsSignedType(t)) return static_cast<double>(v.SignedValue());
  if (IsUnsignedType(t)) return static_cast<double>(v.UnsignedValue());
  if (t == VariantType::Currency) return static_cast<double>(v.CurrencyCount()) / kMoneyScale;
  if (IsRealType(t)) return v.RealValue();
  double number;
  if (IsText(v) && TryReadTextDouble(TextOf(v), number)) return number;
  RaiseCast(v, "Double");
}

}  // namespace apprepo

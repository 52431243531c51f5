// The text forms of numbers that field values and variants share. Independent of the locale:
// '.' is always the decimal separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace apprepo {

// Ten-thousandths per unit of a money count.
inline constexpr int64_t kMoneyScale = 10000;
// Significant digits of the text of a double, and of a single.
inline constexpr int kDoubleTextDigits = 15;
inline constexpr int kSingleTextDigits = 8;

// The money text of a count of ten-thousandths: "0" for 0; otherwise four decimals, then a final
// ".0000" dropped whole or else a final "00" dropped (15,000 -> "1.50", 10,000 -> "1").
std::string MoneyToText(int64_t count);
// value in the general format with at most digits significant digits (1 to 17): fixed notation
// for decimal exponents -5 to digits - 1, else "1.5E20" / "1E-7"; exactly 0 gives "0";
// infinities and NaN give "INF", "-INF" and "NAN".
std::string RealToText(double value, int digits);
// A date-time (days since 1899-12-30, the fraction the time of day) as "YYYY-MM-DDTHH:MM:SS",
// with ".zzz" when the milliseconds are not 0. Raises EVariantError outside the years 1 to 9999.
std::string DateTimeToIsoText(double days);

// Reads text as an integer: bytes below 0x21 skipped, an optional '-' or '+', any spaces, then
// the decimal digits up to the first other byte. No digit gives 0; overflow wraps.
int32_t ReadTextInt32(std::string_view text);
int64_t ReadTextInt64(std::string_view text);
// Reads text as money: the start of ReadTextInt64, an optional '.', then digits with at most one
// '.' among them; up to four decimals count, further ones are ignored (truncated). 0 when no digit
// follows the sign (and the optional point). Overflow wraps.
int64_t ReadTextMoney(std::string_view text);
// Reads the whole text (blanks around allowed) as a double: an optional sign, digits with an
// optional '.' and exponent, or INF / NAN in any case. False, value unchanged, otherwise or when
// the number is out of range.
bool TryReadTextDouble(std::string_view text, double& value);

}  // namespace apprepo

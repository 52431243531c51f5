/*
 * Turns money counts, doubles and date-times into text, and reads integers, money and doubles from
 * text. The integer and money readers share one way of skipping blanks and sign, and give 0 where
 * no number starts. The double reader instead demands that the whole text be a number and reports
 * failure. Date-times are split into a day and milliseconds, and the day count is then turned into
 * a calendar date.
 */
#include "schema/FieldEncodingText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "schema/Variant.h"

namespace apprepo {

namespace {

// Must stay the power of ten in kMoneyScale: 10^4 is 10,000.
constexpr int kMoneyDecimals = 4;
constexpr uint8_t kFirstNonBlank = 0x21;

// Decimal digits of a magnitude.
std::string UnsignedText(uint64_t value) {
  // The largest 64-bit number has 20 digits, so to_chars cannot run out of room.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips the blanks, sign and spaces that open a number; answers true for a '-'.
bool SkipNumberStart(std::string_view text, size_t& at) {
  while (at < text.size() && static_cast<uint8_t>(text[at]) < kFirstNonBlank) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
    negative = text[at] == '-';
    ++at;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  // Just one sign is taken: "- 5" leaves at on the 5, while "--5" leaves it on the second '-',
  // which the callers read as 0.
  return negative;
}

// Integer reading in unsigned arithmetic, so that overflow wraps instead of being undefined.
uint64_t ReadWrapping(std::string_view text) {
  size_t at = 0;
  bool negative = SkipNumberStart(text, at);
  uint64_t value = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) value = value * 10 + (text[at] - '0');
  return negative ? 0 - value : value;
}

// Civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  // Moves day 0 to 0000-03-01, so that a leap day falls at the end of a counted year.
  z += 719468;
  // 146097 days make 400 years. The adjustment rounds the division down for negative z: -1 belongs
  // to era -1, not 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, each run of five holding 153 days. For 1970-01-01 doy is 306, so
  // mp is 10, day 1 and month 1.
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

std::string MoneyToText(int64_t count) {
  if (count == 0) return "0";
  // Negating in unsigned arithmetic also works for the lowest int64_t, which has no positive
  // counterpart.
  const uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : count;
  std::string fraction = UnsignedText(magnitude % kMoneyScale);
  // Restores leading zeros lost in the remainder: 10,050 leaves 50, padded to "0050" for "1.0050".
  fraction.insert(0, kMoneyDecimals - fraction.size(), '0');
  std::string text = count < 0 ? "-" : "";
  text += UnsignedText(magnitude / kMoneyScale);
  text += '.';
  text += fraction;
  if (text.size() > 4) {
    // Tested before "00", which would otherwise match first and turn "1.0000" into "1.00".
    if (text.ends_with(".0000")) {
      text.resize(text.size() - 5);
    } else if (text.ends_with("00")) {
      text.resize(text.size() - 2);
    }
  }
  return text;
}

std::string RealToText(double value, int digits) {
  // Negative zero compares equal to 0 too, so "-0" is not produced.
  if (value == 0) return "0";
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  digits = digits < 1 ? 1 : (digits > 17 ? 17 : digits);
  char buffer[48];
  // Rounding happens here, before the exponent is read: 9.99 at two digits gives "1.0e+01", so the
  // choice of notation below sees the rounded exponent.
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                           digits - 1)
                 .ptr;
  // buffer holds [-]d[.ddd]e±xx
  std::string_view scientific(buffer, end - buffer);
  const bool negative = scientific[0] == '-';
  if (negative) scientific.remove_prefix(1);
  const size_t e = scientific.find('e');
  std::string mantissa;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') mantissa += c;
  }
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

  std::string text = negative ? "-" : "";
  if (exponent >= -5 && exponent < digits) {
    if (exponent < 0) {
      text += "0.";
      // For 0.00012 the exponent is -4 and the mantissa "12", so three zeros go between the point
      // and the digits.
      text.append(-exponent - 1, '0');
      text += mantissa;
    } else {
      const size_t integerDigits = exponent + 1;
      if (mantissa.size() <= integerDigits) {
        text += mantissa;
        // 1500 has mantissa "15" and exponent 3, so two zeros fill up the four integer digits.
        text.append(integerDigits - mantissa.size(), '0');
      } else {
        text += mantissa.substr(0, integerDigits);
        text += '.';
        text += mantissa.substr(integerDigits);
      }
    }
  } else {
    text += mantissa[0];
    if (mantissa.size() > 1) {
      text += '.';
      text += mantissa.substr(1);
    }
    text += 'E';
    text += std::to_string(exponent);
  }
  return text;
}

std::string DateTimeToIsoText(double days) {
  // The range of the platform's date-time: 0001-01-01 to 9999-12-31.
  constexpr double kFirstDay = -693593.0;
  constexpr double kEndDay = 2958466.0;
  constexpr int64_t kMillisecondsPerDay = 86400000;
  constexpr int64_t kEpochOffsetDays = -25569;  // 1899-12-30 counted from 1970-01-01
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well.
  if (!(days >= kFirstDay && days < kEndDay)) {
    throw EVariantError("Invalid date-time value: " + RealToText(days, kDoubleTextDigits));
  }
  // Before the epoch the day counts backwards while the fraction still counts forward in the day.
  double whole = std::trunc(days);
  // -1.25 gives day -1 and a fraction of 0.25, which is 06:00 on 1899-12-29.
  int64_t milliseconds = std::llround(std::fabs(days - whole) * kMillisecondsPerDay);
  int64_t day = static_cast<int64_t>(whole);
  // Rounding can reach a full day, which would print as 24:00:00; it becomes midnight of the next
  // day.
  if (milliseconds >= kMillisecondsPerDay) {
    milliseconds -= kMillisecondsPerDay;
    day += 1;
  }
  int64_t year;
  unsigned month, dayOfMonth;
  CivilFromDays(day + kEpochOffsetDays, year, month, dayOfMonth);
  // That carry can push the last half millisecond of 9999-12-31 into year 10000, which the first
  // range test lets through.
  if (year < 1 || year > 9999) {
    throw EVariantError("Invalid date-time value: " + RealToText(days, kDoubleTextDigits));
  }
  const int64_t seconds = milliseconds / 1000;
  char buffer[40];
  int length =
      std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(year),
                    month, dayOfMonth, static_cast<int>(seconds / 3600),
                    static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  if (milliseconds % 1000 != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%03d",
                            static_cast<int>(milliseconds % 1000));
  }
  return std::string(buffer, length);
}

int32_t ReadTextInt32(std::string_view text) {
  // Keeps the low 32 bits of the 64-bit result: "4294967297" gives 1.
  return static_cast<int32_t>(static_cast<uint32_t>(ReadWrapping(text)));
}

int64_t ReadTextInt64(std::string_view text) { return static_cast<int64_t>(ReadWrapping(text)); }

int64_t ReadTextMoney(std::string_view text) {
  size_t at = 0;
  const bool negative = SkipNumberStart(text, at);
  bool seenPoint = false;
  if (at < text.size() && text[at] == '.') {
    seenPoint = true;
    ++at;
  }
  if (at >= text.size() || !IsDigit(text[at])) return 0;
  uint64_t value = 0;
  int decimals = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    // A second '.' fails this test and ends the number at the digit check, so "1.2.3" reads as
    // 1.2.
    if (c == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (!IsDigit(c)) break;
    if (seenPoint) {
      if (decimals == kMoneyDecimals) continue;
      ++decimals;
    }
    value = value * 10 + (c - '0');
  }
  // Scales up for decimals not given: "1.5" has collected 15 with one decimal, and three more
  // factors of ten make 15,000.
  for (; decimals < kMoneyDecimals; ++decimals) value *= 10;
  return static_cast<int64_t>(negative ? 0 - value : value);
}

bool TryReadTextDouble(std::string_view text, double& value) {
  while (!text.empty() && static_cast<uint8_t>(text.front()) < kFirstNonBlank)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<uint8_t>(text.back()) < kFirstNonBlank) text.remove_suffix(1);
  // from_chars accepts no leading '+', so it is removed here. "+-5" keeps its '+' and is therefore
  // refused rather than read as -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return false;
  double parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // Stopping short of the end counts as failure, so "1.5x" is refused; value is written only after
  // this test.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

}  // namespace apprepo

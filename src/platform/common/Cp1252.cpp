// Code page 1252 in both directions, by our own table so that both systems store the same bytes.
#include <array>

#include "platform/Platform.h"
#include "platform/common/Utf.h"

namespace apprepo {
namespace {

// 0x80..0x9F of code page 1252; every other byte is the Latin-1 code point of the same value.
// 0x81, 0x8D, 0x8F, 0x90 and 0x9D are undefined there and map to the C1 control of the same
// value, as Windows' best fit does, so that every byte survives a round trip.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
constexpr uint8_t kFirstHighControl = 0x80;
constexpr uint8_t kLastHighControl = 0x9F;
constexpr char kUnmappable = '?';

char32_t Cp1252ToCodePoint(uint8_t byte) {
  if (byte >= kFirstHighControl && byte <= kLastHighControl) return kHighControls[byte - kFirstHighControl];
  return byte;
}

// The byte for a code point, or -1 when code page 1252 lacks it.
int CodePointToCp1252(char32_t codePoint) {
  if (codePoint < kFirstHighControl || (codePoint > kLastHighControl && codePoint <= 0xFF)) {
    return static_cast<int>(codePoint);
  }
  for (size_t slot = 0; slot < kHighControls.size(); ++slot) {
    if (kHighControls[slot] == codePoint) return static_cast<int>(kFirstHighControl + slot);
  }
  return -1;
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) AppendUtf8(Cp1252ToCodePoint(static_cast<uint8_t>(byte)), out);
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    const int byte = CodePointToCp1252(DecodeUtf8(text, position));
    out += byte < 0 ? kUnmappable : static_cast<char>(byte);
  }
  return out;
}

}  // namespace apprepo

// The ANSI code page here is UTF-8.
#include "platform/Platform.h"
#include "platform/common/Utf.h"

namespace apprepo {
namespace {

// The upper case of the letters of code page 1252 beyond ASCII, all of which keep their
// UTF-8 length, so that upper-casing never moves a byte position.
char32_t UpperCaseLetter(char32_t codePoint) {
  if (codePoint >= 0xE0 && codePoint <= 0xFE && codePoint != 0xF7) return codePoint - 0x20;  // à..þ but ÷
  switch (codePoint) {
    case 0xFF: return 0x178;   // ÿ
    case 0x153: return 0x152;  // œ
    case 0x161: return 0x160;  // š
    case 0x17E: return 0x17D;  // ž
    default: return codePoint;
  }
}

}  // namespace

std::string WideToAnsi(std::u16string_view text) { return Utf16ToUtf8(text); }

std::u16string AnsiToWide(std::string_view text) { return Utf8ToUtf16(text); }

std::string AnsiToUtf8(std::string_view text) { return std::string(text); }

std::string Utf8ToAnsi(std::string_view text) { return std::string(text); }

std::string AnsiUpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t position = 0;
  while (position < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[position]);
    if (lead < 0x80) {
      out += lead >= 'a' && lead <= 'z' ? static_cast<char>(lead - ('a' - 'A')) : static_cast<char>(lead);
      ++position;
      continue;
    }
    // Bytes that are not well-formed UTF-8 stay as they are.
    const size_t start = position;
    const char32_t codePoint = DecodeUtf8(text, position);
    const char32_t upper = UpperCaseLetter(codePoint);
    if (upper == codePoint) {
      out.append(text.substr(start, position - start));
    } else {
      AppendUtf8(upper, out);
    }
  }
  return out;
}

}  // namespace apprepo

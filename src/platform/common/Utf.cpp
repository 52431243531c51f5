// UTF-8 <-> UTF-16, the same on every system so that stored bytes do not depend on the host.
#include "platform/Platform.h"
#include "platform/common/Utf.h"

namespace apprepo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char16_t kHighSurrogateFirst = 0xD800;
constexpr char16_t kLowSurrogateFirst = 0xDC00;
constexpr char16_t kLowSurrogateLast = 0xDFFF;
constexpr char32_t kFirstSupplementary = 0x10000;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// The lead byte gives the length and the top bits, and each later byte adds six more. E2 82 AC
// starts with 0x2, becomes 0x82 after the second byte and 0x20AC after the third.
char32_t DecodeUtf8(std::string_view text, size_t& position) {
  const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byteAt(position);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  // Length and the allowed range of the second byte, which rules out overlong forms,
  // encoded surrogates and values above U+10FFFF.
  size_t length = 0;
  uint8_t secondLow = 0x80, secondHigh = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // E0 followed by less than A0 would encode a value below 0x800, which fits in two bytes.
    if (lead == 0xE0) secondLow = 0xA0;
    // ED followed by A0 or more would encode D800 to DFFF, the surrogates.
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    // A stray continuation byte or an impossible lead still consumes one byte, so loops over the
    // text always advance.
    ++position;
    return kReplacement;
  }
  ++position;
  for (size_t i = 1; i < length; ++i) {
    // A broken sequence yields one replacement for its valid prefix; the offending byte starts anew.
    if (position >= text.size()) return kReplacement;
    const uint8_t byte = byteAt(position);
    const bool valid = i == 1 ? (byte >= secondLow && byte <= secondHigh) : IsContinuation(byte);
    // The position stays on the offending byte: E2 41 gives one U+FFFD, and the next call returns
    // the letter A.
    if (!valid) return kReplacement;
    value = (value << 6) | (byte & 0x3F);
    ++position;
  }
  return value;
}

void AppendUtf8(char32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  // A UTF-16 text never has more units than the UTF-8 one has bytes: written in place, then cut.
  std::u16string out(text.size(), u'\0');
  // The cursor cannot overrun the buffer: one to three bytes yield one unit, and only a four-byte
  // sequence yields two.
  char16_t* cursor = out.data();
  size_t position = 0;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    // ASCII is copied here without the call to the decoder.
    if (byte < 0x80) {
      *cursor++ = byte;
      ++position;
      continue;
    }
    const char32_t codePoint = DecodeUtf8(text, position);
    if (codePoint >= kFirstSupplementary) {
      // The offset has 20 bits, ten for each surrogate: U+1F600 leaves 0xF600, which splits into
      // 0x3D and 0x200 and gives D83D DE00.
      const char32_t offset = codePoint - kFirstSupplementary;
      *cursor++ = static_cast<char16_t>(kHighSurrogateFirst + (offset >> 10));
      *cursor++ = static_cast<char16_t>(kLowSurrogateFirst + (offset & 0x3FF));
    } else {
      *cursor++ = static_cast<char16_t>(codePoint);
    }
  }
  out.resize(static_cast<size_t>(cursor - out.data()));
  return out;
}

// A surrogate without its partner becomes U+FFFD, so the result is well-formed UTF-8 for any
// input.
std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Only a first guess, as one unit can need up to three bytes; the string grows when it must.
  out.reserve(text.size());
  for (size_t position = 0; position < text.size(); ++position) {
    const char16_t unit = text[position];
    char32_t codePoint = unit;
    if (unit >= kHighSurrogateFirst && unit <= kLowSurrogateLast) {
      const bool isHigh = unit < kLowSurrogateFirst;
      // The bounds test comes first, so a high surrogate at the very end does not read past the
      // text.
      const bool pairFollows = isHigh && position + 1 < text.size() &&
                               text[position + 1] >= kLowSurrogateFirst &&
                               text[position + 1] <= kLowSurrogateLast;
      if (pairFollows) {
        codePoint = kFirstSupplementary + ((char32_t(unit - kHighSurrogateFirst) << 10) |
                                           char32_t(text[position + 1] - kLowSurrogateFirst));
        // Skips the low surrogate just used; the loop's own step then passes the high one.
        ++position;
      } else {
        codePoint = kReplacement;
      }
    }
    AppendUtf8(codePoint, out);
  }
  return out;
}

}  // namespace apprepo

#include "exports/WideStrUtils.h"

#include <algorithm>

#include "platform/Platform.h"

namespace apprepo {

size_t WideLength(const char16_t* text) {
  if (text == nullptr) return 0;
  return std::char_traits<char16_t>::length(text);
}

char16_t* WideCopyBounded(char16_t* destination, const char16_t* source, size_t n) {
  if (destination == nullptr) return destination;
  size_t copied = 0;
  if (source != nullptr)
    for (; copied < n && source[copied] != u'\0'; ++copied) destination[copied] = source[copied];
  destination[copied] = u'\0';
  return destination;
}

char16_t* WideCopyToBuffer(char16_t* destination, std::u16string_view text) {
  return WideCopyBounded(destination, text.data(), text.size());
}

std::string TextFromWide(const char16_t* text) {
  return WideToAnsi(std::u16string_view(text == nullptr ? u"" : text));
}

bool ExactTextFromWide(const char16_t* text, std::string& out) {
  const std::u16string_view wide(text == nullptr ? u"" : text);
  out = WideToAnsi(wide);
  // A substitute converts back to itself, not to what the caller gave: the round trip finds both
  // the default character and a best-fit one, in any code page.
  if (AnsiToWide(out) == wide) return true;
  out.clear();
  return false;
}

std::string TextFromBuffer(const char16_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity < 1) return std::string();
  size_t length = 0;
  while (length < static_cast<size_t>(capacity) && buffer[length] != u'\0') ++length;
  return WideToAnsi(std::u16string_view(buffer, length));
}

std::string TextFromWideAt(const char16_t* const* address) {
  return TextFromWide(address == nullptr ? nullptr : *address);
}

void WriteTextToBuffer(char16_t* const* buffer, std::string_view text) {
  if (buffer == nullptr || *buffer == nullptr) return;
  // A long answer (the PID list) is converted a piece at a time, so that it is never held twice.
  // A piece ends after a ';', which no code page uses inside a character.
  constexpr size_t kPieceBytes = 65536;
  char16_t* out = *buffer;
  size_t start = 0;
  while (text.size() - start > kPieceBytes) {
    const size_t cut = text.find(';', start + kPieceBytes);
    if (cut == std::string_view::npos) break;
    const std::u16string wide = AnsiToWide(text.substr(start, cut + 1 - start));
    const size_t end = wide.find(u'\0');
    if (end != std::u16string::npos) {
      WideCopyBounded(out, wide.data(), end);
      return;
    }
    out = std::copy(wide.begin(), wide.end(), out);
    start = cut + 1;
  }
  WideCopyToBuffer(out, AnsiToWide(text.substr(start)));
}

}  // namespace apprepo

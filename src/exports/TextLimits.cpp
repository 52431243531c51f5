#include "exports/TextLimits.h"

#include "apprepo/AppRepoTable.h"
#include "exports/InfoString.h"
#include "platform/Platform.h"

namespace apprepo {

static_assert(kMaxInfoLength == 45 + 6 * 5 * kMaxValueLength, "the info string of the empty template");
static_assert(kMaxExtNameLength > std::string_view(ExtFieldPrefix).size());

size_t AnsweredLength(std::string_view text) { return AnsiToWide(text).size(); }

std::string LengthFault(std::string_view text, size_t maxLength) {
  // No code page makes more characters than bytes: a short text needs no conversion.
  if (text.size() <= maxLength || AnsweredLength(text) <= maxLength) return std::string();
  return "is longer than the " + std::to_string(maxLength) + " characters it may have";
}

std::string PIDFault(std::string_view pid) {
  if (pid.empty()) return "is empty";
  if (pid.find(InfoPairSeparator) != std::string_view::npos) {
    return std::string("holds \"") + InfoPairSeparator + "\", which separates the PID list";
  }
  // A control character in a PID forges lines and colours wherever the PID is shown.
  for (const char c : pid) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "holds a control character";
  }
  return LengthFault(pid, kMaxPIDLength);
}

std::string ExtNameFault(std::string_view name) {
  const size_t prefix = std::string_view(ExtFieldPrefix).size();
  // A name that fits is ASCII, one character a byte; any other cannot name a field anyway.
  if (name.size() + prefix <= kMaxExtNameLength) return std::string();
  return "is longer than the " + std::to_string(kMaxExtNameLength - prefix) + " characters it may have";
}

std::u16string_view CutToLength(std::u16string_view text, size_t maxLength) {
  if (text.size() <= maxLength) return text;
  size_t length = maxLength;
  // A high surrogate last would lose its partner.
  if (length > 0 && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) --length;
  return text.substr(0, length);
}

std::string CutStoredText(std::string_view text, size_t maxLength) {
  if (text.size() <= maxLength) return std::string(text);
  const std::u16string wide = AnsiToWide(text);
  if (wide.size() <= maxLength) return std::string(text);
  return WideToAnsi(CutToLength(wide, maxLength));
}

}  // namespace apprepo

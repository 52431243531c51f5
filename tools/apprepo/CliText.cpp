#include "CliText.h"

#include <algorithm>
#include <cstdio>

#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

static_assert(sizeof(WCHAR) == sizeof(char16_t), "the library's UTF-16 unit");

std::u16string_view View(const WCHAR* text) {
  const auto* units = reinterpret_cast<const char16_t*>(text);
  return std::u16string_view(units);
}

constexpr unsigned char kFirstPrintable = 0x20;

}  // namespace

WideText WideArgument(std::string_view argument) {
  const std::u16string wide = AnsiToWide(argument);
  WideText text(wide.size() + 1, WCHAR{0});
  for (size_t index = 0; index < wide.size(); ++index) text[index] = static_cast<WCHAR>(wide[index]);
  return text;
}

std::string Utf8Argument(std::string_view argument) { return AnsiToUtf8(argument); }

AnswerBuffer::AnswerBuffer() : storage_(kAnswerCharacters + 1, WCHAR{0}), pointer_(storage_.data()) {}

void AnswerBuffer::Preset(const WideText& text) {
  const size_t length = std::min(View(text.data()).size(), kAnswerCharacters);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), storage_.begin());
  storage_[length] = WCHAR{0};
}

std::string AnswerBuffer::Utf8() const { return Utf16ToUtf8(View(storage_.data())); }

std::string JsonString(std::string_view text) {
  // A file may hold any bytes: what is no UTF-8 becomes U+FFFD, so the output stays JSON.
  const std::string valid = Utf16ToUtf8(Utf8ToUtf16(text));
  std::string out = "\"";
  for (const char c : valid) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < kFirstPrintable) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

int ReportResult(int32_t result, std::string_view pid, std::string_view extension) {
  switch (result) {
    case 0: return kExitOK;
    case 1:
      std::fprintf(stderr, "apprepo: no application is registered under the PID \"%.*s\"\n",
                   static_cast<int>(pid.size()), pid.data());
      return kExitNoSuchPID;
    case 2:
      std::fprintf(stderr, "apprepo: no extension field \"%.*s\"\n", static_cast<int>(extension.size()),
                   extension.data());
      return kExitNoSuchExtension;
    default:
      std::fprintf(stderr,
                   "apprepo: the repository could not be used (held by another process, not a valid "
                   "repository, or its folder is missing: see 'apprepo init')\n");
      return kExitNotAccessible;
  }
}

}  // namespace apprepo::cli

#include "CliText.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "TableImage.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

static_assert(sizeof(WCHAR) == sizeof(char16_t), "the library's UTF-16 unit");

std::u16string_view View(const WCHAR* text) {
  const auto* units = reinterpret_cast<const char16_t*>(text);
  return std::u16string_view(units);
}

}  // namespace

namespace {

// The ANSI text the library would keep for the UTF-16 text, when it keeps it unchanged.
bool AnsiHolds(std::u16string_view wide, std::string* ansi = nullptr) {
  std::string converted = WideToAnsi(wide);
  if (AnsiToWide(converted) != wide) return false;
  if (ansi != nullptr) *ansi = std::move(converted);
  return true;
}

std::u16string CheckedUtf16(std::string_view argument) {
  std::u16string wide = Utf8ToUtf16(argument);
  if (Utf16ToUtf8(wide) != argument) {
    throw UnstorableArgument("the argument \"" + Utf16ToUtf8(wide) + "\" is not valid UTF-8");
  }
  return wide;
}

[[noreturn]] void RefuseForCodePage(std::string_view argument) {
  throw UnstorableArgument("the argument \"" + std::string(argument) +
                           "\" has characters the system's ANSI code page, in which the register keeps "
                           "its texts, cannot hold");
}

}  // namespace

WideText WideArgument(std::string_view argument) {
  const std::u16string wide = CheckedUtf16(argument);
  if (!AnsiHolds(wide)) RefuseForCodePage(argument);
  WideText text(wide.size() + 1, WCHAR{0});
  for (size_t index = 0; index < wide.size(); ++index) text[index] = static_cast<WCHAR>(wide[index]);
  return text;
}

std::string Utf8Argument(std::string_view argument) { return std::string(argument); }

std::string PathArgument(std::string_view argument) {
  std::string ansi;
  if (!AnsiHolds(CheckedUtf16(argument), &ansi)) RefuseForCodePage(argument);
  return ansi;
}

// Room for most answers at once: a PID list of some thousand GUIDs asks once for more.
constexpr size_t kFirstCapacity = size_t{1} << 16;

AnswerBuffer::AnswerBuffer() : storage_(kFirstCapacity, WCHAR{0}) {}

void AnswerBuffer::Preset(const WideText& text) {
  const size_t length = View(text.data()).size();
  if (storage_.size() <= length) storage_.resize(length + 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), storage_.begin());
  storage_[length] = WCHAR{0};
}

bool AnswerBuffer::Grow() {
  if (needed_ <= Capacity()) return false;
  storage_.resize(static_cast<size_t>(needed_), WCHAR{0});
  return true;
}

std::string AnswerBuffer::Utf8() const { return Utf16ToUtf8(View(storage_.data())); }

void PrintJson(const Json& value) {
  // A file may hold any bytes: what is no UTF-8 is replaced, so the output stays JSON.
  PrintLine(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string Printable(std::string_view text) {
  constexpr const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
      const auto control = static_cast<unsigned char>(text[++at]);
      out += "\\u00";
      out += kHex[control >> 4];
      out += kHex[control & 0xF];
    } else {
      out += text[at];
    }
  }
  return out;
}

void PrintLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void PrintError(std::string_view message) {
  const std::string shown = Printable(message);
  std::fprintf(stderr, "apprepo: %.*s\n", static_cast<int>(shown.size()), shown.data());
}

int ReportResult(int32_t result, std::string_view pid, std::string_view extension) {
  switch (result) {
    case 0: return kExitOK;
    case 1:
      PrintError("no application is registered under the PID \"" + std::string(pid) + "\"");
      return kExitNoSuchPID;
    case 2:
      PrintError("no extension field \"" + std::string(extension) + "\"");
      return kExitNoSuchExtension;
    case VNAPPREPO_RESULT_MORE_DATA:
      PrintError("the register's answer kept growing while it was read");
      return kExitNotAccessible;
    default:
      break;
  }
  // The library answers -1 for every reason: the register is looked at to tell which. One that is
  // no sound table file (this call wrote nothing onto it) is exit 4, as check answers.
  bool damaged = false;
  PrintError(RegisterProblem(&damaged));
  return damaged ? kExitInvalidFile : kExitNotAccessible;
}

}  // namespace apprepo::cli

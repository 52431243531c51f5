#include "CliText.h"

#include <algorithm>
#include <cstdio>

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

void PrintJson(const Json& value) {
  // A file may hold any bytes: what is no UTF-8 is replaced, so the output stays JSON.
  PrintLine(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void PrintLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void PrintError(std::string_view message) {
  std::fprintf(stderr, "apprepo: %.*s\n", static_cast<int>(message.size()), message.data());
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
    default:
      break;
  }
  // The library answers -1 for every reason; a register that is no sound table file is told
  // apart by reading it as check does (this call wrote nothing onto it).
  TableImage image;
  std::string unreadable;
  if (ReadTableImage(TableFileOf({}), image, unreadable) && !image.empty && !image.fault.empty()) {
    PrintError("the repository is not a sound table file: " + image.fault + " (see 'apprepo check')");
    return kExitInvalidFile;
  }
  PrintError(std::string("the repository could not be used (held by another process, not a valid "
                         "repository, or its folder is missing: see 'apprepo init')") +
             (pid.empty() ? "" : ", or the PID has a character the ANSI code page cannot hold"));
  return kExitNotAccessible;
}

}  // namespace apprepo::cli

// list's format strings and PID globs over arbitrary bytes: the input is a format, a glob and an
// application's texts, separated by zero bytes. A format either makes a line or raises
// FormatError, exactly when CheckFormat does; a glob matches within its time; a text matches
// itself written as a glob with every special character escaped, and "*".
// Every input costs time in proportion to its length: run with -timeout=2.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ListFormat.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using namespace apprepo::cli;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string_view Piece(std::string_view& rest) {
  const size_t end = rest.find('\0');
  const std::string_view piece = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return piece;
}

bool ValidUtf8(std::string_view text) { return Utf16ToUtf8(Utf8ToUtf16(text)) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view format = Piece(rest), glob = Piece(rest), pid = Piece(rest);
  Application application;
  application.pid = pid;
  application.version = Piece(rest);
  application.path = Piece(rest);
  for (std::string& value : application.info) value = Piece(rest);
  while (!rest.empty()) {
    const std::string_view name = Piece(rest);
    application.ext.emplace_back(name, Piece(rest));
  }

  bool checked = true, formatted = true;
  try {
    CheckFormat(format);
  } catch (const FormatError&) {
    checked = false;
  }
  try {
    (void)FormatApplication(format, application);
  } catch (const FormatError&) {
    formatted = false;
  }
  Require(checked == formatted);

  (void)GlobMatches(glob, pid);
  Require(GlobMatches("*", pid));
  if (ValidUtf8(pid)) {
    std::string literal;
    for (const char c : pid) {
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || c == '!' || c == '-') literal += '\\';
      literal += c;
    }
    Require(GlobMatches(literal, pid));
  }
  return 0;
}

// Info strings over arbitrary bytes: the input is an info string, a name, a value and a second
// name, separated by zero bytes. Nothing reads outside its text, and what SetInfoValue writes is
// what GetInfoValue reads back, the other names' values left as they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exports/InfoString.h"

namespace {

using namespace apprepo;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The next piece up to a zero byte (or the end), which it takes off the rest.
std::string_view Piece(std::string_view& rest) {
  const size_t end = rest.find('\0');
  const std::string_view piece = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return piece;
}

// A name a caller can set: not empty, and neither separator in it.
bool SettableName(std::string_view name) {
  return !name.empty() && name.find(InfoValueSeparator) == std::string_view::npos &&
         name.find(InfoPairSeparator) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view info = Piece(rest), name = Piece(rest), value = Piece(rest), other = Piece(rest);

  const std::string escaped = EscapeInfoValue(value);
  Require(escaped.find(InfoValueSeparator) == std::string::npos);
  Require(escaped.find(InfoPairSeparator) == std::string::npos);
  // Both ways without regard to case only move bytes, never change their count.
  for (const bool caseSensitive : {false, true}) {
    Require(ReplaceAll(info, name, name, caseSensitive).size() == info.size());
  }
  (void)GetInfoValue(info, name);
  std::vector<std::string> pieces;
  SplitText(info, InfoPairSeparator, pieces);
  for (const std::string& piece : pieces) Require(!piece.empty() && piece.find(InfoPairSeparator) == std::string::npos);

  if (!SettableName(name)) return 0;
  const std::string changed = SetInfoValue(info, name, value);
  if (!value.empty()) Require(GetInfoValue(changed, name) == UnescapeInfoValue(escaped));
  if (SettableName(other) && !InfoNamesMatch(other, name)) {
    Require(GetInfoValue(changed, other) == GetInfoValue(info, other));
  }
  return 0;
}

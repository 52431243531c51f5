// Text conversions of the platform layer over arbitrary bytes: no read outside the input, and
// the round trips the library relies on hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/Platform.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace apprepo;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // Whatever UTF-8 decodes to encodes to well-formed UTF-8, which then round-trips exactly.
  const std::u16string wide = Utf8ToUtf16(bytes);
  const std::string utf8 = Utf16ToUtf8(wide);
  Require(Utf8ToUtf16(utf8) == wide);
  Require(Utf16ToUtf8(Utf8ToUtf16(utf8)) == utf8);

  // The same bytes read as UTF-16 units, lone surrogates included.
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
  const std::string fromUnits = Utf16ToUtf8(units);
  Require(Utf16ToUtf8(Utf8ToUtf16(fromUnits)) == fromUnits);

  // Every byte of code page 1252 survives; UTF-8 in, one byte per character out.
  Require(Utf8ToCp1252(Cp1252ToUtf8(bytes)) == bytes);
  Require(Utf8ToCp1252(utf8).size() <= utf8.size());

  // Upper-casing never moves a byte position.
  Require(AnsiUpperCase(bytes).size() == bytes.size());
  Require(AnsiUpperCase(AnsiUpperCase(bytes)) == AnsiUpperCase(bytes));
  return 0;
}

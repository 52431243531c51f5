// The system's ANSI code page, through the system's conversions. Not the thread's: a thread
// locale set by the caller (SetThreadLocale) must not change what the register's bytes mean.
#include "platform/Platform.h"
#include "platform/win32/WinApi.h"

namespace apprepo {
namespace {

// No best fit: a character the code page lacks becomes '?', never a look-alike (or a lead byte)
// that would match or swallow another. UTF-8 as the ANSI code page takes no flags.
DWORD NoBestFit() { return ::GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS; }

}  // namespace

std::string WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 is the wide character type");
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int wideLength = static_cast<int>(text.size());
  // No default character is passed: the code page's own ('?') is used, and UTF-8 allows no other.
  const int length = ::WideCharToMultiByte(CP_ACP, NoBestFit(), wide, wideLength, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, NoBestFit(), wide, wideLength, out.data(), length, nullptr, nullptr);
  return out;
}

std::u16string AnsiToWide(std::string_view text) {
  if (text.empty()) return {};
  const int ansiLength = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), ansiLength, nullptr, 0);
  if (length <= 0) return {};
  std::u16string out(static_cast<size_t>(length), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), ansiLength, reinterpret_cast<wchar_t*>(out.data()), length);
  return out;
}

std::string AnsiToUtf8(std::string_view text) { return Utf16ToUtf8(AnsiToWide(text)); }

std::string Utf8ToAnsi(std::string_view text) { return WideToAnsi(Utf8ToUtf16(text)); }

// LCMapStringA (kernel32) rather than CharUpperBuffA, so the library needs no user32; the
// system's locale, whose ANSI code page the text is in.
std::string AnsiUpperCase(std::string_view text) {
  std::string out(text);
  if (out.empty()) return out;
  const int length = static_cast<int>(out.size());
  std::string mapped(out.size(), '\0');
  const int written = ::LCMapStringA(LOCALE_SYSTEM_DEFAULT, LCMAP_UPPERCASE, text.data(), length, mapped.data(), length);
  if (written == length) return mapped;
  // The replacement code relies on an unchanged length: fall back to ASCII letters alone.
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace apprepo

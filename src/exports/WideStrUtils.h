// UTF-16 at the library's boundary: caller texts become 8-bit strings of the thread's ANSI code
// page, and answers go back into the callers' buffers. A null pointer never crashes: a null input
// is the empty text, and an output whose variable or buffer pointer is null is not written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace apprepo {

// The number of UTF-16 characters before the first zero character; 0 for null.
size_t WideLength(const char16_t* text);

// Copies characters from source until n are copied or a zero character is met, then writes a zero
// character; answers destination. A null source copies nothing; a null destination is not written.
// Requires: room for n + 1 characters at destination; source readable up to n characters or its
// first zero character.
char16_t* WideCopyBounded(char16_t* destination, const char16_t* source, size_t n);

// WideCopyBounded(destination, text, its length): the whole text, cut short only at an embedded
// zero character, plus the terminator. Requires: room for all of it at destination.
char16_t* WideCopyToBuffer(char16_t* destination, std::u16string_view text);

// The caller's zero-terminated text in the thread's ANSI code page; empty for null.
std::string TextFromWide(const char16_t* text);
// TextFromWide when the ANSI code page holds every character of the text exactly; false (out
// empty) when one would become the default character or a best-fit look-alike, so that two such
// texts, told apart by the caller, could turn into the same 8-bit text.
bool ExactTextFromWide(const char16_t* text, std::string& out);
// The caller's text in a buffer of capacity characters, up to its first zero character or the
// capacity; empty for a null buffer or a capacity below 1.
std::string TextFromBuffer(const char16_t* buffer, int32_t capacity);
// The text that the caller's variable at address points to; empty when either pointer is null.
std::string TextFromWideAt(const char16_t* const* address);

// Writes the 8-bit text, as UTF-16 with a terminator, into the buffer that the caller's variable at
// buffer points to; the variable itself is never changed. Nothing is written when either is null.
// Requires: the buffer holds the whole converted text plus the terminator.
void WriteTextToBuffer(char16_t* const* buffer, std::string_view text);

}  // namespace apprepo

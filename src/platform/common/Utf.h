// Code-point helpers shared by the platform's conversions.
#pragma once

#include <string>
#include <string_view>

namespace apprepo {

// Decodes the UTF-8 sequence at position and moves position past it; an ill-formed
// sequence gives U+FFFD and consumes its longest valid prefix (at least one byte).
// Requires: position < text.size().
char32_t DecodeUtf8(std::string_view text, size_t& position);
// Appends the UTF-8 form of codePoint. Requires: codePoint <= U+10FFFF.
void AppendUtf8(char32_t codePoint, std::string& out);

}  // namespace apprepo

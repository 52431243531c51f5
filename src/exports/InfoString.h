// Info strings: name=value pairs separated by ";", the text in which callers hand over and get
// back an application's descriptive attributes. Values escape the two separators; names never do.
// Pure text functions: no state, no files, nothing raised of their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace apprepo {

// Stands between a pair's name and its value.
inline constexpr char InfoValueSeparator = '=';
// Stands between two pairs.
inline constexpr char InfoPairSeparator = ';';
// How each separator is written inside a value; matched with their exact letter case.
inline constexpr std::string_view kEscapedValueSeparator = "&eq%";
inline constexpr std::string_view kEscapedPairSeparator = "&lim%";

// The text with every occurrence of oldText replaced by newText, left to right, never overlapping
// and never rescanning what was put in. Without caseSensitive both texts are compared after the
// system's ANSI upper-casing while the copied parts keep their own case. An empty oldText
// replaces nothing.
std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText,
                       bool caseSensitive);

// The value as written in an info string: "=" becomes "&eq%", then ";" becomes "&lim%".
std::string EscapeInfoValue(std::string_view value);
// The value an info string holds: "&eq%" becomes "=", then "&lim%" becomes ";".
std::string UnescapeInfoValue(std::string_view text);

// True when the names have the same length and are equal after folding ASCII a-z onto A-Z.
bool InfoNamesMatch(std::string_view a, std::string_view b);

// The pair's raw (still escaped) value when its name matches, else empty. The name is the text
// before the first "="; a pair without "=" has an empty name and its whole text as value.
std::string InfoPairValue(std::string_view pair, std::string_view name);

// The unescaped value of the first pair whose name matches and whose value is not empty; empty
// when none qualifies (absent and empty cannot be told apart).
std::string GetInfoValue(std::string_view info, std::string_view name);

// Appends to list every non-empty piece of text between separators, in order.
void SplitText(std::string_view text, char separator, std::vector<std::string>& list);

// The info string with name set to value. The first matching pair is changed (keeping its own
// name's case) or, for an empty value, removed, and the text is rebuilt with every pair ended by
// ";" and the empty pieces gone; without a match the text is kept as it is and the pair appended.
std::string SetInfoValue(std::string_view info, std::string_view name, std::string_view value);

}  // namespace apprepo

/*
 * Reads and rewrites texts of the form "name=value;name=value". Reading cuts the text at the raw
 * separators first and unescapes only the value it picked, because an unescaped value may itself
 * hold ";" or "=". Writing goes the other way: SetInfoValue escapes the value, then splits the
 * text, changes one item and joins the rest again. Both directions share InfoNamesMatch for names
 * and ReplaceAll for the escapes.
 */
#include "exports/InfoString.h"

#include "platform/Platform.h"

namespace apprepo {
namespace {

// Bytes outside a-z stay as they are, so matching names does not depend on the code page, unlike
// the upper-casing in ReplaceAll.
char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Replaces at the positions where oldText occurs in searched; searched has text's length, so
// every position found there names the same bytes in text.
std::string ReplaceFound(std::string_view text, std::string_view searched, std::string_view oldText,
                         std::string_view newText) {
  std::string result;
  result.reserve(text.size());
  // start is the first byte of text not yet copied. Replacing "=" by "&eq%" in "a=b" copies "a",
  // adds "&eq%", moves start to 2 and leaves "b" for the final append.
  size_t start = 0;
  for (size_t found = searched.find(oldText); found != std::string_view::npos;
       found = searched.find(oldText, start)) {
    result.append(text.substr(start, found - start));
    result.append(newText);
    start = found + oldText.size();
  }
  result.append(text.substr(start));
  return result;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText,
                       bool caseSensitive) {
  // An empty text is found at every position, so the loop in ReplaceFound would never move on.
  if (oldText.empty()) return std::string(text);
  if (caseSensitive) return ReplaceFound(text, text, oldText, newText);
  // Positions found in the upper-cased text are used in the text itself.
  const std::string upperText = AnsiUpperCase(text);
  const std::string upperOld = AnsiUpperCase(oldText);
  Check(upperText.size() == text.size() && upperOld.size() == oldText.size(),
        "ReplaceAll: upper-casing changed a text's length");
  return ReplaceFound(text, upperText, upperOld, newText);
}

std::string EscapeInfoValue(std::string_view value) {
  // The separators are single characters without a terminator, so the view is given its length.
  // Neither escape contains a separator, so the second pass leaves the first one's work alone:
  // "a=b;c" becomes "a&eq%b&lim%c".
  const std::string step = ReplaceAll(value, std::string_view(&InfoValueSeparator, 1),
                                      kEscapedValueSeparator, true);
  return ReplaceAll(step, std::string_view(&InfoPairSeparator, 1), kEscapedPairSeparator, true);
}

std::string UnescapeInfoValue(std::string_view text) {
  const std::string step = ReplaceAll(text, kEscapedValueSeparator,
                                      std::string_view(&InfoValueSeparator, 1), true);
  return ReplaceAll(step, kEscapedPairSeparator, std::string_view(&InfoPairSeparator, 1), true);
}

// Blanks count: " Name" does not match "Name".
bool InfoNamesMatch(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

std::string InfoPairValue(std::string_view pair, std::string_view name) {
  // Only the first "=" divides the pair, so "Exccmd=a=b" has the value "a=b".
  const size_t equals = pair.find(InfoValueSeparator);
  const std::string_view pairName = equals == std::string_view::npos ? std::string_view()
                                                                     : pair.substr(0, equals);
  if (!InfoNamesMatch(pairName, name)) return std::string();
  return std::string(equals == std::string_view::npos ? pair : pair.substr(equals + 1));
}

std::string GetInfoValue(std::string_view info, std::string_view name) {
  std::string_view rest = info;
  for (size_t separator = rest.find(InfoPairSeparator); separator != std::string_view::npos;
       separator = rest.find(InfoPairSeparator)) {
    const std::string value = InfoPairValue(rest.substr(0, separator), name);
    // An empty value does not end the search: "Name=;Name=B" answers "B" for Name.
    if (!value.empty()) return UnescapeInfoValue(value);
    rest.remove_prefix(separator + 1);
  }
  // The last piece has no ";" after it and is read here; after a closing ";" it is empty and
  // yields an empty text.
  return UnescapeInfoValue(InfoPairValue(rest, name));
}

void SplitText(std::string_view text, char separator, std::vector<std::string>& list) {
  for (;;) {
    const size_t found = text.find(separator);
    const std::string_view piece = text.substr(0, found);
    if (!piece.empty()) list.emplace_back(piece);
    // Returns before the prefix is removed, as npos + 1 wraps to 0 and the same text would be
    // split again without end. The text ";a;;b" gives "a" and "b".
    if (found == std::string_view::npos) return;
    text.remove_prefix(found + 1);
  }
}

std::string SetInfoValue(std::string_view info, std::string_view name, std::string_view value) {
  const std::string escaped = EscapeInfoValue(value);
  std::string pair = std::string(name) + InfoValueSeparator + escaped;
  if (info.empty()) return pair;

  std::vector<std::string> items;
  SplitText(info, InfoPairSeparator, items);
  // Returns at the first match, which is why erasing inside the loop is harmless to it. Later
  // pairs of the same name stay.
  for (size_t hit = 0; hit < items.size(); ++hit) {
    const size_t equals = items[hit].find(InfoValueSeparator);
    // An item without "=" has an empty name, as in GetInfoValue.
    const std::string_view itemName = equals == std::string::npos
                                          ? std::string_view()
                                          : std::string_view(items[hit]).substr(0, equals);
    if (!InfoNamesMatch(itemName, name)) continue;
    if (escaped.empty()) {
      items.erase(items.begin() + static_cast<std::ptrdiff_t>(hit));
    } else {
      // itemName points into this very item; the new text is complete before it replaces the old
      // one.
      items[hit] = std::string(itemName) + InfoValueSeparator + escaped;
    }
    // Items without "=" come out as they came in: rebuilding them as a name and a value would
    // lose their first character.
    std::string rebuilt;
    // Setting Name to "B" in "name=A;;X" gives "name=B;X;".
    for (const std::string& item : items) {
      rebuilt += item;
      rebuilt += InfoPairSeparator;
    }
    return rebuilt;
  }

  // info is not empty here, so back() is valid. An empty value is appended too: "X=1" with an
  // empty Main becomes "X=1;Main=", with no closing ";".
  std::string result(info);
  if (result.back() != InfoPairSeparator) result += InfoPairSeparator;
  return result + pair;
}

}  // namespace apprepo

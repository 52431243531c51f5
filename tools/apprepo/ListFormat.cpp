#include "ListFormat.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "CliText.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

constexpr std::string_view kExtPrefix = "ext:";

// The byte length of the UTF-8 character that starts at text[0] (1 for a broken one).
size_t CharacterLength(std::string_view text) {
  // Only the lead byte decides the length: 0xE2 gives 3, for example. A stray continuation byte
  // (0x80 to 0xBF) counts as a character of its own, so callers always advance by at least one
  // byte. The text must not be empty.
  const auto lead = static_cast<unsigned char>(text[0]);
  size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  length = std::min(length, text.size());
  for (size_t at = 1; at < length; ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// Matches one character against the set at glob[0] == '['; advances glob past the set. False
// when the set is not closed (the '[' then stands for itself).
bool SetMatches(std::string_view& glob, std::string_view character, bool& matched) {
  size_t at = 1;
  const bool negated = at < glob.size() && (glob[at] == '!' || glob[at] == '^');
  if (negated) ++at;
  bool found = false;
  bool first = true;
  // A ] in first place, also after ! or ^, is a member of the set and does not close it: []a]
  // holds ] and a.
  while (at < glob.size() && (glob[at] != ']' || first)) {
    first = false;
    const size_t length = CharacterLength(glob.substr(at));
    const std::string_view low = glob.substr(at, length);
    at += length;
    std::string_view high = low;
    // A - makes a range only when something other than ] follows it, so [a-] holds a and -. For
    // [a-c], low is a, high is c, and at ends on the closing bracket.
    if (at + 1 < glob.size() && glob[at] == '-' && glob[at + 1] != ']') {
      const size_t highLength = CharacterLength(glob.substr(at + 1));
      high = glob.substr(at + 1, highLength);
      at += 1 + highLength;
    }
    // UTF-8 orders as the code points it encodes.
    if (low <= character && character <= high) found = true;
  }
  // glob is still untouched here, which lets the caller take the [ as a literal.
  if (at >= glob.size()) return false;
  glob.remove_prefix(at + 1);
  matched = found != negated;
  return true;
}

struct FieldOf {
  const char* name;
  const std::string& (*value)(const Application&);
};

// FieldValue's error message lists these names by hand, so a change here needs one there too.
const std::array<FieldOf, 9> kFields = {{
    {"PID", [](const Application& a) -> const std::string& { return a.pid; }},
    {"Version", [](const Application& a) -> const std::string& { return a.version; }},
    {"Path", [](const Application& a) -> const std::string& { return a.path; }},
    {"Name", [](const Application& a) -> const std::string& { return a.info[0]; }},
    {"Main", [](const Application& a) -> const std::string& { return a.info[1]; }},
    {"Exccmd", [](const Application& a) -> const std::string& { return a.info[2]; }},
    {"SvcID", [](const Application& a) -> const std::string& { return a.info[3]; }},
    {"SvcBin", [](const Application& a) -> const std::string& { return a.info[4]; }},
    {"EventPlan", [](const Application& a) -> const std::string& { return a.info[5]; }},
}};

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The value a field reference names, as UTF-8 and Printable; FormatError for an unknown field.
std::string FieldValue(std::string_view field, const Application* application, const ApplicationDates* dates) {
  if (SameName(field, "Installed")) return dates == nullptr ? std::string() : dates->installed;
  if (SameName(field, "Changed")) return dates == nullptr ? std::string() : dates->changed;
  if (field.size() >= kExtPrefix.size() && SameName(field.substr(0, kExtPrefix.size()), kExtPrefix)) {
    if (application == nullptr) return {};
    const std::string_view name = field.substr(kExtPrefix.size());
    for (const auto& [extName, value] : application->ext) {
      if (SameName(extName, name)) return Printable(AnsiToUtf8(value));
    }
    return {};
  }
  for (const FieldOf& known : kFields) {
    if (SameName(known.name, field)) {
      return application == nullptr ? std::string() : Printable(AnsiToUtf8(known.value(*application)));
    }
  }
  throw FormatError("the format names no field ${" + std::string(field) + "} (fields: PID, Version, Path, Name, "
                    "Main, Exccmd, SvcID, SvcBin, EventPlan, Installed, Changed, ext:NAME)");
}

size_t Width(std::string_view text) {
  size_t width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

// The widest column a format may ask for.
constexpr int kMaxFormatWidth = 1024;

// The format applied; with a null application only checked.
std::string Apply(std::string_view format, const Application* application, const ApplicationDates* dates) {
  std::string out;
  for (size_t at = 0; at < format.size(); ++at) {
    const char c = format[at];
    if (c == '\\' && at + 1 < format.size()) {
      const char next = format[++at];
      out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      continue;
    }
    if (c != '$' || at + 1 >= format.size() || format[at + 1] != '{') {
      out += c;
      continue;
    }
    const size_t close = format.find('}', at + 2);
    if (close == std::string_view::npos) throw FormatError("the format's ${ at " + std::to_string(at) + " is not closed");
    std::string_view field = format.substr(at + 2, close - at - 2);
    int width = 0;
    if (const size_t semicolon = field.find(';'); semicolon != std::string_view::npos) {
      const std::string_view digits = field.substr(semicolon + 1);
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
      if (error != std::errc() || end != digits.data() + digits.size()) {
        throw FormatError("the width of ${" + std::string(field) + "} is not a number");
      }
      // A line of megabytes per application is no column, and the largest negative width has no
      // positive one.
      if (width < -kMaxFormatWidth || width > kMaxFormatWidth) {
        throw FormatError("the width of ${" + std::string(field) + "} is more than " +
                          std::to_string(kMaxFormatWidth));
      }
      field = field.substr(0, semicolon);
    }
    std::string value = FieldValue(field, application, dates);
    const size_t wanted = static_cast<size_t>(std::abs(width));
    if (const size_t has = Width(value); has < wanted) {
      const std::string padding(wanted - has, ' ');
      value = width < 0 ? value + padding : padding + value;
    }
    out += value;
    at = close;
  }
  return out;
}

}  // namespace

// Going back to the last * alone is enough, since whatever an earlier one could take more of, the
// later one can take instead. For a*bc on abbc, the * first takes nothing, c fails against the
// second b, then the * takes one b and bc matches the rest.
bool GlobMatches(std::string_view glob, std::string_view text) {
  // Where to go on after the last *: the glob after it, and the text it has taken so far.
  std::string_view starGlob, starText;
  bool star = false;
  for (;;) {
    if (glob.empty() && text.empty()) return true;
    if (!glob.empty() && glob[0] == '*') {
      glob.remove_prefix(1);
      starGlob = glob;
      starText = text;
      star = true;
      continue;
    }
    if (!glob.empty() && !text.empty()) {
      const size_t length = CharacterLength(text);
      const std::string_view character = text.substr(0, length);
      std::string_view rest = glob;
      bool matched = false;
      if (glob[0] == '?') {
        matched = true;
        // Only rest advances until the character is known to match; glob itself must stay put on a
        // mismatch.
        rest.remove_prefix(1);
      } else if (glob[0] == '[' && SetMatches(rest, character, matched)) {
      } else {
        if (glob[0] == '\\' && glob.size() > 1) rest.remove_prefix(1);
        const size_t literal = CharacterLength(rest);
        matched = rest.substr(0, literal) == character;
        rest.remove_prefix(literal);
      }
      if (matched) {
        glob = rest;
        text.remove_prefix(length);
        continue;
      }
    }
    // A mismatch: the last * takes one character more, if there is one.
    if (!star || starText.empty()) return false;
    // starText gets shorter on each retry, so the loop ends. Text left over after the glob is used
    // up also arrives here, which makes the glob cover the whole text.
    starText.remove_prefix(CharacterLength(starText));
    glob = starGlob;
    text = starText;
  }
}

std::string FormatApplication(std::string_view format, const Application& application,
                              const ApplicationDates* dates) {
  return Apply(format, &application, dates);
}

void CheckFormat(std::string_view format) { Apply(format, nullptr, nullptr); }

}  // namespace apprepo::cli

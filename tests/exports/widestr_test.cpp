/*
 * Tests the helpers that move text between wide, zero-terminated buffers of a caller and the
 * program's own narrow strings. Buffers are filled with a marker first, so a check sees which
 * slots were written, where the terminator went and that nothing behind it was touched. Null
 * pointers count as empty text when read and are skipped when written to.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "exports/WideStrUtils.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

// None of the texts written below may contain this character, or a written slot would look
// untouched.
constexpr char16_t kUntouched = u'#';
using Buffer = std::array<char16_t, 8>;

Buffer Fresh() {
  Buffer buffer;
  buffer.fill(kUntouched);
  return buffer;
}

// The buffer as text, with '#' where nothing was written and '0' for zero characters.
std::u16string Shown(const Buffer& buffer) {
  std::u16string shown;
  for (char16_t c : buffer) shown += c == u'\0' ? u'0' : c;
  return shown;
}

struct CopyCase {
  const char16_t* source;
  size_t n;
  const char16_t* written;
  const char* why;
};

// A copy may need n + 1 slots, as the terminator comes on top of the n characters. When the source
// ends early the rest is not padded with zeros: "ab" with n = 5 changes three slots.
TEST(WideStrUtils, CopyBoundedStopsAtTheLimitOrAZero) {
  const CopyCase cases[] = {
      {u"abcdef", 3, u"abc0####", "n characters, then the terminator"},
      {u"ab", 5, u"ab0#####", "the source's zero ends the copy"},
      {u"abc", 0, u"0#######", "n = 0 writes the terminator only"},
      {nullptr, 4, u"0#######", "a null source is the empty text"},
  };
  for (const CopyCase& c : cases) {
    Buffer buffer = Fresh();
    EXPECT_EQ(WideCopyBounded(buffer.data(), c.source, c.n), buffer.data());
    EXPECT_EQ(Shown(buffer), c.written) << c.why;
  }
  EXPECT_EQ(WideCopyBounded(nullptr, u"abc", 3), nullptr);
}

// The length of a view does not decide alone: of the five characters in "ab\0cd" just the first
// two are copied, followed by the terminator.
TEST(WideStrUtils, CopyToBufferWritesTheWholeTextUpToAnEmbeddedZero) {
  Buffer buffer = Fresh();
  WideCopyToBuffer(buffer.data(), u"abcdef");
  EXPECT_EQ(Shown(buffer), u"abcdef0#");
  buffer = Fresh();
  WideCopyToBuffer(buffer.data(), std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(Shown(buffer), u"ab0#####");
  buffer = Fresh();
  WideCopyToBuffer(buffer.data(), std::u16string_view());
  EXPECT_EQ(Shown(buffer), u"0#######");
}

TEST(WideStrUtils, NullInputsAreTheEmptyText) {
  EXPECT_EQ(WideLength(nullptr), 0u);
  EXPECT_EQ(WideLength(u"abc"), 3u);
  EXPECT_EQ(TextFromWide(nullptr), "");
  EXPECT_EQ(TextFromWide(u"PID-1"), "PID-1");
  // The At variant takes the address of a text pointer, so null can occur at two levels; both give
  // the empty text.
  const char16_t* none = nullptr;
  const char16_t* text = u"x=y";
  EXPECT_EQ(TextFromWideAt(nullptr), "");
  EXPECT_EQ(TextFromWideAt(&none), "");
  EXPECT_EQ(TextFromWideAt(&text), "x=y");
}

// The text goes into the memory the variable points to, which the caller must have made large
// enough. A null variable or a null address makes the call do nothing.
TEST(WideStrUtils, WriteTextGoesIntoTheCallersBufferOnly) {
  Buffer buffer = Fresh();
  char16_t* variable = buffer.data();
  WriteTextToBuffer(&variable, "1.2");
  EXPECT_EQ(Shown(buffer), u"1.20####");
  EXPECT_EQ(variable, buffer.data()) << "the caller's variable is never changed";

  char16_t* none = nullptr;
  WriteTextToBuffer(&none, "ignored");
  WriteTextToBuffer(nullptr, "ignored");
  EXPECT_EQ(none, nullptr);
}

TEST(WideStrUtils, TextCrossesTheCodePageBothWays) {
  const char16_t* wide = u"caf\u00e9";
  const std::string ansi = TextFromWide(wide);
  Buffer buffer = Fresh();
  char16_t* variable = buffer.data();
  WriteTextToBuffer(&variable, ansi);
  EXPECT_EQ(Shown(buffer), u"caf\u00e90###");
}

// A long answer is written a piece at a time: the pieces must join to the whole text, a
// character that is more than one byte included, and an embedded zero still ends it.
TEST(WideStrUtils, ALongTextWrittenInPiecesIsTheWholeText) {
  const std::string accented = TextFromWide(u"\u00e9");
  std::string text;
  while (text.size() < 300000) text += "{PID-" + std::to_string(text.size()) + "-" + accented + "};";
  const std::u16string whole = AnsiToWide(text);
  // One slot beyond the text is for the terminator and one more must keep its marker, which shows
  // a write past the end.
  std::vector<char16_t> buffer(whole.size() + 2, kUntouched);
  char16_t* variable = buffer.data();
  WriteTextToBuffer(&variable, text);
  EXPECT_EQ(std::u16string(buffer.data()), whole);
  EXPECT_EQ(buffer[whole.size() + 1], kUntouched);

  std::string cut = text;
  cut[200000] = '\0';
  // Clears away the first text, so the next comparison sees just what the second write stored.
  std::fill(buffer.begin(), buffer.end(), kUntouched);
  WriteTextToBuffer(&variable, cut);
  EXPECT_EQ(std::u16string(buffer.data()), AnsiToWide(text.substr(0, 200000)));
}

}  // namespace
}  // namespace apprepo

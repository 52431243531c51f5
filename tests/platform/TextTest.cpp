// UTF-8, UTF-16, code page 1252 and the ANSI code page.
#include <gtest/gtest.h>

#include "platform/Platform.h"

namespace apprepo {
namespace {

// Checks the text conversions between UTF-8, UTF-16, code page 1252 and the ANSI code page, plus
// upper-casing of ANSI text. Exhaustive round trips show that nothing is lost, while small tables
// pin exact bytes and the replacement for ill-formed input: U+FFFD in Unicode, a question mark in
// 1252. The ANSI tests first probe which code page is active and skip where their expectations
// would not apply.
TEST(Utf16Test, SurrogatePairsCarryTheSupplementaryPlanes) {
  const std::string utf8 = "a\xF0\x9F\x98\x80z";  // a, U+1F600, z
  const std::u16string utf16 = u"a\xD83D\xDE00z";
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  // 0x10FFFF less 0x10000 is 0xFFFFF, whose two halves of ten bits are both 0x3FF: 0xD800 + 0x3FF
  // is DBFF and 0xDC00 + 0x3FF is DFFF.
  EXPECT_EQ(Utf8ToUtf16("\xF4\x8F\xBF\xBF"), u"\xDBFF\xDFFF") << "U+10FFFF, the last code point";
}

TEST(Utf16Test, EveryCodePointRoundTrips) {
  std::u16string all;
  for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    // Surrogates are no characters of their own; alone they would come back as U+FFFD and break
    // the comparison.
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
    if (codePoint < 0x10000) {
      all += static_cast<char16_t>(codePoint);
    } else {
      // For U+1F600 the offset is 0xF600: its upper bits give 0x3D, so D83D, and its lower ten
      // bits 0x200, so DE00.
      all += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    }
  }
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, over two million units
  // each, on a failure.
  EXPECT_TRUE(Utf8ToUtf16(Utf16ToUtf8(all)) == all);
}

// A pair in the wrong order counts as two lone surrogates. After a high surrogate without its
// partner, decoding resumes at the very next unit, so D83D D83D DE00 gives one replacement and
// then the intact pair.
TEST(Utf16Test, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"\xD83D", kReplacement},
      {u"\xDE00", kReplacement},
      {u"\xDE00\xD83D", kReplacement + kReplacement},
      {u"\xD83Dx", kReplacement + "x"},
      {u"\xD83D\xD83D\xDE00", kReplacement + "\xF0\x9F\x98\x80"},
  };
  for (const auto& test : cases) EXPECT_EQ(Utf16ToUtf8(test.utf16), test.utf8);
}

// A valid but unfinished prefix counts as one part: E2 82 at the end gives one U+FFFD. A byte that
// cannot follow its lead ends the part before it: in E0 80 AF, 80 is not allowed after E0, so all
// three bytes are replaced singly. The byte that ends a cut sequence is kept, as the z after F0 9F
// 98 shows.
TEST(Utf8Test, IllFormedSequencesBecomeOneReplacementPerBrokenPart) {
  const struct {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"two-byte", "\xC3\xA9", u"\x00E9"},
      {"three-byte", "\xE2\x82\xAC", u"\x20AC"},
      {"stray continuation", "a\x80z", u"a\xFFFDz"},
      {"overlong two-byte", "\xC0\xAF", u"\xFFFD\xFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
      {"invalid lead", "\xFF", u"\xFFFD"},
      {"cut at the end", "a\xE2\x82", u"a\xFFFD"},
      {"cut before ASCII", "\xF0\x9F\x98z", u"\xFFFDz"},
      {"empty", "", u""},
  };
  for (const auto& test : cases) EXPECT_TRUE(Utf8ToUtf16(test.utf8) == test.utf16) << test.name;
}

TEST(Cp1252Test, EveryByteRoundTrips) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  // Ill-formed output would return with replacement characters, so this shows that the UTF-8 made
  // from all 256 bytes is well formed.
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(utf8)), utf8);
}

TEST(Cp1252Test, BytesMapToTheirCharacters) {
  const struct {
    char byte;
    const char* utf8;
  } cases[] = {
      {'A', "A"},
      {'\x80', "\xE2\x82\xAC"},  // euro sign
      {'\x81', "\xC2\x81"},      // undefined: the C1 control
      {'\x8A', "\xC5\xA0"},      // S with caron
      {'\x8D', "\xC2\x8D"},
      {'\x8F', "\xC2\x8F"},
      {'\x90', "\xC2\x90"},
      {'\x99', "\xE2\x84\xA2"},  // trade mark
      {'\x9D', "\xC2\x9D"},
      {'\x9F', "\xC5\xB8"},      // Y with diaeresis
      {'\xA0', "\xC2\xA0"},
      {'\xE9', "\xC3\xA9"},      // e acute
      {'\xFF', "\xC3\xBF"},
  };
  for (const auto& test : cases) {
    // Going through uint8_t prints byte 0x80 as 128 even where char is signed.
    EXPECT_EQ(Cp1252ToUtf8(std::string(1, test.byte)), test.utf8) << int(static_cast<uint8_t>(test.byte));
    EXPECT_EQ(Utf8ToCp1252(test.utf8), std::string(1, test.byte)) << int(static_cast<uint8_t>(test.byte));
  }
}

TEST(Cp1252Test, MissingCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToCp1252("a\xE6\x97\xA5z"), "a?z");                       // a CJK character
  // Byte 0x80 stands for the euro sign, so writing U+0080 as that byte would change the character
  // when read back.
  EXPECT_EQ(Utf8ToCp1252("\xC2\x80"), "?") << "U+0080 has no byte of its own";
  // One question mark per character, although this one takes four bytes in UTF-8 and two units in
  // UTF-16.
  EXPECT_EQ(Utf8ToCp1252("\xF0\x9F\x98\x80"), "?");
  EXPECT_EQ(Utf8ToCp1252("\xC3"), "?") << "a cut sequence";
}

// The checks below hold for the code pages the library meets: UTF-8 (posix) and 1252.
bool AnsiIsUtf8() { return Utf8ToAnsi("\xC3\xA9") == "\xC3\xA9"; }
bool AnsiIs1252() { return Utf8ToAnsi("\xC3\xA9") == "\xE9"; }

TEST(AnsiTest, TextRoundTripsThroughTheAnsiCodePage) {
  EXPECT_EQ(WideToAnsi(u"plain ASCII"), "plain ASCII");
  EXPECT_EQ(AnsiToWide("plain ASCII"), u"plain ASCII");
  EXPECT_EQ(AnsiToUtf8(""), "");
  // The ASCII checks stand above the skip so that they run under whatever code page is active.
  if (!AnsiIsUtf8() && !AnsiIs1252()) GTEST_SKIP() << "another ANSI code page";
  // The literal is split before the e because e is a hex digit and would be read as part of the
  // escape \x00DF.
  const std::u16string text = u"Gr\x00FC\x00DF" u"e \x20AC";  // Grüße €
  EXPECT_EQ(AnsiToWide(WideToAnsi(text)), text);
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi("Gr\xC3\xBC\xC3\x9F" "e")), "Gr\xC3\xBC\xC3\x9F" "e");
}

TEST(AnsiTest, OnPosixTheAnsiCodePageIsUtf8) {
  if (!AnsiIsUtf8()) GTEST_SKIP() << "the ANSI code page is not UTF-8 here";
  EXPECT_EQ(WideToAnsi(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(AnsiToWide("\xE2\x82\xAC"), u"\x20AC");
  // FF and FE never occur in valid UTF-8, so this conversion must copy without decoding; going
  // through UTF-16 would replace them.
  EXPECT_EQ(AnsiToUtf8("\xFF\xFE raw"), "\xFF\xFE raw") << "bytes pass unchanged";
  EXPECT_EQ(Utf8ToAnsi("\xFF\xFE raw"), "\xFF\xFE raw");
}

// The characters @ [ ` { sit just outside the two ASCII letter ranges and catch a bound that is
// off by one. ß has no single-letter capital in 1252, and ÷ lies among the small letters there
// without being one, so both must stay.
TEST(AnsiTest, UpperCasingKeepsEveryBytePosition) {
  const struct {
    const char* utf8;
    const char* upper;
  } cases[] = {
      {"%windrive%Apps\\a.exe", "%WINDRIVE%APPS\\A.EXE"},
      {"az AZ 09 @[`{", "AZ AZ 09 @[`{"},
      {"\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC\xC3\xBE", "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C\xC3\x9E"},
      {"\xC3\xBF \xC5\x93 \xC5\xA1 \xC5\xBE", "\xC5\xB8 \xC5\x92 \xC5\xA0 \xC5\xBD"},  // ÿ œ š ž
      {"\xC3\x9F \xC3\xB7", "\xC3\x9F \xC3\xB7"},  // ß and ÷ stay
  };
  const bool utf8 = AnsiIsUtf8();
  if (!utf8 && !AnsiIs1252()) GTEST_SKIP() << "another ANSI code page";
  for (const auto& test : cases) {
    const std::string ansi = Utf8ToAnsi(test.utf8);
    const std::string upper = AnsiUpperCase(ansi);
    EXPECT_EQ(upper.size(), ansi.size()) << test.utf8;
    // Converting back to UTF-8 lets one table of expectations serve both code pages.
    EXPECT_EQ(AnsiToUtf8(upper), test.upper) << test.utf8;
  }
}

TEST(AnsiTest, UpperCasingLeavesBrokenUtf8Alone) {
  if (!AnsiIsUtf8()) GTEST_SKIP() << "the ANSI code page is not UTF-8 here";
  // The first C3 lacks its continuation byte and passes through; the second forms é with A9 and
  // becomes C3 89. FF stays, and the letters around the broken bytes are still raised.
  EXPECT_EQ(AnsiUpperCase("a\xC3\xC3\xA9\xFF" "b"), "A\xC3\xC3\x89\xFF" "B");
  // The explicit length of 3 keeps the zero byte in the string; casing must carry on past it to
  // the b.
  EXPECT_EQ(AnsiUpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
}

}  // namespace
}  // namespace apprepo

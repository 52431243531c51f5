// list's glob over PIDs and its format string.
#include <gtest/gtest.h>

#include <string>

#include "ListFormat.h"

namespace apprepo::cli {
namespace {

// The glob must cover the whole text and case counts. A star may stand for nothing, a question
// mark for exactly one character, even one of several bytes such as é. A bracket that is not
// closed is taken literally.
TEST(GlobTest, MatchesAsTheShellDoes) {
  struct Case {
    const char* glob;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"ACME-*", "ACME-Ed", true},   {"ACME-*", "ACME-", true},      {"ACME-*", "acme-Ed", false},
      {"*", "", true},               {"?", "", false},               {"?ther", "Other", true},
      {"a*b*c", "aXbYbZc", true},    {"a*b*c", "aXbYbZ", false},     {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},      {"[!a-c]x", "dx", true},        {"[]]", "]", true},
      {"[a", "[a", true},            {"\\*", "*", true},             {"\\*", "x", false},
      {"caf?", "café", true},        {"caf[à-ê]", "café", true},     {"*é", "café", true},
      {"ed", "ed", true},            {"ed", "editor", false},        {"**x", "abx", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatches(c.glob, c.text), c.matches) << c.glob << " on " << c.text;
  }
}

// The info values go by position, with Name first, Main second and EventPlan last.
Application Editor() {
  Application editor;
  editor.pid = "ed";
  editor.version = "1.0";
  editor.path = "C:\\Ed";
  editor.info = {"Editor", "C:\\Ed\\ed.exe", "", "", "", "daily"};
  editor.ext = {{"Publisher", "ACME"}, {"Size", ""}};
  return editor;
}

TEST(FormatTest, FieldsExtensionValuesWidthsAndEscapes) {
  struct Case {
    const char* format;
    const char* line;
  };
  // A positive width pads on the left, a negative one on the right, and a value longer than its
  // width is not cut. An empty extension value and a missing one both print nothing.
  const Case cases[] = {
      {"${PID}\\t${Version}\\n", "ed\t1.0\n"},
      {"${pid}|${PATH}|${Name}|${Main}|${EventPlan}", "ed|C:\\Ed|Editor|C:\\Ed\\ed.exe|daily"},
      {"${ext:Publisher}/${EXT:publisher}/${ext:Size}/${ext:Missing}", "ACME/ACME//"},
      {"[${PID;5}][${PID;-5}][${Version;1}]", "[   ed][ed   ][1.0]"},
      {"a\\\\b $ {x} $${PID}", "a\\b $ {x} $ed"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatApplication(c.format, Editor()), c.line) << c.format;
}

TEST(FormatTest, UnknownFieldsAndBrokenReferencesAreRefused) {
  for (const char* format : {"${Colour}", "${PID", "${PID;x}", "${PID;5x}", "${}", "${PID;1025}", "${PID;-1025}",
                             "${PID;-2147483648}", "${PID;99999999999}"}) {
    EXPECT_THROW(CheckFormat(format), FormatError) << format;
  }
  EXPECT_NO_THROW(CheckFormat("${ext:Anything} ${SvcBin;-3} ${PID;1024} ${Path;-1024}"));
}

}  // namespace
}  // namespace apprepo::cli

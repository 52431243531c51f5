/*
 * Pins down the text format "name=value;name=value" and the helpers that read, change, escape,
 * replace and split it. Values carry an equals sign as &eq% and a semicolon as &lim%, so the
 * separators stay unambiguous; reading undoes this and setting applies it. Most tests are tables
 * whose last column gives the rule a row stands for, and that text is printed when the row fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/InfoString.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

struct GetCase {
  const char* info;
  const char* name;
  const char* expected;
  const char* why;
};

// An empty result has several causes: no such name, or matches whose values are all empty. The
// search passes over an empty match, so "Name=;Name=Second" gives Second, while
// "Name=First;Name=Second" stops at First.
TEST(InfoString, GetInfoValueFindsTheFirstNonEmptyMatch) {
  const GetCase cases[] = {
      {"Name=Editor;Main=C:\\ed.exe", "name", "Editor", "names match without regard to ASCII case"},
      {"Name=Editor;Main=C:\\ed.exe", "MAIN", "C:\\ed.exe", "a later pair is found"},
      {"Name=;Name=Second", "Name", "Second", "an empty value does not stop the search"},
      {"Name=First;Name=Second", "Name", "First", "the first non-empty match wins"},
      {"Exccmd=run &eq% 1&lim%fast", "Exccmd", "run = 1;fast", "escapes are undone"},
      {"Name=a=b", "Name", "a=b", "only the first equals sign separates"},
      {"Main=x;", "Main", "x", "a trailing separator is harmless"},
      {";;Main=x", "Main", "x", "leading empty pieces are harmless"},
      {"", "Main", "", "nothing to find"},
      {"Main", "Main", "", "a pair without equals sign has an empty name"},
      {" Name=x", "Name", "", "the space belongs to the name"},
      {"Name =x", "Name", "", "spaces are never trimmed"},
      {"Exccmd=a&EQ%b", "Exccmd", "a&EQ%b", "escapes are matched with their exact case"},
      {"Names=x", "Name", "", "a longer name does not match"},
      {"Nam=x", "Name", "", "a shorter name does not match"},
      {"=x", "", "x", "an empty name matches an empty name"},
      {"N\xe9=x", "N\xc9", "", "only ASCII letters are folded"},
      {"Name=&eq%", "Name", "=", "an escape alone is a value"},
  };
  for (const GetCase& c : cases)
    EXPECT_EQ(GetInfoValue(c.info, c.name), c.expected) << c.why << ": " << c.info;
}

// Works on a single pair and leaves escapes as they are, unlike GetInfoValue. A pair with an empty
// value and a pair of another name both give the empty text, so the result does not tell them
// apart.
TEST(InfoString, InfoPairValueAnswersTheRawValue) {
  EXPECT_EQ(InfoPairValue("Name=a&eq%b", "NAME"), "a&eq%b");
  EXPECT_EQ(InfoPairValue("Name=", "Name"), "");
  EXPECT_EQ(InfoPairValue("Other=x", "Name"), "");
}

struct SetCase {
  const char* info;
  const char* name;
  const char* value;
  const char* expected;
  const char* why;
};

// There are two paths. With a match the text is rebuilt: empty pieces go, each remaining item ends
// with a separator, and an empty new value drops the pair, so "Name=Old;;Main=m" with Main set to
// empty becomes "Name=Old;". Without a match the text stays as it is and the pair is put at its
// end, after a separator if one is needed, even when the value is empty.
TEST(InfoString, SetInfoValueChangesTheFirstMatchOrAppends) {
  const SetCase cases[] = {
      {"", "Name", "A;B", "Name=A&lim%B", "a new text holds just the escaped pair"},
      {"", "Name", "", "Name=", "an empty value still makes a pair"},
      {"NAME=Old;Main=m", "Name", "New", "NAME=New;Main=m;",
       "the item keeps its own case; the rebuilt text ends with a separator"},
      {"Name=Old;;Main=m", "Main", "", "Name=Old;",
       "a pair set to empty disappears, and so does the empty piece"},
      {"Name=Old", "Main", "x=1", "Name=Old;Main=x&eq%1", "an absent name goes behind a new separator"},
      {"Name=Old;", "Main", "", "Name=Old;Main=", "no second separator is added"},
      {";;", "Main", "x", ";;Main=x", "without a hit the text is not normalised"},
      {"Name=a;Name=b", "Name", "c", "Name=c;Name=b;", "only the first matching pair changes"},
      {";Name=a;;Other=o=p;", "name", "b", "Name=b;Other=o=p;", "other pairs are carried along"},
      {"Name=a", "Name", "", "", "removing the only pair leaves nothing"},
      {"Name=Old", "Name", "v;w=x", "Name=v&lim%w&eq%x;", "the new value is escaped"},
      {"Main=m", "A=B", "v", "Main=m;A=B=v", "the name is written unescaped"},
      {"junk;Name=a", "Name", "b", "junk;Name=b;", "an item without equals sign survives a rebuild"},
  };
  for (const SetCase& c : cases)
    EXPECT_EQ(SetInfoValue(c.info, c.name, c.value), c.expected) << c.why << ": " << c.info;
}

// No name is there yet when it is set, so each call appends an empty pair instead of removing one.
// No rebuild takes place, which is why the result has no separator at its end.
TEST(InfoString, SettingTheSixNamesToEmptyListsThemInOrder) {
  std::string info;
  for (const char* name : {"Name", "Main", "Exccmd", "SvcID", "SvcBin", "EventPlan"})
    info = SetInfoValue(info, name, "");
  EXPECT_EQ(info, "Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=");
}

// The values hold separators and broken pieces of escapes, which must neither split the pair nor
// be undone by mistake. For example "a=b" is stored as "Name=a&eq%b;" and read back as "a=b". The
// pair in front must come through the rebuild unharmed.
TEST(InfoString, SetThenGetGivesTheValueBack) {
  for (const char* value : {"plain", "a=b", "x;=;y", "&eq", "%lim&", "&=%;", " spaced "}) {
    const std::string info = SetInfoValue("Other=1;Name=old", "Name", value);
    EXPECT_EQ(GetInfoValue(info, "Name"), value) << info;
    EXPECT_EQ(GetInfoValue(info, "Other"), "1") << info;
  }
}

// Lone & and % signs are not escaped themselves. They survive as long as the value does not
// contain a complete escape.
TEST(InfoString, EscapingRoundTripsExceptForEscapeTexts) {
  for (const char* value : {"", "=", ";", "=;=", "a&b%c", "&eq", "lim%", "&&eq;%"})
    EXPECT_EQ(UnescapeInfoValue(EscapeInfoValue(value)), value) << value;
  EXPECT_EQ(EscapeInfoValue("a=b;c"), "a&eq%b&lim%c");
  // A value that already holds an escape's text cannot be told apart from the escaped character.
  EXPECT_EQ(UnescapeInfoValue(EscapeInfoValue("x&eq%y")), "x=y");
}

struct ReplaceCase {
  const char* text;
  const char* oldText;
  const char* newText;
  bool caseSensitive;
  const char* expected;
  const char* why;
};

// After a hit the scan goes on behind the replaced part of the source: in "aaa" the first two
// letters become b, the scan resumes at the third, and the result is "ba". Inserted text is
// therefore never searched, which also lets a replacement contain the text it replaces.
TEST(InfoString, ReplaceAllScansOnceFromTheLeft) {
  const ReplaceCase cases[] = {
      {"aaa", "aa", "b", true, "ba", "occurrences never overlap"},
      {"aa", "a", "aa", true, "aaaa", "replaced text is not scanned again"},
      {"abc", "", "x", true, "abc", "an empty old text replaces nothing"},
      {"", "a", "x", true, "", "an empty text stays empty"},
      {"aAa", "a", "x", true, "xAx", "case-sensitive keeps other cases"},
      {"aAa", "a", "x", false, "xxx", "case-insensitive finds every case"},
      {"Xab-AB", "AB", "_", false, "X_-_", "the copied parts keep their own case"},
  };
  for (const ReplaceCase& c : cases)
    EXPECT_EQ(ReplaceAll(c.text, c.oldText, c.newText, c.caseSensitive), c.expected)
        << c.why << ": " << c.text;
}

// Differs from the name lookup above, which folds ASCII letters only: here an accented letter
// matches its capital when case is ignored.
TEST(InfoString, ReplaceAllIgnoresCaseBeyondAscii) {
  // Built through the code page so the bytes are the thread's own on every system.
  const std::string text = WideToAnsi(u"[caf\u00e9]");
  EXPECT_EQ(ReplaceAll(text, WideToAnsi(u"CAF\u00c9"), "x", false), "[x]");
  EXPECT_EQ(ReplaceAll(text, WideToAnsi(u"CAF\u00c9"), "x", true), text);
}

TEST(InfoString, SplitTextAppendsTheNonEmptyPieces) {
  std::vector<std::string> list = {"kept"};
  SplitText(";a;;b c;", ';', list);
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "b c"}));
  // Needed because SplitText adds to the list it is given; without it the earlier pieces would
  // still be there and the empty text could not be seen to add nothing.
  list.clear();
  SplitText("", ';', list);
  EXPECT_TRUE(list.empty());
  SplitText("whole", ';', list);
  EXPECT_EQ(list, std::vector<std::string>{"whole"});
}

}  // namespace
}  // namespace apprepo

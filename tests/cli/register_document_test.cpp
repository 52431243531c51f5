// The register's document form: what export writes, and what import refuses before it opens the
// register.
#include <gtest/gtest.h>

#include <string>

#include "RegisterDocument.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

// A document with the given applications and extension field list (JSON texts).
std::string Document(const std::string& applications, const std::string& extensionFields = "") {
  // The pieces are joined as plain text, with no escaping or checking, so a case can pass in wrong
  // types, repeated members or broken values that a JSON builder would not let through.
  std::string text = R"({"format":"VNAppRepo register","formatVersion":1,)";
  // An empty argument leaves the member out altogether, which is not the same document as one with
  // an empty list.
  if (!extensionFields.empty()) text += R"("extensionFields":)" + extensionFields + ",";
  return text + R"("applications":)" + applications + "}";
}

// The two applications differ in what they fill in: ed has most values, while calc has only a PID
// and extension values, so its version, path and six info values must be written as empty strings.
Register Sample() {
  Register content;
  content.extensionFields = {"Color", "Size"};
  Application ed;
  ed.pid = "ed";
  ed.version = "1.1";
  ed.path = "C:\\Ed";
  // The values go by position: Name, Main, Exccmd, SvcID, SvcBin, EventPlan. Moving one here would
  // put it under another name in the document.
  ed.info = {"Editor", "C:\\Ed\\ed.exe", "ed = 1; x", "EdSvc", "", ""};
  ed.ext = {{"Color", "red"}, {"Size", ""}};
  Application calc;
  calc.pid = "calc";
  calc.ext = {{"Color", ""}, {"Size", "3"}};
  // The order of this list is the order in the document, so calc comes first although it is built
  // second.
  content.applications = {calc, ed};
  return content;
}

// The compact dump pins the names and order of all members, and the text form is then parsed and
// written again. Comparing the two texts covers each member that is written, without a check per
// field.
TEST(RegisterDocument, WritesEveryMemberInAStableOrderAndReadsItBack) {
  const std::string text = RegisterText(Sample());
  EXPECT_EQ(RegisterJson(Sample()).dump(),
            R"({"format":"VNAppRepo register","formatVersion":1,"extensionFields":["Color","Size"],"applications":[)"
            R"({"pid":"calc","version":"","path":"","info":{"Name":"","Main":"","Exccmd":"","SvcID":"","SvcBin":"","EventPlan":""},"ext":{"Color":"","Size":"3"}},)"
            R"({"pid":"ed","version":"1.1","path":"C:\\Ed","info":{"Name":"Editor","Main":"C:\\Ed\\ed.exe","Exccmd":"ed = 1; x","SvcID":"EdSvc","SvcBin":"","EventPlan":""},"ext":{"Color":"red","Size":""}}]})");
  ASSERT_EQ(text.back(), '\n');
  Register read;
  std::string reason;
  ASSERT_TRUE(ParseRegister(text, read, reason)) << reason;
  EXPECT_EQ(RegisterText(read), text);
}

// A missing version, path or info value reads as an empty string, but a missing extension value is
// not made up: only Color comes back.
TEST(RegisterDocument, TakesWhatAnApplicationLeavesOutAsEmptyAndKeepsTheGivenExtensionValuesOnly) {
  Register read;
  std::string reason;
  ASSERT_TRUE(ParseRegister(Document(R"([{"pid":"a","info":{"Main":"m"},"ext":{"Color":"c"}}])"), read, reason))
      << reason;
  ASSERT_EQ(read.applications.size(), 1u);
  const Application& a = read.applications[0];
  EXPECT_EQ(a.pid, "a");
  EXPECT_EQ(a.version, "");
  EXPECT_EQ(a.info[1], "m");
  EXPECT_EQ(a.info[0], "");
  ASSERT_EQ(a.ext.size(), 1u);
  EXPECT_EQ(a.ext[0].first, "Color");
  // Names used under "ext" are not added to the field list, which holds only what the document
  // lists itself.
  EXPECT_TRUE(read.extensionFields.empty());
  // The same Register is filled a second time. It must end with no applications, so parsing
  // replaces the earlier content and does not add to it.
  ASSERT_TRUE(ParseRegister(Document("[]"), read, reason)) << reason;
  EXPECT_TRUE(read.applications.empty());
}

// The place in a reason is a JSON Pointer with indexes from zero, and a slash inside a name is
// written as ~1, so "a/b" becomes a~1b. The PID is added once it is known to be usable, which is
// why faults of the PID itself mostly lack it. A repeated PID is reported at its second use and
// points back to the first.
TEST(RegisterDocument, RefusesWhatTheRegisterCannotTakeNamingThePlace) {
  // The limits are tested one character past the end: 256 for a PID or version, 32768 for a path
  // or value, 252 for an extension name. Extension names are compared without regard to case, so
  // Color and COLOR collide, while the info names must match exactly and "name" is refused. A
  // fault of the root is reported before one inside an application, and of two bad applications
  // the first is named.
  const struct {
    const char* what;
    std::string text;
    // A fragment that the reason must contain, not the whole of it. For broken JSON the column
    // counts from one: {"format": has ten characters, so its missing value is reported at column
    // 11.
    const char* reason;
  } cases[] = {
      {"no JSON", "{\"format\":", "not JSON: parse error at line 1, column 11"},
      {"no JSON on two lines", "[\n x", "not JSON: parse error at line 2, column 2"},
      {"not UTF-8", "{\"format\":\"\xff\"}", "not JSON:"},
      {"a number out of range", R"({"format":"VNAppRepo register","formatVersion":1e999999})", "a number out of range"},
      {"a long broken string", "[\"" + std::string(5000, 'x') + "\x01\"]", "last read: '\"xxxxxxxxx"},
      {"an array", "[]", "the document: an object is expected, not array"},
      {"no format", R"({"formatVersion":1,"applications":[]})", "/format: the document is no register"},
      {"a dump", R"({"magic":1,"format":"x"})", "/magic: no such member"},
      {"a later version", R"({"format":"VNAppRepo register","formatVersion":2,"applications":[]})",
       "/formatVersion: this program reads format version 1"},
      {"no applications", R"({"format":"VNAppRepo register","formatVersion":1})",
       "the document: the document has no \"applications\""},
      {"applications not an array", Document("{}"), "/applications: an array is expected, not object"},
      {"an application not an object", Document(R"([{"pid":"a"},"b"])"),
       "/applications/1: an object is expected, not string"},
      {"no PID", Document(R"([{"version":"1"}])"), "/applications/0: the application has no \"pid\""},
      {"a PID twice", Document(R"([{"pid":"a"},{"pid":"b"},{"pid":"a"}])"),
       "/applications/2/pid (PID \"a\"): the PID is already at /applications/0"},
      {"a member twice", Document(R"([{"pid":"a","version":"1","version":"2"}])"),
       "/applications/0/version: the member appears twice"},
      {"a member twice in a nested object", Document(R"([{"pid":"a"},{"pid":"b","ext":{"x":"1","x":"1"}}])"),
       "/applications/1/ext/x: the member appears twice"},
      {"a number for a text", Document(R"([{"pid":"a","version":1.5}])"),
       "/applications/0/version (PID \"a\"): a string is expected, not number"},
      {"a PID that is no text", Document(R"([{"pid":null}])"), "/applications/0/pid: a string is expected, not null"},
      {"an unknown member", Document(R"([{"pid":"a","verison":"1"}])"),
       "/applications/0/verison (PID \"a\"): no such member"},
      {"an unknown info value", Document(R"([{"pid":"a","info":{"name":"x"}}])"),
       "/applications/0/info/name (PID \"a\"): no such member (it may be one of Name, Main, Exccmd"},
      {"info not an object", Document(R"([{"pid":"a","info":"Name=x"}])"),
       "/applications/0/info (PID \"a\"): an object is expected, not string"},
      {"a name that cannot be a field", Document(R"([{"pid":"a","ext":{"a/b":"1"}}])"),
       "/applications/0/ext/a~1b (PID \"a\"): \"a/b\" cannot name an extension field"},
      {"a listed name that cannot be a field", Document("[]", R"(["ok","no way"])"),
       "/extensionFields/1: \"no way\" cannot name an extension field"},
      {"a listed name twice", Document("[]", R"(["Color","COLOR"])"), "/extensionFields/1: \"COLOR\" is given twice"},
      {"an extension value twice", Document(R"([{"pid":"a","ext":{"Color":"1","color":"2"}}])"),
       "/applications/0/ext/color (PID \"a\"): names an extension field already given"},
      {"an extension value that is no text", Document(R"([{"pid":"a","ext":{"Size":3}}])"),
       "/applications/0/ext/Size (PID \"a\"): a string is expected, not number"},
      {"a long PID twice", Document(R"([{"pid":")" + std::string(255, 'p') + R"("},{"pid":")" + std::string(255, 'p') + R"("}])"),
       "/applications/1/pid (PID \"pppppppppp"},
      {"the empty PID", Document(R"([{"pid":"a"},{"pid":""}])"), "/applications/1/pid: the PID is empty"},
      {"a PID with the list's separator", Document(R"([{"pid":"a;b"}])"),
       "/applications/0/pid: the PID holds \";\", which separates the PID list"},
      {"a PID past its limit", Document(R"([{"pid":")" + std::string(256, 'p') + R"("}])"),
       "/applications/0/pid: the PID is longer than the 255 characters it may have"},
      {"a version past its limit", Document(R"([{"pid":"a","version":")" + std::string(256, 'v') + R"("}])"),
       "/applications/0/version (PID \"a\"): the version is longer than the 255 characters"},
      {"a path past its limit", Document(R"([{"pid":"a","path":")" + std::string(32768, 'p') + R"("}])"),
       "/applications/0/path (PID \"a\"): the path is longer than the 32767 characters"},
      {"a value past its limit", Document(R"([{"pid":"a","info":{"SvcBin":")" + std::string(32768, 's') + R"("}}])"),
       "/applications/0/info/SvcBin (PID \"a\"): the value is longer than the 32767 characters"},
      {"an extension value past its limit", Document(R"([{"pid":"a","ext":{"x":")" + std::string(32768, 's') + R"("}}])"),
       "/applications/0/ext/x (PID \"a\"): the value is longer than the 32767 characters"},
      {"an extension name past its limit", Document(R"([{"pid":"a","ext":{")" + std::string(252, 'n') + R"(":""}}])"),
       "(PID \"a\"): the name is longer than the 251 characters it may have"},
      {"a listed name past its limit", Document("[]", R"([")" + std::string(252, 'n') + R"("])"),
       "/extensionFields/0: the name is longer than the 251 characters"},
      {"a refused application after a shape fault of the root", R"({"format":"x","applications":[{"pid":""}]})",
       "/format: the document is no register"},
      {"the first of two refused applications", Document(R"([{"pid":"a","version":1},{"pid":""}])"),
       "/applications/0/version (PID \"a\"): a string is expected"},
      {"a line break in a name", Document(R"([{"pid":"a","ext":{"x\ny":"1"}}])"),
       "/applications/0/ext/x\\u000Ay (PID \"a\"): \"x\\u000Ay\" cannot name"},
      {"a zero character", Document(R"([{"pid":"a","path":"C:\\x\u0000y"}])"),
       "/applications/0/path (PID \"a\"): a zero character cannot be stored"},
  };
  for (const auto& c : cases) {
    // Both are made anew for each case, so a reason left over from the case before cannot satisfy
    // the checks below.
    Register read;
    std::string reason;
    EXPECT_FALSE(ParseRegister(c.text, read, reason)) << c.what;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << c.what << ": " << reason;
    // Text quoted from the input has to be shortened. The broken string of 5000 characters and the
    // PID of 255 would otherwise swell the reason to any length.
    EXPECT_LT(reason.size(), 300u) << c.what << ": " << reason;
  }
}

// The counterpart of the refusals above: each text here is exactly as long as allowed, so a limit
// that is off by one fails in one of the two tests.
TEST(RegisterDocument, TakesTextsAtTheirLimits) {
  const std::string pid(255, 'p'), path(32767, 'x'), name(251, 'n');
  Register read;
  std::string reason;
  // The longest name is both listed and used by the application. That is not a repetition, since
  // names are checked for duplicates within the list and within one "ext" separately.
  ASSERT_TRUE(ParseRegister(Document(R"([{"pid":")" + pid + R"(","path":")" + path + R"(","info":{"Main":")" + path +
                                         R"("},"ext":{")" + name + R"(":")" + path + R"("}}])",
                                     R"([")" + name + R"("])"),
                            read, reason))
      << reason;
  ASSERT_EQ(read.applications.size(), 1u);
  // Comparing the whole texts shows that nothing was cut off on the way in.
  EXPECT_EQ(read.applications[0].pid, pid);
  EXPECT_EQ(read.applications[0].ext[0].second, path);
}

TEST(RegisterDocument, RefusesACharacterTheCodePageLacks) {
  const std::string sun = "\xe6\x97\xa5";  // U+65E5
  // The round trip gives back the same bytes only if the code page has the character. On such a
  // system, for example with a Japanese or UTF-8 code page, there is nothing to refuse and the
  // test is skipped.
  if (AnsiToUtf8(Utf8ToAnsi(sun)) == sun) GTEST_SKIP() << "the ANSI code page holds every character";
  Register read;
  std::string reason;
  // The character is refused while parsing, with the place named, so a substitute for it does not
  // end up in the register unnoticed.
  EXPECT_FALSE(ParseRegister(Document(R"([{"pid":"a","info":{"Name":")" + sun + R"("}}])"), read, reason));
  EXPECT_NE(reason.find("/applications/0/info/Name (PID \"a\"): a character the system's code page lacks"),
            std::string::npos)
      << reason;
}

}  // namespace
}  // namespace apprepo::cli

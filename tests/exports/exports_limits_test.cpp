// The longest texts the register keeps and the PIDs the PID list can carry: every changing call
// refuses what breaks them and changes nothing; a text a file holds beyond them (written by an
// older program) is answered cut by the calls without a size, whole by the sized ones, and an
// entry with such a PID can still be removed.
#include <string>
#include <vector>

#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryCall.h"
#include "exports/TextLimits.h"
#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

using LimitsTest = RepositoryTest;

std::string Repeat(size_t count, std::string_view piece = "x") {
  std::string text;
  for (size_t n = 0; n < count; ++n) text += piece;
  return text;
}

// One change at a limit and one past it: the first answers 0, the second -1 with the file as it was.
struct LimitCase {
  const char* what;
  std::function<int32_t(size_t length)> change;  // makes the text of the given length and changes
  size_t limit;
};

TEST_F(LimitsTest, ChangesPastALimitAreRefusedAndChangeNothing) {
  ASSERT_EQ(Install("ed", "1", "p"), 0);
  const std::string drive = GetWindowsDrive();  // "C:\"
  const LimitCase cases[] = {
      {"PID", [](size_t n) { return Install(Repeat(n, "P"), "1", "p"); }, VNAPPREPO_MAX_PID_LENGTH},
      {"a PID of letters outside ASCII counts characters, not bytes",
       [](size_t n) { return Install(Repeat(n, "\xC3\xA9"), "1", "p"); }, VNAPPREPO_MAX_PID_LENGTH},
      {"version (install)", [](size_t n) { return Install("ed", Repeat(n), "p"); }, VNAPPREPO_MAX_VERSION_LENGTH},
      {"version (update)", [](size_t n) { return Update("ed", Repeat(n), "p"); }, VNAPPREPO_MAX_VERSION_LENGTH},
      {"path (install)", [](size_t n) { return Install("ed", "1", Repeat(n)); }, VNAPPREPO_MAX_PATH_LENGTH},
      {"path (update)", [](size_t n) { return Update("ed", "1", Repeat(n)); }, VNAPPREPO_MAX_PATH_LENGTH},
      {"path measured after %WinDrive% is expanded",
       [&](size_t n) { return Install("ed", "1", "%WinDrive%" + Repeat(n - drive.size())); },
       VNAPPREPO_MAX_PATH_LENGTH},
      {"Name", [](size_t n) { return Install("ed", "1", "p", "Name=" + Repeat(n)); }, VNAPPREPO_MAX_VALUE_LENGTH},
      {"Main", [](size_t n) { return Install("ed", "1", "p", "Main=" + Repeat(n)); }, VNAPPREPO_MAX_VALUE_LENGTH},
      {"Exccmd", [](size_t n) { return Install("ed", "1", "p", "Exccmd=" + Repeat(n)); }, VNAPPREPO_MAX_VALUE_LENGTH},
      {"SvcID", [](size_t n) { return Install("ed", "1", "p", "SvcID=" + Repeat(n)); }, VNAPPREPO_MAX_VALUE_LENGTH},
      {"SvcBin", [](size_t n) { return Install("ed", "1", "p", "SvcBin=" + Repeat(n)); }, VNAPPREPO_MAX_VALUE_LENGTH},
      {"EventPlan", [](size_t n) { return Install("ed", "1", "p", "EventPlan=" + Repeat(n)); },
       VNAPPREPO_MAX_VALUE_LENGTH},
      {"a value's escapes count as the one character they stand for",
       [](size_t n) { return Install("ed", "1", "p", "Name=" + Repeat(n, "&lim%")); }, VNAPPREPO_MAX_VALUE_LENGTH},
      {"extension name, ext_ included", [](size_t n) { return SetExt("ed", Repeat(n - 4, "N"), "v"); },
       VNAPPREPO_MAX_EXT_NAME_LENGTH},
      {"extension value", [](size_t n) { return SetExt("ed", "Color", Repeat(n)); }, VNAPPREPO_MAX_EXT_VALUE_LENGTH},
  };
  for (const LimitCase& c : cases) {
    EXPECT_EQ(c.change(c.limit), 0) << c.what << " at the limit";
    const std::string before = FileBytes();
    EXPECT_EQ(c.change(c.limit + 1), -1) << c.what << " past the limit";
    EXPECT_EQ(FileBytes(), before) << c.what;
  }
}

// The empty PID and one holding the list's separator would read back from the PID list as other
// PIDs, and a control character would forge the lines and colours of whatever shows it: no change
// takes them.
TEST_F(LimitsTest, PIDsThatWouldBreakTheListAreRefusedByEveryChange) {
  ASSERT_EQ(Install("a", "1", "p"), 0);
  ASSERT_EQ(Install("b", "1", "p"), 0);
  const std::string before = FileBytes();
  for (const char* pid : {"", "a;b", ";", "a;", "evil\nPID: fake", "\x1b[31mred", "tab\t", "\x01", "del\x7f"}) {
    EXPECT_EQ(Install(pid, "1", "p"), -1) << pid;
    EXPECT_EQ(Update(pid, "1", "p"), -1) << pid;
    EXPECT_EQ(SetExt(pid, "Color", "red"), -1) << pid;
    EXPECT_EQ(ClearExt(pid, "Color"), -1) << pid;
    EXPECT_EQ(Remove(pid), 1) << pid << ": looked up like any other";
    EXPECT_EQ(Query(pid).result, 1) << pid;
  }
  EXPECT_EQ(FileBytes(), before);
  EXPECT_EQ(PIDList().text, "b;a;");
}

// A lone surrogate has no code page character: stored as a substitute, the value would not be the
// caller's. Every text of a changing call converts exactly or the call changes nothing.
TEST_F(LimitsTest, TextsWithALoneSurrogateAreRefusedByEveryChange) {
  ASSERT_EQ(Install("ed", "1", "p"), 0);
  ASSERT_EQ(SetExt("ed", "Color", "red"), 0);
  const std::string before = FileBytes();
  const WString pid = W("ed"), good = W("v"), name = W("Color");
  const WString highAlone = W("a") + WCHAR(0xD800) + W("b"), lowAlone = W("a") + WCHAR(0xDC00);
  for (const WString& bad : {highAlone, lowAlone}) {
    const WString info = W("Name=") + bad;
    const WCHAR* goodInfo = good.c_str();
    const WCHAR* badInfo = info.c_str();
    EXPECT_EQ(InstallAppToRepo(pid.c_str(), bad.c_str(), good.c_str(), &goodInfo), -1) << "version";
    EXPECT_EQ(InstallAppToRepo(pid.c_str(), good.c_str(), bad.c_str(), &goodInfo), -1) << "path";
    EXPECT_EQ(InstallAppToRepo(pid.c_str(), good.c_str(), good.c_str(), &badInfo), -1) << "info";
    EXPECT_EQ(UpdateAppRepo(pid.c_str(), bad.c_str(), good.c_str()), -1) << "version";
    EXPECT_EQ(UpdateAppRepo(pid.c_str(), good.c_str(), bad.c_str()), -1) << "path";
    EXPECT_EQ(SetAppRepoExt(pid.c_str(), name.c_str(), bad.c_str()), -1) << "extension value";
    EXPECT_EQ(SetAppRepoExt(pid.c_str(), bad.c_str(), good.c_str()), -1) << "extension name";
  }
  EXPECT_EQ(FileBytes(), before);
#ifndef _WIN32
  // UTF-8 holds every character: a pair is one, and U+FFFD given by the caller is kept as it is.
  EXPECT_EQ(Install("ed", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"), 0);
  EXPECT_EQ(Query("ed").version, "\xF0\x9F\x98\x80");
  EXPECT_EQ(Query("ed").path, "\xEF\xBF\xBD");
#endif
}

// A record the way an older program stored it: past every limit, and under a PID no call takes.
void StoreOldRecord(const std::string& path, const std::string& pid, const std::string& longText) {
  TAppRepoTable table(path, kAppRepoTableName, kOpenModeExclusive);
  ASSERT_TRUE(table.AddExtField("Note"));
  table.NewRecord();
  table.SetPID(pid);
  table.SetVer(longText);
  table.SetAppPath(longText + longText);
  table.SetAppName(longText + longText);
  table.SetExccmd("a=b");
  table.SetExtValue("Note", longText + longText);
  table.Post();
  table.Flush(true);
}

// A caller's buffer of the published size, checked for writes past it.
class PublishedBuffer {
 public:
  // Holds the empty text (QueryAppRepo's template) and the guard.
  explicit PublishedBuffer(size_t maxLength) : storage_(maxLength + 1 + kGuard, WCHAR{'#'}), length_(maxLength) {
    storage_[0] = 0;
  }
  WCHAR** Address() { return &pointer_; }
  std::string Text() const { return Utf8(storage_.data()); }
  bool GuardKept() const {
    for (size_t at = length_ + 1; at < storage_.size(); ++at)
      if (storage_[at] != WCHAR{'#'}) return false;
    return true;
  }

 private:
  static constexpr size_t kGuard = 16;
  std::vector<WCHAR> storage_;
  size_t length_;
  WCHAR* pointer_ = storage_.data();
};

TEST_F(LimitsTest, TextsStoredPastTheLimitsAreCutByTheCallsWithoutASize) {
  const std::string pid = Repeat(VNAPPREPO_MAX_PID_LENGTH + 10, "P");
  const std::string longText = Repeat(VNAPPREPO_MAX_PATH_LENGTH, "=");
  StoreOldRecord(path_, pid, longText);

  PublishedBuffer version(VNAPPREPO_MAX_VERSION_LENGTH), path(VNAPPREPO_MAX_PATH_LENGTH),
      info(VNAPPREPO_MAX_INFO_LENGTH);
  const WString wpid = W(pid);
  ASSERT_EQ(QueryAppRepo(wpid.c_str(), version.Address(), path.Address(), info.Address()), 0);
  EXPECT_EQ(version.Text(), Repeat(VNAPPREPO_MAX_VERSION_LENGTH, "="));
  EXPECT_EQ(path.Text(), longText);
  // Each value cut before it is escaped: the answer fits the published size.
  EXPECT_EQ(info.Text(), "Name=" + Repeat(VNAPPREPO_MAX_VALUE_LENGTH, "&eq%") +
                             ";Main=;Exccmd=a&eq%b;SvcID=;SvcBin=;EventPlan=");
  EXPECT_TRUE(version.GuardKept() && path.GuardKept() && info.GuardKept());

  PublishedBuffer value(VNAPPREPO_MAX_EXT_VALUE_LENGTH), name(VNAPPREPO_MAX_EXT_NAME_LENGTH);
  ASSERT_EQ(GetAppRepoExt(wpid.c_str(), W("Note").c_str(), value.Address()), 0);
  EXPECT_EQ(value.Text(), longText);
  ASSERT_EQ(GetAppRepoExtA(wpid.c_str(), 0, name.Address(), value.Address()), 0);
  EXPECT_EQ(name.Text(), "ext_Note");
  EXPECT_EQ(value.Text(), longText);
  EXPECT_TRUE(value.GuardKept() && name.GuardKept());

  // The sized calls answer the stored texts whole.
  std::vector<WCHAR> big(4 * VNAPPREPO_MAX_PATH_LENGTH);
  int32_t needed = 0;
  ASSERT_EQ(GetAppRepoExtEx(wpid.c_str(), W("Note").c_str(), big.data(), static_cast<int32_t>(big.size()), &needed), 0);
  EXPECT_EQ(Utf8(big.data()), longText + longText);
  EXPECT_EQ(needed, static_cast<int32_t>(2 * longText.size() + 1));
}

// Six values at their limit, each all ";" (escaped five times as long): the info string is as long
// as the published maximum and fits a buffer of that size.
TEST_F(LimitsTest, TheLongestInfoStringFitsThePublishedSize) {
  std::string info;
  for (const char* name : {"Name", "Main", "Exccmd", "SvcID", "SvcBin", "EventPlan"}) {
    info += std::string(name) + "=" + Repeat(VNAPPREPO_MAX_VALUE_LENGTH, "&lim%") + ";";
  }
  ASSERT_EQ(Install("ed", "1", "p", info), 0);
  PublishedBuffer version(VNAPPREPO_MAX_VERSION_LENGTH), path(VNAPPREPO_MAX_PATH_LENGTH),
      answer(VNAPPREPO_MAX_INFO_LENGTH);
  const WString pid = W("ed");
  ASSERT_EQ(QueryAppRepo(pid.c_str(), version.Address(), path.Address(), answer.Address()), 0);
  EXPECT_EQ(answer.Text().size(), size_t{VNAPPREPO_MAX_INFO_LENGTH});
  EXPECT_TRUE(answer.GuardKept());
  int32_t needed = 0;
  EXPECT_EQ(QueryAppRepoEx(pid.c_str(), nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, &needed), 0);
  EXPECT_EQ(needed, VNAPPREPO_MAX_INFO_LENGTH + 1);
}

TEST_F(LimitsTest, AnEntryUnderAPIDNoChangeTakesCanStillBeRemoved) {
  for (const std::string& pid : {std::string("a;b"), std::string(), Repeat(VNAPPREPO_MAX_PID_LENGTH + 1)}) {
    StoreOldRecord(path_, pid, "1");
    EXPECT_EQ(Query(pid).result, 0);
    EXPECT_EQ(Update(pid, "2", "p"), -1);
    EXPECT_EQ(Remove(pid), 0);
    EXPECT_EQ(PIDList().text, "");
  }
}

TEST(CutToLength, NeverSplitsASurrogatePair) {
  const std::u16string text = u"ab\U0001F600c";  // a, b, a pair, c
  struct Case {
    size_t maxLength;
    std::u16string_view cut;
  };
  const Case cases[] = {{5, text}, {9, text}, {4, u"ab\U0001F600"}, {3, u"ab"}, {2, u"ab"}, {0, u""}};
  for (const Case& c : cases) EXPECT_EQ(CutToLength(text, c.maxLength), c.cut) << c.maxLength;
}

}  // namespace
}  // namespace apprepo::exports_test

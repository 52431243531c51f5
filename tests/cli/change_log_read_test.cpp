// The change log as the command line reads it: damaged lines, the dates it gives, the times its
// filters take and the text form of an entry.
#include <gtest/gtest.h>

#include <string>

#include "ChangeLogRead.h"
#include "ListFormat.h"

namespace apprepo::cli {
namespace {

std::string Entry(const std::string& time, const std::string& action, const std::string& pid,
                  const std::string& more = "") {
  return R"({"time":")" + time + R"(","action":")" + action + R"(","pid":")" + pid + "\"" + more + "}\n";
}

TEST(ChangeLogRead, DamagedLinesAreSkippedAndCountedUnknownKeysKept) {
  ChangeLogContent content;
  ParseChangeLog(Entry("2027-01-01T00:00:00.000Z", "install", "ed", R"(,"later":{"x":1})") +
                     "not json\n"
                     "[1,2]\n"
                     "{\"time\":\"2027\"}\n"  // no action
                     "\n" +
                     Entry("2027-01-02T00:00:00.000Z", "remove", "ed") +
                     std::string("\0\0\0", 3) + "\n"  // zeros a cut left
                     "{\"time\":\"2027-01-0",          // torn at the end
                 content);
  ASSERT_EQ(content.entries.size(), 2u);
  EXPECT_EQ(content.skipped, 5u);
  EXPECT_EQ(content.entries[0]["later"]["x"], 1);
  EXPECT_EQ(content.entries[1]["action"], "remove");
}

TEST(ChangeLogRead, DatesOfEachApplication) {
  ChangeLogContent content;
  ParseChangeLog(Entry("T1", "install", "ed", R"(,"new":"1")") +   // registered anew
                     Entry("T2", "install", "ed", R"(,"old":"1","new":"2")") +  // overwritten
                     Entry("T3", "ext-set", "ed", R"(,"field":"F")") +
                     Entry("T4", "update", "vi", R"(,"old":"1","new":"2")") +  // registered before the log
                     Entry("T5", "install", "gone", R"(,"new":"1")") + Entry("T6", "remove", "gone") +
                     Entry("T7", "install", "back", R"(,"new":"1")") + Entry("T8", "remove", "back") +
                     Entry("T9", "install", "back", R"(,"new":"2")") +
                     R"({"time":"T10","action":"compact","user":{}})" "\n",
                 content);
  const DatesByPID dates = DatesOf(content);
  const struct {
    const char* pid;
    const char* installed;
    const char* changed;
  } cases[] = {{"ed", "T1", "T3"}, {"vi", "", "T4"}, {"back", "T9", "T9"}};
  EXPECT_EQ(dates.size(), 3u);
  for (const auto& c : cases) {
    ASSERT_TRUE(dates.contains(c.pid)) << c.pid;
    EXPECT_EQ(dates.at(c.pid).installed, c.installed) << c.pid;
    EXPECT_EQ(dates.at(c.pid).changed, c.changed) << c.pid;
  }
}

TEST(ChangeLogRead, TimesTheFiltersTake) {
  const struct {
    const char* given;
    const char* time;  // nullptr: refused
  } cases[] = {
      {"2027-01-05", "2027-01-05T00:00:00.000Z"},
      {"2027-01-05T03:30", "2027-01-05T03:30:00.000Z"},
      {"2027-01-05 03:30:37", "2027-01-05T03:30:37.000Z"},
      {"2027-01-05T03:30:37.123Z", "2027-01-05T03:30:37.123Z"},
      {"2027-01-05t03:30z", "2027-01-05T03:30:00.000Z"},
      {"yesterday", nullptr},
      {"", nullptr},
      {"2027-1-5", nullptr},
      {"2027-13-01", nullptr},
      {"2027-01-05T24:00", nullptr},
      {"2027-01-05T03", nullptr},
      {"2027-01-05T03:30:37.1", nullptr},
      {"2027-01-05T03:30:37.1234", nullptr},
      {"2027-01-05X03:30", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> time = LogTime(c.given);
    if (c.time == nullptr) {
      EXPECT_FALSE(time) << c.given;
    } else {
      EXPECT_EQ(time.value_or("refused"), c.time) << c.given;
    }
  }
}

TEST(ChangeLogRead, TextFormIsOneLineWhateverTheTexts) {
  const std::optional<Json> entry = ParseChangeLogLine(
      R"({"time":"2027-01-05T03:30:37.123Z","action":"update","pid":"ed\n2027-01-01 remove vi\u001b[2J\u0085",)"
      R"("old":"1","new":"2","user":{"name":"ann","uid":1000},"program":{"path":"/usr/bin/apprepo","pid":42}})");
  ASSERT_TRUE(entry);
  EXPECT_EQ(EntryText(*entry),
            "2027-01-05 03:30:37.123 update ed\\x0a2027-01-01 remove vi\\x1b[2J\\x85 1 -> 2 by ann (1000) "
            "/usr/bin/apprepo[42]");
  const std::optional<Json> field = ParseChangeLogLine(
      R"({"time":"2027-01-05T03:30:37.123Z","action":"ext-set","pid":"ed","field":"Flags","user":{"name":"","sid":"S-1-5"},"program":{"path":"C:\\a.exe","pid":7}})");
  ASSERT_TRUE(field);
  EXPECT_EQ(EntryText(*field), "2027-01-05 03:30:37.123 ext-set ed ext_Flags by ? (S-1-5) C:\\a.exe[7]");
}

TEST(ChangeLogRead, ListFormatGivesTheDatesOrNothing) {
  Application app;
  app.pid = "ed";
  const ApplicationDates dates{"T1", "T2"};
  EXPECT_EQ(FormatApplication("${PID} ${Installed;-3}|${changed}", app, &dates), "ed T1 |T2");
  EXPECT_EQ(FormatApplication("${PID} ${Installed}|${Changed}", app), "ed |");
  EXPECT_NO_THROW(CheckFormat("${installed}${CHANGED}"));
}

}  // namespace
}  // namespace apprepo::cli

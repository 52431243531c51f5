// The change log beside the register: its lines, its name, how it is created and grown, and the
// tail that follows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "apprepo/ChangeLog.h"
#include "apprepo/ChangeWatch.h"
#include "repo_test_util.h"

namespace apprepo::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  if (begin < text.size()) lines.push_back(text.substr(begin));
  return lines;
}

TEST(ChangeLogText, PathBesideTheRegister) {
  const struct {
    const char* registerPath;
    const char* logPath;
  } cases[] = {
      {"C:\\Varnolt\\Common\\AppRepo.info", "C:\\Varnolt\\Common\\AppRepo.log"},
      {"C:\\a.b\\register", "C:\\a.b\\register.log"},
      {"/tmp/x/AppRepo.info", "/tmp/x/AppRepo.log"},
      {"C:\\dir\\.hidden", "C:\\dir\\.hidden.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeLogPath(c.registerPath), c.logPath) << c.registerPath;
}

TEST(ChangeLogText, EscapesWhatCouldForgeOrBreakALine) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"two\nlines\r", "two\\u000alines\\u000d"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\x1b[31m\x7f", "\\u001b[31m\\u007f"},
#ifndef _WIN32
      // posix texts are UTF-8: a broken sequence becomes U+FFFD, the line stays well-formed.
      {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xef\xbf\xbd"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(JsonEscaped(c.text), c.escaped) << c.text;
}

TEST(ChangeLogText, TimesInUtcWithMilliseconds) {
  EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(UtcTimeText(951782400007), "2000-02-29T00:00:00.007Z");
  EXPECT_EQ(UtcTimeText(1798515037123), "2026-12-29T03:30:37.123Z");
}

TEST(ChangeLogText, LineHoldsTheEntryAndWhoMadeIt) {
  ProcessIdentity who{"ann", "1000", "/usr/bin/apprepo", 42};
#ifdef _WIN32
  who.userId = "S-1-5-21-1";
#endif
  const std::string line =
      ChangeLogLine({kActionInstall, std::string("ed\n{"), std::string("1"), std::string("2"), {}, {}}, who, 0);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
#ifdef _WIN32
  const char* user = R"("user":{"name":"ann","sid":"S-1-5-21-1"})";
#else
  const char* user = R"("user":{"name":"ann","uid":1000})";
#endif
  EXPECT_EQ(line, std::string(R"({"time":"1970-01-01T00:00:00.000Z","action":"install","pid":"ed\u000a{",)") +
                      R"("old":"1","new":"2",)" + user + R"(,"program":{"path":"/usr/bin/apprepo","pid":42}})" + "\n");
  const std::string import = ChangeLogLine({kActionImport, {}, {}, {}, {}, 7}, who, 0);
  EXPECT_NE(import.find(R"("action":"import","count":7,)"), std::string::npos) << import;
}

class ChangeLogFile : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    Install("ed", "1");
    log_ = ChangeLogPath(path_);
  }
  bool Append(const std::string& pid) {
    auto repo = OpenRepo();
    return AppendChange(path_, repo->Table().GetFileHandle(), {kActionRemove, pid, {}, {}, {}, {}});
  }
  std::string log_;
};

TEST_F(ChangeLogFile, AppendsOneLineEachInOrder) {
  ASSERT_TRUE(Append("a"));
  ASSERT_TRUE(Append("b"));
  const std::vector<std::string> lines = Lines(ReadAll(log_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("pid":"a")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("pid":"b")"), std::string::npos);
}

TEST_F(ChangeLogFile, EndsALineTornByACutBeforeTheNext) {
  WriteAll(log_, "{\"time\":\"2027-01-0");
  ASSERT_TRUE(Append("a"));
  const std::vector<std::string> lines = Lines(ReadAll(log_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"time\":\"2027-01-0");
  EXPECT_EQ(lines[1].rfind("{\"time\":", 0), 0u);
}

TEST_F(ChangeLogFile, RotatesPastItsSizeKeepingOneOlderGeneration) {
  const std::string full(kChangeLogRotateBytes - 10, 'x');
  WriteAll(log_, full + "\n");
  WriteAll(log_ + kChangeLogOlderSuffix, "the generation before\n");
  ASSERT_TRUE(Append("a"));
  EXPECT_EQ(ReadAll(log_ + kChangeLogOlderSuffix), full + "\n");
  EXPECT_EQ(Lines(ReadAll(log_)).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(log_ + kChangeLogOlderSuffix + kChangeLogOlderSuffix));
}

TEST_F(ChangeLogFile, AFailedWriteIsAnsweredNotRaised) {
  const std::string log = log_;
  for (const faults::FileOp op : {faults::FileOp::Create, faults::FileOp::Write}) {
    SetFailingFileOps([&](faults::FileOp failing, const std::string& path) { return failing == op && path == log; });
    EXPECT_FALSE(Append("a")) << faults::FileOpName(op);
    SetFailingFileOps(nullptr);
  }
  EXPECT_TRUE(ReadAll(log_).empty());
}

#ifndef _WIN32
TEST_F(ChangeLogFile, TakesTheRegistersModeAndNeverFollowsALink) {
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ASSERT_TRUE(Append("a"));
  struct stat status {};
  ASSERT_EQ(::stat(log_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);

  // A link put at the log's name, to a file or to nowhere, is never written through.
  const std::string target = (folder_ / "elsewhere").string();
  WriteAll(target, "untouched");
  for (const bool dangling : {false, true}) {
    std::filesystem::remove(log_);
    std::filesystem::create_symlink(dangling ? (folder_ / "nothing").string() : target, log_);
    EXPECT_FALSE(Append("a"));
    EXPECT_EQ(ReadAll(target), "untouched");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "nothing"));
  }
  // Nor a pipe, which would hold the call.
  std::filesystem::remove(log_);
  ASSERT_EQ(::mkfifo(log_.c_str(), 0644), 0);
  EXPECT_FALSE(Append("a"));
}
#endif

TEST_F(ChangeLogFile, TailHandsOutWholeLinesAndFollowsARotation) {
  WriteAll(log_, "before\n");
  ChangeLogTail tail(log_);
  EXPECT_TRUE(tail.NewLines().empty());
  {
    std::ofstream out(std::filesystem::path(log_), std::ios::binary | std::ios::app);
    out << "one\ntw";
  }
  EXPECT_EQ(tail.NewLines(), std::vector<std::string>{"one"});
  {
    std::ofstream out(std::filesystem::path(log_), std::ios::binary | std::ios::app);
    out << "o\nthree\n";
  }
  // Rotated with a line still unread, then the new log begun.
  std::filesystem::rename(log_, log_ + kChangeLogOlderSuffix);
  WriteAll(log_, "four\n");
  EXPECT_EQ(tail.NewLines(), (std::vector<std::string>{"two", "three", "four"}));
  // Cut shorter by hand: read again from its start.
  WriteAll(log_, "new\n");
  EXPECT_EQ(tail.NewLines(), std::vector<std::string>{"new"});
}

}  // namespace
}  // namespace apprepo::testing

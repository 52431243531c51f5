// The change log as the exported calls write it, and WaitAppRepoChangeEx.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "exports/exports_fixture.h"
#include "support/FailingFileOps.h"

namespace apprepo::exports_test {
namespace {

#if defined(APPREPO_REPO_HOLDER)
constexpr const char* kHolderProgram = APPREPO_REPO_HOLDER;
#else
constexpr const char* kHolderProgram = nullptr;
#endif

class ChangeLogTest : public RepositoryTest {
 protected:
  void TearDown() override {
    SetFailingFileOps(nullptr);
    RepositoryTest::TearDown();
  }
  std::vector<std::string> LogLines() const {
    std::ifstream in(std::filesystem::path(HostPath(ChangeLogPath(path_))), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

bool Holds(const std::string& line, const std::string& piece) { return line.find(piece) != std::string::npos; }

TEST_F(ChangeLogTest, EveryCommittedChangeInTheOrderItTookEffect) {
  struct Step {
    int32_t (*call)();
    int32_t answer;
    std::vector<std::string> lines;  // the pieces of each line it adds
  };
  const Step steps[] = {
      {[] { return Install("ed", "1.0", "C:\\Ed"); }, 0, {R"("action":"install","pid":"ed","new":"1.0")"}},
      {[] { return Install("ed", "1.1", "C:\\Ed"); }, 0, {R"("action":"install","pid":"ed","old":"1.0","new":"1.1")"}},
      {[] { return Update("ed", "2.0", "C:\\Ed2"); }, 0, {R"("action":"update","pid":"ed","old":"1.1","new":"2.0")"}},
      {[] { return SetExt("ed", "Flags", "-v"); },
       0,
       {R"("action":"field-define","field":"Flags")", R"("action":"ext-set","pid":"ed","field":"Flags")"}},
      {[] { return ClearExt("ed", "Flags"); }, 0, {R"("action":"ext-clear","pid":"ed","field":"Flags")"}},
      // Calls that change nothing leave no line.
      {[] { return Update("nobody", "1", "p"); }, 1, {}},
      {[] { return ClearExt("ed", "Missing"); }, 2, {}},
      {[] { return Install("", "1", "p"); }, -1, {}},
      {[] { return Remove("ed"); }, 0, {R"("action":"remove","pid":"ed","old":"2.0")"}},
      {[] { return Remove("ed"); }, 1, {}},
      // A value's control characters are escaped: no line is forged (a PID cannot hold one).
      {[] { return Install("x", "1\n{\"action\":\"remove\"}", "p"); }, 0, {R"("new":"1\u000a{\"action\":\"remove\"}")"}},
  };
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    ASSERT_EQ(step.call(), step.answer) << (step.lines.empty() ? "" : step.lines.front());
    expected.insert(expected.end(), step.lines.begin(), step.lines.end());
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t at = 0; at < lines.size(); ++at) EXPECT_TRUE(Holds(lines[at], expected[at])) << lines[at];
  }
  for (const std::string& line : LogLines()) {
    EXPECT_TRUE(Holds(line, R"("user":{"name":")")) << line;
    EXPECT_TRUE(Holds(line, R"("program":{"path":")")) << line;
  }
}

// The log is the change's record, not its commit: a log that cannot be written fails no call.
TEST_F(ChangeLogTest, ALogThatCannotBeWrittenFailsNoChange) {
  const std::string log = ChangeLogPath(path_);
  SetFailingFileOps([log](faults::FileOp, const std::string& path) { return path == log; });
  EXPECT_EQ(Install("ed", "1", "p"), 0);
  EXPECT_EQ(SetExt("ed", "Flags", "-v"), 0);
  EXPECT_EQ(Remove("ed"), 0);
  EXPECT_EQ(Install("vi", "2", "p"), 0);
  SetFailingFileOps(nullptr);
  EXPECT_EQ(Query("vi").version, "2");
  EXPECT_EQ(Query("ed").result, 1);
  EXPECT_TRUE(LogLines().empty());
}

int32_t Wait(uint32_t milliseconds, std::string& change) {
  std::vector<WCHAR> buffer(4096);
  int32_t needed = -7;
  const int32_t result = WaitAppRepoChangeEx(milliseconds, buffer.data(), static_cast<int32_t>(buffer.size()), &needed);
  change = result == 0 ? Utf8(buffer.data()) : std::string();
  if (result != 0 && result != VNAPPREPO_RESULT_MORE_DATA) {
    EXPECT_EQ(needed, 0);
  }
  return result;
}

TEST_F(ChangeLogTest, WaitReturnsOnItsTimeoutWhenNothingChanges) {
  ASSERT_EQ(Install("ed", "1", "p"), 0);
  std::string change;
  EXPECT_EQ(Wait(50, change), VNAPPREPO_RESULT_TIMEOUT);
  // A read is no change.
  std::thread reader([] { Query("ed"); });
  EXPECT_EQ(Wait(200, change), VNAPPREPO_RESULT_TIMEOUT);
  reader.join();
}

TEST_F(ChangeLogTest, WaitSeesAnotherProcesssChangeWithItsLine) {
  if (kHolderProgram == nullptr) GTEST_SKIP() << "built without e2e_repo_holder";
  ASSERT_EQ(Install("ed", "1", "p"), 0);
  std::atomic<int> status{-1};
  // The other program waits a moment first, so that this one is waiting when its change comes.
  std::thread other([&status] { status = std::system((std::string(kHolderProgram) + " install 500 vi").c_str()); });
  std::string change;
  const int32_t result = Wait(60000, change);
  other.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(Holds(change, R"("action":"install","pid":"vi","new":"1")")) << change;
}

TEST_F(ChangeLogTest, WaitAnswersTheRoomItsLineNeeds) {
  ASSERT_EQ(Install("ed", "1", "p"), 0);
  std::thread writer([] {
    SleepMilliseconds(200);
    Update("ed", "2", "p");
  });
  WCHAR small[4] = {};
  int32_t needed = 0;
  EXPECT_EQ(WaitAppRepoChangeEx(60000, small, 4, &needed), VNAPPREPO_RESULT_MORE_DATA);
  writer.join();
  EXPECT_GT(needed, 40);
  EXPECT_EQ(small[0], 0);
}

TEST_F(ChangeLogTest, WaitOnAFolderThatIsNotThereIsRefused) {
  RemoveRepository();
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(HostPath(folder_)), ignored);
  std::string change;
  EXPECT_EQ(Wait(10, change), -1);
}

}  // namespace
}  // namespace apprepo::exports_test

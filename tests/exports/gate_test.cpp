/*
 * Checks how an access gate waits for a file that another handle holds without sharing, and how
 * much waiting is left for later retries. A fake clock records the waits instead of sleeping, and
 * its callback closes the holding handle once enough time has been counted, so a release during a
 * wait needs no second thread. The gate's waits and its retries come out of one budget and follow
 * one series of steps. The last test goes through the free function instead, without the fake
 * clock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "exports/AccessGate.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

// Counts the waits instead of sleeping; onSleep sees the total waited so far.
class FakeClock final : public GateClock {
 public:
  // The total is raised before the callback runs, so a handle closed in the callback is already
  // free when the gate tries again after this wait.
  void Sleep(uint32_t milliseconds) override {
    sleeps.push_back(milliseconds);
    total += milliseconds;
    if (onSleep) onSleep(total);
  }

  std::vector<uint32_t> sleeps;
  uint32_t total = 0;
  std::function<void(uint32_t)> onSleep;
};

// Each test works in a folder of its own; the test name and a random number keep runs that share a
// temp directory apart.
class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("APPREPO_TEST_TMP");
    const std::filesystem::path base =
        tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp)
                                       : std::filesystem::temp_directory_path();
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = base / ("gate_" + test + "_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string PathOf(const char* name) const { return (folder_ / name).string(); }

  // A file with a few bytes in it, closed again.
  std::string MakeFile(const char* name) const {
    const std::string path = PathOf(name);
    FileHandle file = CreateNewFile(path);
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a method that returns
    // the path cannot do.
    EXPECT_TRUE(file.IsOpen()) << path;
    if (file.IsOpen()) file.Write("data", 4);
    return path;
  }

  std::filesystem::path folder_;
  FakeClock clock_;
};

// A missing file, a missing folder and a folder under the file's name all answer true, and the
// three together must not cause a single wait.
TEST_F(GateTest, NoFilePassesAtOnce) {
  AccessGate gate(clock_);
  EXPECT_TRUE(gate.WaitReadable(PathOf("missing.info")));
  EXPECT_TRUE(gate.WaitReadable(PathOf("no_such_folder/deeper/missing.info")));
  std::filesystem::create_directories(folder_ / "folder.info");
  EXPECT_TRUE(gate.WaitReadable(PathOf("folder.info"))) << "a folder is no file";
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(GateTest, FileOpenForSharedUsePassesAtOnce) {
  const std::string path = MakeFile("shared.info");
  EXPECT_TRUE(AccessGate(clock_).WaitReadable(path)) << "nobody holds it";
  {
    FileHandle reader = OpenExistingFile(path, false, FileShare::ReadWrite);
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_TRUE(AccessGate(clock_).WaitReadable(path)) << "a sharing reader";
  }
  {
    FileHandle readerWriter = OpenExistingFile(path, true, FileShare::ReadWrite);
    ASSERT_TRUE(readerWriter.IsOpen());
    EXPECT_TRUE(AccessGate(clock_).WaitReadable(path)) << "a sharing reader and writer";
  }
  EXPECT_TRUE(clock_.sleeps.empty());
}

// The steps of a whole budget: 1, 2, 4, 8, 16, 32 (63 ms), 78 of 50 ms (3,963 ms) and the 37 ms left.
constexpr size_t kWaitsInWholeBudget = 85;

// The first waits double from 1 ms, none is longer than 50 ms, and they add up to the total.
void ExpectGrowingSteps(const std::vector<uint32_t>& sleeps, uint32_t total) {
  const uint32_t start[] = {1, 2, 4, 8, 16, 32, 50, 50};
  // The second bound lets short lists through: after one wait just the 1 is compared. The closing
  // 37 ms of a whole budget lies beyond these eight and is covered by the limit and the sum below.
  for (size_t n = 0; n < sleeps.size() && n < std::size(start); ++n) EXPECT_EQ(sleeps[n], start[n]) << n;
  uint32_t sum = 0;
  for (uint32_t wait : sleeps) {
    EXPECT_LE(wait, kGateLongestWaitMilliseconds);
    sum += wait;
  }
  EXPECT_EQ(sum, total);
}

struct HoldCase {
  uint32_t releasedAfter;  // waited milliseconds after which the holder lets go; 0 never
  bool passes;
  size_t waits;
};

// The expected waits follow from the running total. For 2000, six waits give 63 ms and 39 of 50 ms
// bring it to 2,013, so 45 in all. For 3999, 84 waits reach 3,963 and the closing 37 ms reaches
// 4,000, so passing there shows that the gate tries the file once more after its last wait.
TEST_F(GateTest, FileHeldWithoutSharingIsRetriedInGrowingStepsWithinTheBudget) {
  const HoldCase cases[] = {
      {1, true, 1}, {63, true, 6}, {64, true, 7}, {2000, true, 45}, {3999, true, kWaitsInWholeBudget},
      {0, false, kWaitsInWholeBudget},
  };
  const std::string path = MakeFile("held.info");
  for (const HoldCase& c : cases) {
    FileHandle holder = OpenExistingFile(path, true, FileShare::None);
    ASSERT_TRUE(holder.IsOpen());
    // A new clock for each case, because the recorded waits and the total keep adding up.
    FakeClock clock;
    clock.onSleep = [&](uint32_t total) {
      if (c.releasedAfter != 0 && total >= c.releasedAfter) holder.Close();
    };
    AccessGate gate(clock);
    EXPECT_EQ(gate.WaitReadable(path), c.passes) << "released after " << c.releasedAfter;
    EXPECT_EQ(clock.sleeps.size(), c.waits) << "released after " << c.releasedAfter;
    ExpectGrowingSteps(clock.sleeps, gate.WaitedMilliseconds());
    if (!c.passes) {
      EXPECT_EQ(gate.WaitedMilliseconds(), kGateBudgetMilliseconds);
    }
  }
}

TEST_F(GateTest, RetriesSpendWhatTheGateLeft) {
  const std::string path = MakeFile("retry.info");
  {
    AccessGate gate(clock_);
    ASSERT_TRUE(gate.WaitReadable(path));
    // The file was free, so the gate spent nothing and the whole budget is left to the retries.
    for (size_t retry = 0; retry < kWaitsInWholeBudget; ++retry)
      EXPECT_TRUE(gate.RetryAfterSharingViolation()) << retry;
    const size_t waits = clock_.sleeps.size();
    EXPECT_FALSE(gate.RetryAfterSharingViolation());
    EXPECT_EQ(clock_.sleeps.size(), waits) << "no wait once the budget is spent";
    EXPECT_EQ(gate.WaitedMilliseconds(), kGateBudgetMilliseconds);
    ExpectGrowingSteps(clock_.sleeps, kGateBudgetMilliseconds);
  }
  {
    FileHandle holder = OpenExistingFile(path, true, FileShare::None);
    ASSERT_TRUE(holder.IsOpen());
    FakeClock clock;
    clock.onSleep = [&](uint32_t total) {
      if (total >= 1500) holder.Close();
    };
    AccessGate gate(clock);
    ASSERT_TRUE(gate.WaitReadable(path));
    // The gate took 1, 2, .., 32 and 29 steps of 50 ms (1,513 ms); the retries go on at 50 ms.
    EXPECT_EQ(clock.sleeps.size(), 35u);
    size_t retries = 0;
    while (gate.RetryAfterSharingViolation()) ++retries;
    // From 4,000 ms, 1,513 are gone; the 2,487 left make 49 waits of 50 ms and one of 37, so 50
    // retries.
    EXPECT_EQ(retries, kWaitsInWholeBudget - 35);
    EXPECT_EQ(clock.sleeps[35], kGateLongestWaitMilliseconds) << "the steps do not start again";
    EXPECT_EQ(clock.total, kGateBudgetMilliseconds);
  }
}

// Giving up means the budget is used up, so a retry is refused without adding a wait.
TEST_F(GateTest, NoRetryAfterTheGateGaveUp) {
  const std::string path = MakeFile("given_up.info");
  FileHandle holder = OpenExistingFile(path, true, FileShare::None);
  ASSERT_TRUE(holder.IsOpen());
  AccessGate gate(clock_);
  ASSERT_FALSE(gate.WaitReadable(path));
  const size_t waits = clock_.sleeps.size();
  EXPECT_FALSE(gate.RetryAfterSharingViolation());
  EXPECT_EQ(clock_.sleeps.size(), waits);
}

TEST_F(GateTest, RealGatePassesAFreeFileWithoutWaiting) {
  EXPECT_TRUE(WaitForRepositoryAccess(PathOf("missing.info")));
  EXPECT_TRUE(WaitForRepositoryAccess(MakeFile("free.info")));
}

}  // namespace
}  // namespace apprepo

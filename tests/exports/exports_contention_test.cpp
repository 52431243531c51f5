// Two processes meet at the repository: another program (e2e_repo_holder) holds the file while
// this one calls the library. The gate's clock stands in for the real one where it can: the
// holder lets go when the test tells it, not after seconds of its own.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "exports/RepositoryCall.h"
#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

#if defined(APPREPO_REPO_HOLDER)
constexpr const char* kHolderProgram = APPREPO_REPO_HOLDER;
#else
constexpr const char* kHolderProgram = nullptr;
#endif

// Longer than any call waits: the holder then keeps the file until the test lets it go.
constexpr int kHoldUntilReleased = 60000;
// How long the test waits for another process to start and take the file (Wine starts slowly).
constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

class ContentionTest : public RepositoryTest {
 protected:
  void SetUp() override {
    if (kHolderProgram == nullptr) GTEST_SKIP() << "built without e2e_repo_holder";
    RepositoryTest::SetUp();
    ASSERT_EQ(Install("ed", "1", "p"), 0);
    before_ = FileBytes();
    const char* tmp = std::getenv("APPREPO_TEST_TMP");
    const std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? std::filesystem::path(tmp)
                                                                       : std::filesystem::temp_directory_path();
    scratch_ = base / ("contention_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                       "_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override {
    if (kHolderProgram == nullptr) return;
    if (holder_.joinable()) {
      Release();
      holder_.join();
    }
    std::error_code ignored;
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ignored);
    RepositoryTest::TearDown();
  }

  // Starts the holder in another process and comes back once it holds the repository.
  void StartHolder(const char* mode, int milliseconds) {
    const std::string marker = (scratch_ / "held").string(), release = (scratch_ / "release").string();
    // Unquoted program, quoted arguments: read alike by sh and by cmd.exe.
    const std::string command = std::string(kHolderProgram) + " " + mode + " " + std::to_string(milliseconds) +
                                " \"" + marker + "\" \"" + release + "\"";
    holder_ = std::thread([this, command] {
      status_ = std::system(command.c_str());
      done_ = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!std::filesystem::exists(marker) && !done_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kPollInterval);
    }
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the holder did not take the file: " << command;
  }
  // Tells the holder to let go of the file.
  void Release() { std::ofstream(scratch_ / "release").put('x'); }
  // Waits until the holder has ended; its exit status is 0 when it held the file as asked.
  int JoinHolder() {
    holder_.join();
    return status_;
  }

  std::string before_;

 private:
  std::filesystem::path scratch_;
  std::thread holder_;
  std::atomic<bool> done_{false};
  std::atomic<int> status_{-1};
};

// The clock tells the holder to let go at the call's first wait, then really sleeps each step, so
// the call gets through as soon as the other process has let go.
TEST_F(ContentionTest, ChangingCallWaitsForAHolderThatLetsGoWithinTheBudget) {
  StartHolder("none", kHoldUntilReleased);
  CountingClock clock;
  uint32_t slept = 0;
  clock.onSleep = [&](uint32_t total) {
    if (slept == 0) Release();
    SleepMilliseconds(total - slept);
    slept = total;
  };
  ScopedExportGateClock scoped(clock);
  EXPECT_EQ(Update("ed", "2", "p2"), 0);
  EXPECT_GE(clock.waits, 1);
  EXPECT_LT(clock.total, 4000u);
  EXPECT_EQ(JoinHolder(), 0);
  const QueryAnswer answer = Query("ed");
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.version, "2");
  EXPECT_EQ(answer.path, "p2");
}

TEST_F(ContentionTest, ChangingCallGivesUpWhileTheFileIsHeldWithoutSharing) {
  StartHolder("none", kHoldUntilReleased);
  CountingClock clock;
  ScopedExportGateClock scoped(clock);
  EXPECT_EQ(Update("ed", "2", "p2"), -1);
  EXPECT_EQ(clock.total, 4000u);
  Release();
  EXPECT_EQ(JoinHolder(), 0);
  EXPECT_EQ(FileBytes(), before_);
}

// Held longer than a call may wait: a reading call that had to wait would answer -1.
TEST_F(ContentionTest, ReadingCallPassesAFileHeldWithSharing) {
  StartHolder("shared", kHoldUntilReleased);
  CountingClock clock;
  ScopedExportGateClock scoped(clock);
  const QueryAnswer answer = Query("ed");
  EXPECT_EQ(clock.waits, 0);
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.version, "1");
  EXPECT_EQ(PIDList().text, "ed;");
  Release();
  EXPECT_EQ(JoinHolder(), 0);
}

}  // namespace
}  // namespace apprepo::exports_test

// Calls that meet a repository held by someone else: they wait in short growing steps, all waits
// of one call within 4,000 ms, and then give up with -1 without touching the file. The holder is
// this process itself: file sharing conflicts between two opens of one process as well.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "exports/RepositoryCall.h"
#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

class SharingTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    ASSERT_EQ(Install("ed", "1", "p"), 0);
    before_ = FileBytes();
  }
  void TearDown() override {
    holder_.Close();
    RepositoryTest::TearDown();
  }

  // Holds the repository as a changing call does (no sharing) or as a reading call does.
  void Hold(FileShare share) {
    holder_.Close();
    holder_ = OpenExistingFile(path_, true, share);
    ASSERT_TRUE(holder_.IsOpen());
  }

  FileHandle holder_;
  std::string before_;
};

// Every call gives up after the whole budget's waits, whether it reads or changes, when the file is held
// without sharing for longer than the budget.
TEST_F(SharingTest, HeldWithoutSharingEveryCallGivesUpAfterTheWholeBudget) {
  Hold(FileShare::None);
  struct Case {
    const char* what;
    std::function<int32_t()> call;
  };
  const Case cases[] = {
      {"query", [] { return Query("ed").result; }},
      {"list", [] { return PIDList().result; }},
      {"install", [] { return Install("ed", "2", "p2"); }},
      {"set ext", [] { return SetExt("ed", "Color", "red"); }},
  };
  for (const Case& c : cases) {
    CountingClock clock;
    ScopedExportGateClock scoped(clock);
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(clock.waits, kWaitsInWholeBudget) << c.what;
    EXPECT_EQ(clock.total, 4000u) << c.what;
  }
  holder_.Close();
  EXPECT_EQ(FileBytes(), before_);
}

// A reader's sharing lets the gate pass at once; a changing call then cannot open the file without
// sharing and keeps waiting, within the same budget.
TEST_F(SharingTest, HeldByAReaderChangingCallsWaitThenGiveUp) {
  Hold(FileShare::ReadWrite);
  CountingClock clock;
  ScopedExportGateClock scoped(clock);
  EXPECT_EQ(Query("ed").result, 0);
  EXPECT_EQ(clock.waits, 0);
  EXPECT_EQ(Update("ed", "2", "p2"), -1);
  EXPECT_EQ(clock.total, 4000u);
  holder_.Close();
  EXPECT_EQ(FileBytes(), before_);
}

TEST_F(SharingTest, CallGoesOnOnceTheHolderLetsGo) {
  struct Case {
    const char* what;
    FileShare share;
  };
  for (const Case& c : {Case{"held without sharing", FileShare::None}, Case{"held by a reader", FileShare::ReadWrite}}) {
    Hold(c.share);
    CountingClock clock;
    clock.onSleep = [this](uint32_t total) {
      if (total >= 1500) holder_.Close();
    };
    ScopedExportGateClock scoped(clock);
    EXPECT_EQ(Update("ed", c.what, "p2"), 0) << c.what;
    // 1 .. 32 ms and 29 steps of 50 ms: through at the first try after 1,513 ms.
    EXPECT_EQ(clock.waits, 35) << c.what;
    EXPECT_EQ(Query("ed").version, c.what);
  }
}

// Waiting for a writer and then for a reader that follows it spends one budget.
TEST_F(SharingTest, GateAndTableShareOneBudget) {
  Hold(FileShare::None);
  bool heldByReader = false;
  CountingClock clock;
  clock.onSleep = [&](uint32_t total) {
    if (total >= 1000 && holder_.IsOpen() && !heldByReader) {
      Hold(FileShare::ReadWrite);  // a reader follows the writer
      heldByReader = true;
    }
  };
  ScopedExportGateClock scoped(clock);
  EXPECT_EQ(Remove("ed"), -1);
  EXPECT_EQ(clock.waits, kWaitsInWholeBudget);
  EXPECT_EQ(clock.total, 4000u);
  holder_.Close();
  EXPECT_EQ(FileBytes(), before_);
}

// Two calls of one program wait behind a holder. Once it lets go each gets the file in turn: the
// second as soon as the first is done with it, not at the end of its own budget. Their threads
// live on after the calls, as a program's threads do. On the real clock.
TEST_F(SharingTest, TwoWaitingCallsBothGoOnSoonAfterTheHolderLetsGo) {
  Hold(FileShare::None);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::atomic<bool> finish{false};
  std::atomic<int32_t> results[2] = {-99, -99};
  std::atomic<int64_t> doneAt[2] = {0, 0};
  std::thread waiters[2];
  for (int i = 0; i < 2; ++i) {
    waiters[i] = std::thread([&, i] {
      results[i] = Update("ed", "v" + std::to_string(i), "p");
      doneAt[i] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      while (!finish) SleepMilliseconds(5);
    });
  }
  SleepMilliseconds(300);
  holder_.Close();
  while ((results[0] == -99 || results[1] == -99) && Clock::now() - start < std::chrono::seconds(20)) {
    SleepMilliseconds(5);
  }
  finish = true;
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  // A second waiter kept out until its budget ran out would come some 3,500 ms after the first.
  EXPECT_LT(std::max(doneAt[0], doneAt[1]) - std::min(doneAt[0], doneAt[1]), 2000)
      << "the calls ended at " << doneAt[0] << " and " << doneAt[1] << " ms";
}

// On the real clock: the system's waits add up to the whole budget.
TEST_F(SharingTest, RealClockGivesUpAfterFourSeconds) {
  Hold(FileShare::None);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Install("ed", "2", "p2"), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 3900);  // a system timer may end a wait a little early
  holder_.Close();
  EXPECT_EQ(FileBytes(), before_);
}

}  // namespace
}  // namespace apprepo::exports_test

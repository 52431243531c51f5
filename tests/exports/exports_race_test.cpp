// Several programs at once, each interleaving made to happen every time: one call is held at a
// moment of its file operations while another runs, then let go. Threads of one process stand
// for the programs: file sharing conflicts between two opens of one process as well.
#include <chrono>
#include <thread>

#include "bigtable/Journal.h"
#include "exports/RepositoryCall.h"
#include "exports/exports_fixture.h"
#include "support/HoldAt.h"

namespace apprepo::exports_test {
namespace {

using apprepo::testing::CallThread;
using apprepo::testing::HoldAt;
using faults::FileOp;
using faults::PausePoint;

class RaceTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    if (!faults::Available()) GTEST_SKIP() << "built without the file fault seam";
  }

  bool IsOpenOf(const faults::Operation* op, const std::string& path) const {
    return op != nullptr && op->op == FileOp::Open && op->path == path;
  }
  void ExpectRegistered(std::string_view pid) { EXPECT_EQ(Query(pid).result, 0) << pid; }
};

// posix: a rewrite renames its new file over the name between another call's open and its lock.
// That call must change the new file, not the old one nobody will see again.
TEST_F(RaceTest, ARewriteBetweenAnOpenAndItsLockLosesNothing) {
  ASSERT_EQ(Install("a", "1", "pa"), 0);
  HoldAt hold;
  const int beforeLock = hold.Add([&](auto*, const PausePoint* point, const std::string& path) {
    return point != nullptr && *point == PausePoint::BeforeLock && path == path_;
  });
  CallThread install([] { return Install("b", "1", "pb"); });
  if (!hold.WaitHeld(beforeLock, [&] { return install.Done(); })) {
    EXPECT_EQ(install.Join(), 0);
    GTEST_SKIP() << "an open takes its sharing in one step here";
  }
  EXPECT_EQ(SetExt("a", "NewField", "x"), 0);
  hold.Release(beforeLock);
  EXPECT_EQ(install.Join(), 0);
  ExpectRegistered("a");
  ExpectRegistered("b");
  EXPECT_EQ(GetExt("a", "NewField").text, "x");
  EXPECT_EQ(ProbeJournal(path_), JournalState::None);
}

// posix: the register is removed between another call's open and its lock. The call holds a
// file no name leads to any more: it must open the register again, not store its change there.
TEST_F(RaceTest, ARegisterRemovedBetweenAnOpenAndItsLockIsNotTheOneChanged) {
  ASSERT_EQ(Install("a", "1", "pa"), 0);
  HoldAt hold;
  const int beforeLock = hold.Add([&](auto*, const PausePoint* point, const std::string& path) {
    return point != nullptr && *point == PausePoint::BeforeLock && path == path_;
  });
  CallThread install([] { return Install("b", "1", "pb"); });
  if (!hold.WaitHeld(beforeLock, [&] { return install.Done(); })) {
    EXPECT_EQ(install.Join(), 0);
    GTEST_SKIP() << "an open takes its sharing in one step here";
  }
  RemoveRepository();
  hold.Release(beforeLock);
  EXPECT_EQ(install.Join(), 0);
  ExpectRegistered("b");
  EXPECT_EQ(Query("a").result, 1);
}

// The first use of a missing or empty register: a call that creates it while another call has
// just stored its change must not empty the file.
TEST_F(RaceTest, CreatingTheRegisterNeverEmptiesAnotherCallsChange) {
  struct Case {
    const char* what;
    bool emptyFile;
  };
  for (const Case c : {Case{"missing", false}, Case{"empty", true}}) {
    SCOPED_TRACE(c.what);
    RemoveRepository();
    if (c.emptyFile) WriteFileBytes("");
    HoldAt hold;
    const int beforeCreate = hold.Add([&](const faults::Operation* op, const PausePoint* point, const std::string& path) {
      return path == path_ && ((op != nullptr && op->op == FileOp::Create) ||
                               (point != nullptr && *point == PausePoint::BeforeCreate));
    });
    CallThread install([] { return Install("b", "1", "pb"); });
    const bool held = hold.WaitHeld(beforeCreate, [&] { return install.Done(); });
    EXPECT_EQ(Install("a", "1", "pa"), 0);
    if (held) hold.Release(beforeCreate);
    EXPECT_EQ(install.Join(), 0);
    ExpectRegistered("a");
    ExpectRegistered("b");
  }
}

// Windows: the replacement's two renames leave a moment with no table under the name. A call
// that looks then must wait for the new file, not make an empty register over it.
TEST_F(RaceTest, ACallInTheMomentWithoutATableMakesNoNewOne) {
  ASSERT_EQ(Install("a", "1", "pa"), 0);
  HoldAt hold;
  const int betweenRenames = hold.Add([&](auto*, const PausePoint* point, const std::string& path) {
    return point != nullptr && *point == PausePoint::BetweenRenames && path == path_;
  });
  const std::string newPath = path_ + ".~new";
  const int probingNewFile =
      hold.Add([&](const faults::Operation* op, auto*, const std::string&) { return IsOpenOf(op, newPath); });
  CallThread rewrite([] { return SetExt("a", "NewField", "x"); });
  if (!hold.WaitHeld(betweenRenames, [&] { return rewrite.Done(); })) {
    EXPECT_EQ(rewrite.Join(), 0);
    GTEST_SKIP() << "a file is replaced in one step here";
  }
  // The install finds no table, and is held just before it looks for the rewrite's new file,
  // which the rewrite then puts in place and lets go of.
  CallThread install([] { return Install("b", "1", "pb"); });
  ASSERT_TRUE(hold.WaitHeld(probingNewFile, [&] { return install.Done(); }));
  hold.Release(betweenRenames);
  EXPECT_EQ(rewrite.Join(), 0);
  hold.Release(probingNewFile);
  EXPECT_EQ(install.Join(), 0);
  ExpectRegistered("a");
  ExpectRegistered("b");
  EXPECT_EQ(GetExt("a", "NewField").text, "x");
}

// A new extension field rewrites the file; another program that opens the register right after
// the replacement must not make the call answer -1 with its field defined. (A clock that does not
// wait: the call must not need to.)
TEST_F(RaceTest, ADefiningCallKeepsTheFileItJustPutInPlace) {
  ASSERT_EQ(Install("a", "1", "pa"), 0);
  CountingClock clock;
  ScopedExportGateClock scoped(clock);
  HoldAt hold;
  bool replaced = false;
  const int reopen = hold.Add([&](const faults::Operation* op, auto*, const std::string&) {
    if (op != nullptr && op->op == FileOp::Rename && op->target != nullptr && *op->target == path_) replaced = true;
    return replaced && IsOpenOf(op, path_);
  });
  CallThread rewrite([] { return SetExt("a", "NewField", "x"); });
  if (hold.WaitHeld(reopen, [&] { return rewrite.Done(); })) {
    FileHandle other = OpenExistingFile(path_, true, FileShare::None);
    hold.Release(reopen);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(rewrite.Join(), 0);
  EXPECT_EQ(GetExt("a", "NewField").text, "x");
}

// A held register is waited for in the system's queue: the waiting call's open itself waits, and
// gets the file as soon as the holder lets go, rather than trying again in steps.
TEST_F(RaceTest, AWaitingCallQueuesInOneOpen) {
  ASSERT_EQ(Install("a", "1", "pa"), 0);
  FileHandle holder = OpenExistingFile(path_, true, FileShare::None);
  ASSERT_TRUE(holder.IsOpen());
  std::mutex lock;
  int opens = 0;
  HoldAt hold;
  hold.Add([&](const faults::Operation* op, auto*, const std::string&) {
    if (IsOpenOf(op, path_)) {
      const std::lock_guard<std::mutex> held(lock);
      ++opens;
    }
    return false;
  });
  CallThread install([] { return Install("b", "1", "pb"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder.Close();
  EXPECT_EQ(install.Join(), 0);
  EXPECT_EQ(opens, 1);
  ExpectRegistered("b");
}

}  // namespace
}  // namespace apprepo::exports_test

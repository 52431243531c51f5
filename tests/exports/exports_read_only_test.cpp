// A register the caller may read but not write, as every user but the one who keeps the machine's
// register: reads work, every change answers -1 and leaves the file as it was, and a flush that
// only a writer can undo keeps everything unread until one has. The file system's refusal is
// played through the file fault seam, so this runs as any user on every target.
#include <functional>
#include <string>

#include "bigtable/Journal.h"
#include "bigtable/BigTable.h"
#include "exports/RepositoryCall.h"
#include "exports/exports_fixture.h"
#include "platform/FileFaults.h"

namespace apprepo::exports_test {
namespace {

// Refuses every open for writing and every create, as the system does to a user without the
// right to write the register's folder and files.
class WritingRefused final : public faults::Observer {
 public:
  WritingRefused() : previous_(faults::SetObserver(this)) {}
  ~WritingRefused() override { faults::SetObserver(previous_); }
  WritingRefused(const WritingRefused&) = delete;
  WritingRefused& operator=(const WritingRefused&) = delete;

  faults::Verdict Before(const faults::Operation& operation) override {
    const bool writes = (operation.op == faults::FileOp::Open && operation.forWriting) ||
                        operation.op == faults::FileOp::Create;
    return writes ? faults::Verdict{faults::Verdict::AccessDenied} : faults::Verdict{};
  }

 private:
  faults::Observer* previous_;
};

// From the first operation the trigger picks on, every file operation fails: a process that
// stopped there, whose handles are then let go.
class DeadFrom final : public faults::Observer {
 public:
  explicit DeadFrom(std::function<bool(const faults::Operation&)> trigger)
      : trigger_(std::move(trigger)), previous_(faults::SetObserver(this)) {}
  ~DeadFrom() override { faults::SetObserver(previous_); }
  DeadFrom(const DeadFrom&) = delete;
  DeadFrom& operator=(const DeadFrom&) = delete;

  faults::Verdict Before(const faults::Operation& operation) override {
    if (!dead_ && trigger_(operation)) dead_ = true;
    return dead_ ? faults::Verdict{faults::Verdict::IOError} : faults::Verdict{};
  }
  bool Dead() const { return dead_; }

 private:
  std::function<bool(const faults::Operation&)> trigger_;
  faults::Observer* previous_;
  bool dead_ = false;
};

class ReadOnlyRegisterTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    if (!faults::Available()) GTEST_SKIP() << "built without the file fault seam";
  }
  void TearDown() override {
    DeleteFileAt(path_ + kJournalSuffix);
    RepositoryTest::TearDown();
  }

  // Every kind of change a reader may try: each answers -1 and the register keeps its bytes.
  void ChangesNothing() {
    const std::string before = FileBytes();
    const std::function<int32_t()> changes[] = {
        [] { return Install("other", "1.0", "C:\\Other"); },
        [] { return Install("ed", "2.0", "C:\\Ed"); },
        [] { return Update("ed", "2.0", "C:\\Moved"); },
        [] { return Remove("ed"); },
        [] { return SetExt("ed", "Channel", "beta"); },
        [] { return SetExt("ed", "NewField", "x"); },
        [] { return ClearExt("ed", "Channel"); },
    };
    WritingRefused readOnly;
    for (size_t i = 0; i < std::size(changes); ++i) EXPECT_EQ(changes[i](), -1) << "change " << i;
    EXPECT_EQ(FileBytes(), before) << "a reader's change reached the register";
  }

  CountingClock clock_;
  ScopedExportGateClock gateClock_{clock_};
};

TEST_F(ReadOnlyRegisterTest, NoRegisterFileCannotBeReadNorMade) {
  {
    WritingRefused readOnly;
    EXPECT_EQ(PIDList().result, -1);
  }
  EXPECT_FALSE(FileExists(path_));
}

// A file too short to hold a table holds no applications yet, for a reader as for a writer.
TEST_F(ReadOnlyRegisterTest, AnEmptyOrShortRegisterFileReadsEmptyAndRefusesChanges) {
  const std::string shortOnes[] = {"", "partial", std::string(static_cast<size_t>(kMinTableFileSize) - 1, '\x5A')};
  for (const std::string& bytes : shortOnes) {
    SCOPED_TRACE(bytes.size());
    WriteFileBytes(bytes);
    {
      WritingRefused readOnly;
      const TextAnswer list = PIDList();
      EXPECT_EQ(list.result, 0);
      EXPECT_EQ(list.text, "");
      EXPECT_EQ(Query("ed").result, 1);
    }
    ChangesNothing();
  }
}

TEST_F(ReadOnlyRegisterTest, ARegisterReadsAsItIsAndRefusesChanges) {
  ASSERT_EQ(Install("ed", "1.0", "C:\\Apps\\Ed", "Name=Editor"), 0);
  ASSERT_EQ(SetExt("ed", "Channel", "stable"), 0);
  {
    WritingRefused readOnly;
    EXPECT_EQ(PIDList().text, "ed;");
    const QueryAnswer ed = Query("ed", "Name=");
    EXPECT_EQ(ed.result, 0);
    EXPECT_EQ(ed.path, "C:\\Apps\\Ed");
    EXPECT_EQ(GetExt("ed", "Channel").text, "stable");
    EXPECT_EQ(Query("other").result, 1);
  }
  ChangesNothing();
}

// A reader who may not write still reads after a crash: the finished change as it is, a change
// cut short as its rollback will leave it, read in memory; the files stay as they are until a
// writer comes.
TEST_F(ReadOnlyRegisterTest, AnInterruptedFlushReadsAsTheStateItsRecoveryWillLeave) {
  ASSERT_EQ(Install("ed", "1.0", "C:\\Apps\\Ed", "Name=Editor"), 0);
  {
    // A change stops at its commit point: the table holds the new end, its journal is complete.
    int journalWrites = 0;
    DeadFrom stopped([&](const faults::Operation& operation) {
      return operation.op == faults::FileOp::Write && operation.path == path_ + kJournalSuffix && ++journalWrites == 2;
    });
    Install("other", "1.0", "C:\\Other");
    ASSERT_TRUE(stopped.Dead());
  }
  ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  const std::string finished = FileBytes();
  {
    WritingRefused readOnly;
    const TextAnswer list = PIDList();
    EXPECT_EQ(list.result, 0);
    EXPECT_EQ(list.text, "other;ed;") << "a finished change reads as it is";
  }
  EXPECT_EQ(FileBytes(), finished);
  // Without its last byte the new end is a change cut short.
  const std::string cut = finished.substr(0, finished.size() - 1);
  WriteFileBytes(cut);
  {
    WritingRefused readOnly;
    const TextAnswer list = PIDList();
    EXPECT_EQ(list.result, 0);
    EXPECT_EQ(list.text, "ed;") << "the state the rollback will leave";
    EXPECT_EQ(Query("other").result, 1);
    EXPECT_EQ(Query("ed").version, "1.0");
  }
  EXPECT_EQ(FileBytes(), cut);
  EXPECT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  // A writer's open recovers; then the reader reads what it left.
  const std::string writerList = PIDList().text;
  EXPECT_EQ(writerList, "ed;");
  EXPECT_EQ(ProbeJournal(path_), JournalState::None);
  WritingRefused readOnly;
  const TextAnswer list = PIDList();
  EXPECT_EQ(list.result, 0);
  EXPECT_EQ(list.text, writerList);
}

}  // namespace
}  // namespace apprepo::exports_test

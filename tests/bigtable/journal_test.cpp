// The rollback journal: a flush stopped anywhere leaves a file that the next open brings back to
// the old or the new state, whatever the journal holds.
#include <algorithm>
#include <functional>

#include "TableTestUtil.h"
#include "bigtable/CrashAt.h"
#include "bigtable/Journal.h"
#include "bigtable/TableFile.h"

#include <zlib.h>
#include <filesystem>
#include <fstream>

namespace apprepo::testing {
namespace {

class JournalTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    if (!faults::Available()) GTEST_SKIP() << "built without the file fault seam";
    path_ = PathOf("t.bt");
    journal_ = JournalPathOf(path_);
    auto table = OpenTable(path_);
    for (int i = 1; i <= 40; ++i) table->AddData(Numbered("record ", i));
    table->FlushToFile(true, false);
    table.reset();
    old_ = ReadBytes(path_);
  }

  // The change every case interrupts: replaces, deletes and adds, so the new end of the file
  // differs from the old one everywhere.
  static void Change(TBigTable& table) {
    table.ReplaceData(3, "three, replaced");
    table.Delete(7);
    for (int i = 0; i < 5; ++i) table.AddData(Numbered("added ", i));
  }

  // The file after the change when nothing stops it.
  Bytes NewState() {
    const std::string other = PathOf("reference.bt");
    WriteBytes(other, old_);
    auto table = OpenTable(other);
    Change(*table);
    table->FlushToFile(true, false);
    table.reset();
    return ReadBytes(other);
  }

  // Runs the change under the crash and gives up the table as a dead process would.
  void ChangeAndCrash(CrashAt::Trigger trigger, size_t tornBytes = 0) {
    CrashAt crash(std::move(trigger), tornBytes);
    auto table = OpenTable(path_);
    ASSERT_TRUE(table->IsOpen());
    Change(*table);
    EXPECT_ANY_THROW(table->FlushToFile(true, false));
    EXPECT_TRUE(crash.Crashed());
    table.reset();
  }

  // The writes and pushes of the table and its journal while body runs ("write table", "push
  // journal", ...), a run of writes to one file counted once.
  std::vector<std::string> OrderOfWritesAndPushes(const std::function<void()>& body) {
    std::vector<std::string> order;
    SetFailingFileOps([&](faults::FileOp op, const std::string& file) {
      if ((op == faults::FileOp::Write || op == faults::FileOp::Push) && (file == path_ || file == journal_)) {
        const std::string seen = std::string(faults::FileOpName(op)) + (file == path_ ? " table" : " journal");
        if (order.empty() || order.back() != seen || op != faults::FileOp::Write) order.push_back(seen);
      }
      return false;
    });
    body();
    SetFailingFileOps(nullptr);
    return order;
  }

  // The index length a table file's trailer names.
  static size_t IndexLengthOf(const Bytes& file) {
    const size_t at = file.size() - 8;
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | size_t{file[at + 3]} << 24;
  }
  static Bytes LittleEndian64(uint64_t value) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
  }

  std::string path_, journal_;
  Bytes old_;
};

TEST_F(JournalTest, AFlushStoppedAnywhereOpensAsTheOldOrTheNewFile) {
  const Bytes newState = NewState();
  ASSERT_NE(newState, old_);
  struct Case {
    const char* what;
    CrashAt::Trigger trigger;
    size_t tornBytes;
    enum { Old, New, Either } expect;
  };
  const std::string& path = path_;
  const std::string& journal = journal_;
  const Case cases[] = {
      {"journal written in part", [&](auto& o) { return Is(o, faults::FileOp::Write, journal); }, 30, Case::Old},
      {"journal not pushed", [&](auto& o) { return Is(o, faults::FileOp::Push, journal); }, 0, Case::Old},
      {"table written in part", [&](auto& o) { return Is(o, faults::FileOp::Write, path); }, 100, Case::Old},
      // The new end is longer than the old one: it may already be whole.
      {"table not cut behind its new end", [&](auto& o) { return Is(o, faults::FileOp::Truncate, path); }, 0,
       Case::Either},
      {"table not pushed", [&](auto& o) { return Is(o, faults::FileOp::Push, path); }, 0, Case::New},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path_, old_);
    std::filesystem::remove(journal_);
    ChangeAndCrash(c.trigger, c.tornBytes);
    auto table = OpenTable(path_);
    ASSERT_TRUE(table->IsOpen());
    table.reset();
    const Bytes after = ReadBytes(path_);
    if (c.expect == Case::Either) {
      EXPECT_TRUE(after == old_ || after == newState);
    } else {
      EXPECT_EQ(after, c.expect == Case::New ? newState : old_);
    }
    EXPECT_EQ(ProbeJournal(path_), JournalState::None);
  }
}

TEST_F(JournalTest, ACrashDuringRecoveryIsRecoveredByTheNextOpen) {
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); }, 100);
  ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  // The first recovery dies half-way through putting the old bytes back.
  {
    CrashAt crash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); }, 7);
    EXPECT_ANY_THROW(OpenTable(path_));
  }
  EXPECT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  auto table = OpenTable(path_);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(Read(*table, 3), "record 3");
  table.reset();
  EXPECT_EQ(ReadBytes(path_), old_);
}

TEST_F(JournalTest, AJournalThatDoesNotHoldTogetherLeavesTheTableAsItIs) {
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); });
  const Bytes complete = ReadBytes(journal_);
  ASSERT_GT(complete.size(), kJournalHeaderSize);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  };
  const Case cases[] = {
      {"a saved byte changed", [](Bytes& j) { j.back() ^= 1; }},
      {"a header byte changed", [](Bytes& j) { j[20] ^= 1; }},
      {"saved bytes cut short", [](Bytes& j) { j.resize(j.size() - 1); }},
      {"header cut short", [](Bytes& j) { j.resize(kJournalHeaderSize - 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes journal = complete;
    c.damage(journal);
    WriteBytes(journal_, journal);
    WriteBytes(path_, old_);
    auto table = OpenTable(path_);
    ASSERT_TRUE(table->IsOpen());
    EXPECT_EQ(table->RecordCount(), 40);
    table.reset();
    EXPECT_EQ(ReadBytes(path_), old_);
    EXPECT_EQ(ProbeJournal(path_), JournalState::None);
  }
}

TEST_F(JournalTest, AShortOrTrailerlessFileBesideAJournalIsRecoveredNotReplaced) {
  // The first flush of a new table, cut short: the old state is the empty table.
  std::filesystem::remove(path_);
  {
    CrashAt crash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); }, 5);
    auto table = OpenTable(path_);
    table->AddData("first");
    EXPECT_ANY_THROW(table->FlushToFile(true, false));
  }
  ASSERT_EQ(ReadBytes(path_).size(), 5u);
  ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  {
    auto table = OpenTable(path_);
    ASSERT_TRUE(table->IsOpen());
    EXPECT_EQ(table->RecordCount(), 0);
  }
  EXPECT_EQ(ReadBytes(path_).size(), 0u);
  EXPECT_EQ(ProbeJournal(path_), JournalState::None);

  // A file too short to be a table reads as empty: its first flush cut short puts it back.
  const Bytes shortFile = Hex("01 02 03 04 05 06 07 08 09 0A");
  WriteBytes(path_, shortFile);
  {
    CrashAt crash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); }, 12);
    auto table = OpenTable(path_);
    table->AddData("first");
    EXPECT_ANY_THROW(table->FlushToFile(true, false));
  }
  ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  EXPECT_EQ(OpenTable(path_)->RecordCount(), 0);
  EXPECT_EQ(ReadBytes(path_), shortFile);

  // A file that lost its trailer: its records come back.
  WriteBytes(path_, old_);
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); });
  WriteBytes(path_, Prefix(old_, old_.size() - 3));
  auto table = OpenTable(path_);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 40);
  table.reset();
  EXPECT_EQ(ReadBytes(path_), old_);
}

// A journal can only put back the end of the file it was made for: without that file it belongs
// to none, and must not keep the register from being used.
TEST_F(JournalTest, AJournalWithoutItsTableIsRetiredAndANewTableIsMade) {
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); });
  std::filesystem::remove(path_);
  auto table = OpenTable(path_);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(ProbeJournal(path_), JournalState::None);
  table->AddData("new");
  table->FlushToFile(true, false);
  table.reset();
  EXPECT_EQ(OpenTable(path_)->RecordCount(), 1);
}

TEST_F(JournalTest, ASharedOpenRecoversWhenItCanHaveTheFileAlone) {
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); });
  {
    // Another reader holds the file: recovery cannot run, and the open says why.
    FileHandle other = OpenExistingFile(path_, false, FileShare::ReadWrite);
    ASSERT_TRUE(other.IsOpen());
    auto table = OpenTable(path_, 0x40);
    EXPECT_FALSE(table->IsOpen());
    EXPECT_EQ(table->LastOpenFailure(), OpenFailure::SharingViolation);
    EXPECT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  }
  auto table = OpenTable(path_, 0x40);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 40);
  EXPECT_EQ(ProbeJournal(path_), JournalState::None);
}

TEST_F(JournalTest, AFlushThatFailedWritesNothingMoreOnItsWayOut) {
  // The push fails once: the journal rolls the file back at once, and neither Close nor the
  // destructor tries the change again.
  int pushes = 0;
  SetFailingFileOps([&](faults::FileOp op, const std::string& file) {
    return op == faults::FileOp::Push && file == path_ && ++pushes == 1;
  });
  auto table = OpenTable(path_);
  Change(*table);
  EXPECT_THROW(table->FlushToFile(true, false), EOSError);
  SetFailingFileOps(nullptr);
  EXPECT_TRUE(table->IsDirty());
  table.reset();
  EXPECT_EQ(ReadBytes(path_), old_);
  EXPECT_EQ(ProbeJournal(path_), JournalState::None);
}

TEST_F(JournalTest, EveryFlushPushesTheJournalBeforeTheTableIsTouched) {
  const std::vector<std::string> order = OrderOfWritesAndPushes([&] {
    auto table = OpenTable(path_);
    Change(*table);
    table->FlushToFile(true, false);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"write journal", "push journal", "write table", "push table",
                                             "write journal"}));
}

// A new end too long to gather in memory goes into the journal as it is encoded: recovery judges
// it by its bytes like a short one, so a whole one is kept and the invalidation needs no push.
TEST_F(JournalTest, ALongNewEndIsJudgedByItsBytesLikeAShortOne) {
  const std::string bulk(kJournalCheckedNewBytes + 10, 'b');
  const auto addBulk = [&](CrashAt::Trigger trigger, size_t tornBytes) {
    WriteBytes(path_, old_);
    CrashAt crash(std::move(trigger), tornBytes);
    auto table = OpenTable(path_);
    table->AddData(bulk);
    EXPECT_ANY_THROW(table->FlushToFile(true, false));
  };
  // Stopped half-way through writing the table: rolled back.
  addBulk([&](auto& o) { return Is(o, faults::FileOp::Write, path_); }, 4096 + 17);
  ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  EXPECT_EQ(OpenTable(path_)->RecordCount(), 40);
  EXPECT_EQ(ReadBytes(path_), old_);
  // Stopped at the table's push: the new end is whole in the file, and kept.
  addBulk([&](auto& o) { return Is(o, faults::FileOp::Push, path_); }, 0);
  ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  EXPECT_EQ(OpenTable(path_)->RecordCount(), 41);
  EXPECT_EQ(ProbeJournal(path_), JournalState::None);

  WriteBytes(path_, old_);
  const std::vector<std::string> order = OrderOfWritesAndPushes([&] {
    auto table = OpenTable(path_);
    table->AddData(bulk);
    table->FlushToFile(true, false);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"write journal", "push journal", "write table", "push table",
                                             "write journal"}));
  EXPECT_EQ(OpenTable(path_)->RecordCount(), 41);
}

// Recovery's own decisions, each on a state a real flush leaves when it stops or fails at one
// operation.
TEST_F(JournalTest, ANewEndAtItsLengthWhoseBytesNeverReachedTheDiskIsRolledBack) {
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Push, path_); });
  ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  // The file's length reached the disk, the new end's bytes did not: zeros from where the flush
  // wrote (the end of the old data area) on.
  Bytes table = ReadBytes(path_);
  ASSERT_EQ(table, NewState());
  const size_t start = old_.size() - IndexLengthOf(old_);
  std::fill(table.begin() + static_cast<std::ptrdiff_t>(start), table.end(), uint8_t{0});
  WriteBytes(path_, table);
  auto opened = OpenTable(path_);
  ASSERT_TRUE(opened->IsOpen()) << "refused instead of rolled back";
  EXPECT_EQ(opened->RecordCount(), 40);
  opened.reset();
  EXPECT_EQ(ReadBytes(path_), old_);
}

TEST_F(JournalTest, AShorterNewEndStoppedBeforeItsCutIsRolledBack) {
  // Deleting replaced records drops their copies from the index: the new end is shorter.
  {
    auto table = OpenTable(path_);
    for (int i = 1; i <= 40; i += 2) table->ReplaceData(i, Numbered("replaced ", i));
    table->FlushToFile(true, false);
  }
  const Bytes old = ReadBytes(path_);
  const auto change = [](TBigTable& table) {
    for (int i = 1; i <= 40; i += 2) table.Delete(i);
  };
  {
    auto table = OpenTable(path_);
    change(*table);
    table->FlushToFile(true, false);
  }
  const Bytes shorter = ReadBytes(path_);
  ASSERT_LT(shorter.size(), old.size());
  WriteBytes(path_, old);
  {
    CrashAt crash([&](auto& o) { return Is(o, faults::FileOp::Truncate, path_); });
    auto table = OpenTable(path_);
    change(*table);
    EXPECT_ANY_THROW(table->FlushToFile(true, false));
  }
  // The new end is whole, the old one's tail still behind it.
  ASSERT_EQ(Prefix(ReadBytes(path_), shorter.size()), shorter);
  ASSERT_GT(ReadBytes(path_).size(), shorter.size());
  auto table = OpenTable(path_);
  ASSERT_TRUE(table->IsOpen()) << "refused instead of rolled back";
  EXPECT_EQ(table->RecordCount(), 40);
  table.reset();
  EXPECT_EQ(ReadBytes(path_), old);
}

TEST_F(JournalTest, AChangeWhoseRollbackFailedStaysOutOfTheFileThroughTheNextFailingFlush) {
  // The first flush fails at its cut and its rollback fails too: its new end stays in the file
  // until someone rolls it back. The second flush of the same table then fails at its journal's
  // push. Neither change may be left in the file.
  int phase = 1, tableWrites = 0;
  SetFailingFileOps([&](faults::FileOp op, const std::string& file) {
    if (phase == 1) {
      if (file == path_ && op == faults::FileOp::Write) ++tableWrites;
      return file == path_ && (op == faults::FileOp::Truncate || (op == faults::FileOp::Write && tableWrites == 2));
    }
    return file == journal_ && op == faults::FileOp::Push;
  });
  auto table = OpenTable(path_);
  Change(*table);
  EXPECT_THROW(table->FlushToFile(true, false), EOSError);
  ASSERT_EQ(tableWrites, 2) << "the rollback did not write";
  ASSERT_NE(ReadBytes(path_), old_) << "nothing of the first flush stayed in the file";
  phase = 2;
  EXPECT_THROW(table->FlushToFile(true, false), EOSError);
  SetFailingFileOps(nullptr);
  table.reset();
  table = OpenTable(path_);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 40);
  EXPECT_EQ(Read(*table, 3), "record 3");
  table.reset();
  EXPECT_EQ(ReadBytes(path_), old_);
}

TEST_F(JournalTest, AFinishedChangeIsKeptWhenItsJournalsLengthIsDamaged) {
  // The change stops just before its journal is invalidated: the table is whole at its new end.
  int journalWrites = 0;
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, journal_) && ++journalWrites == 2; });
  const Bytes newState = NewState();
  ASSERT_EQ(ReadBytes(path_), newState);
  ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  // One bit of the new length the header holds (found by its value, wherever the header keeps it).
  Bytes journal = ReadBytes(journal_);
  const Bytes length = LittleEndian64(newState.size());
  const auto found = std::search(journal.begin(), journal.begin() + std::min<std::ptrdiff_t>(journal.size(), 128),
                                 length.begin(), length.end());
  ASSERT_NE(found, journal.begin() + std::min<std::ptrdiff_t>(journal.size(), 128)) << "no new length in the header";
  *found ^= 1;
  WriteBytes(journal_, journal);
  auto table = OpenTable(path_);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 44);
  table.reset();
  EXPECT_EQ(ReadBytes(path_), newState) << "a finished change was rolled back";
}

}  // namespace
}  // namespace apprepo::testing

namespace apprepo::testing {
namespace {

// A journal is applied only to the state it was made for.
class JournalIdentityTest : public JournalTest {
 protected:
  // The change finished on the disk, and only its journal's invalidation was lost.
  void FinishAndLoseTheInvalidation() {
    ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, journal_) && o.bytes == kJournalHeaderSize; });
    ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  }

  // The table opens with count records, its bytes as they were, and the journal retired.
  void ExpectOpensUntouched(const Bytes& bytes, int32_t count) {
    auto table = OpenTable(path_);
    ASSERT_TRUE(table->IsOpen());
    EXPECT_EQ(table->RecordCount(), count);
    table.reset();
    EXPECT_EQ(ReadBytes(path_), bytes);
    EXPECT_EQ(ProbeJournal(path_), JournalState::None);
  }

  // A table of the same history as the register, with count records more than old_.
  Bytes LaterCopy(int count) {
    const std::string other = PathOf("copy.bt");
    WriteBytes(other, old_);
    auto table = OpenTable(other);
    for (int i = 0; i < count; ++i) table->AddData(Numbered("later ", i));
    table->FlushToFile(true, false);
    table.reset();
    return ReadBytes(other);
  }
};

TEST_F(JournalIdentityTest, ABackupCopiedBackOverTheFileIsNotRolledBack) {
  const Bytes backup = LaterCopy(8);
  FinishAndLoseTheInvalidation();
  WriteBytes(path_, backup);  // in place: the same file, other bytes
  ExpectOpensUntouched(backup, 48);
}

// A file whose bytes just before the flush's start differ from those the journal was made beside
// is in no state that flush could have left: the journal never writes into it.
TEST_F(JournalIdentityTest, AFileWithOtherBytesBeforeTheStartIsNotRolledBack) {
  // Stopped while writing the table's new end: on the file it was made for, the journal would
  // roll it back.
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); }, 100);
  const Bytes journal = ReadBytes(journal_);
  uint64_t start = 0;
  for (int i = 0; i < 8; ++i) start |= uint64_t{journal[16 + i]} << (8 * i);
  ASSERT_GT(start, 0u);
  Bytes other = ReadBytes(path_);
  other[start - 1] ^= 0x20;
  WriteBytes(path_, other);
  OpenTable(path_).reset();
  EXPECT_EQ(ReadBytes(path_), other);
  EXPECT_EQ(ProbeJournal(path_), JournalState::None);
}

// Writes a journal of the current layout with the given lengths, its header checksum right.
void WriteJournal(const std::string& path, uint64_t oldLength, uint64_t start, uint64_t newLength,
                  const Bytes& saved) {
  Bytes bytes(kJournalHeaderSize, 0);
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const auto put64 = [&](size_t at, uint64_t v) {
    put32(at, static_cast<uint32_t>(v));
    put32(at + 4, static_cast<uint32_t>(v >> 32));
  };
  put32(0, kJournalMagic);
  put32(4, kJournalNewUnchecked);
  put64(8, oldLength);
  put64(16, start);
  put64(24, newLength);
  put32(36, static_cast<uint32_t>(crc32_z(0, saved.data(), saved.size())));
  put32(64, static_cast<uint32_t>(crc32_z(0, bytes.data(), 64)));
  bytes.insert(bytes.end(), saved.begin(), saved.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Lengths are outside input: a journal that promises more than it holds, or an end the table
// never had, leaves the table as it is, costs nothing, and does not block the register.
TEST_F(JournalIdentityTest, AJournalsLengthsAreCheckedAgainstTheFiles) {
  const uint64_t size = old_.size();
  const uint64_t tebibyte = uint64_t{1} << 40;
  struct Case {
    const char* what;
    uint64_t oldLength, start, newLength;
    Bytes saved;
  };
  const Case cases[] = {
      {"a tebibyte of saved bytes it lacks", tebibyte, 0, size, Bytes(16, 1)},
      {"4 GiB and more, cut to 32 bits", (uint64_t{1} << 32) + 152, 0, size, Bytes(152, 1)},
      {"a start past the end of the table", size + 100, size + 50, size + 100, Bytes(50, 1)},
      {"a new end the table never reached", size, size - 20, tebibyte, Bytes(old_.end() - 20, old_.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path_, old_);
    WriteJournal(journal_, c.oldLength, c.start, c.newLength, c.saved);
    ExpectOpensUntouched(old_, 40);
  }
}

// A complete journal with one header field changed, its header checksum made right again: what a
// damaged or planted journal looks like to recovery.
void RewriteHeaderField(Bytes& journal, size_t at, const Bytes& value) {
  std::copy(value.begin(), value.end(), journal.begin() + static_cast<std::ptrdiff_t>(at));
  const auto crc = static_cast<uint32_t>(crc32_z(0, journal.data(), 64));
  for (int i = 0; i < 4; ++i) journal[64 + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// Header fields whose checksum holds but which no flush writes: the anchor's length past its bound
// or past the start, lengths the other fields contradict. Recovery must neither sum nor read
// outside the files for them, and never write.
TEST_F(JournalIdentityTest, AHeaderWhoseChecksumHoldsIsStillCheckedForItsBounds) {
  // Stopped at the journal's push: the journal is complete, the table untouched.
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Push, journal_); });
  const Bytes complete = ReadBytes(journal_);
  ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  struct Case {
    const char* what;
    size_t at;
    Bytes value;
  };
  const Case cases[] = {
      {"an anchor of 2 GiB", 40, {0, 0, 0, 0x80}},
      {"an anchor one byte past its bound", 40, {0x01, 0x02, 0, 0}},
      {"an old length before the start", 8, LittleEndian64(1)},
      {"a new length before the start", 24, LittleEndian64(1)},
      {"an old trailer that is not the saved bytes' index", 48, {0xFF, 0xFF, 0, 0}},
      {"a new trailer of another class", 60, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes journal = complete;
    RewriteHeaderField(journal, c.at, c.value);
    WriteBytes(journal_, journal);
    WriteBytes(path_, old_);
    EXPECT_EQ(ProbeJournal(path_), JournalState::None);
    ExpectOpensUntouched(old_, 40);
  }
}

// A journal whose saved or new bytes were damaged is no journal: recovery writes none of them, not
// even over a table its flush left unfinished.
TEST_F(JournalIdentityTest, DamagedSavedOrNewBytesAreNeverWrittenBack) {
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); }, 100);
  const Bytes torn = ReadBytes(path_), complete = ReadBytes(journal_);
  const size_t saved = IndexLengthOf(old_);
  for (const size_t at : {kJournalHeaderSize + saved / 2, kJournalHeaderSize + saved + 10}) {
    SCOPED_TRACE(at < kJournalHeaderSize + saved ? "a saved byte" : "a new byte");
    Bytes journal = complete;
    journal[at] ^= 0x5A;
    WriteBytes(journal_, journal);
    WriteBytes(path_, torn);
    try {
      OpenTable(path_).reset();
    } catch (const std::exception&) {
      // The torn table is the register's damage to report; nothing else was done to it.
    }
    EXPECT_EQ(ReadBytes(path_), torn);
  }
}

// A table longer than both states holds bytes neither wrote: another file's, never cut.
TEST_F(JournalIdentityTest, ATableLongerThanBothStatesIsNotCutBack) {
  ChangeAndCrash([&](auto& o) { return Is(o, faults::FileOp::Write, path_); }, 100);
  Bytes longer = ReadBytes(path_);
  const Bytes newState = NewState();
  longer.resize(std::max(old_.size(), newState.size()) + 64, 0);
  WriteBytes(path_, longer);
  try {
    OpenTable(path_).reset();
  } catch (const std::exception&) {
  }
  EXPECT_EQ(ReadBytes(path_), longer);
  EXPECT_EQ(ProbeJournal(path_), JournalState::None);
}

// Lengths past 4 GiB go into the journal whole: a flush stopped on a table that long is rolled
// back at the right place.
TEST_F(JournalIdentityTest, AFlushPastFourGiBIsRolledBackAtItsPlace) {
  const std::string sparse = PathOf("sparse.bt");
  const uint64_t start = (uint64_t{1} << 32) + 4096;
  // The old end: 40 bytes whose trailer names them as an index; the new end 60 bytes.
  Bytes oldEnd(40, 0x11), newEnd(60, 0x22);
  const Bytes trailer = Prefix(Bytes(old_.end() - 8, old_.end()), 8);
  std::copy(trailer.begin(), trailer.end(), oldEnd.end() - 8);
  std::copy(trailer.begin(), trailer.end(), newEnd.end() - 8);
  oldEnd[oldEnd.size() - 8] = static_cast<uint8_t>(oldEnd.size());
  for (int i = 1; i < 4; ++i) oldEnd[oldEnd.size() - 8 + i] = 0;
  newEnd[newEnd.size() - 8] = static_cast<uint8_t>(newEnd.size());
  for (int i = 1; i < 4; ++i) newEnd[newEnd.size() - 8 + i] = 0;
  {
    std::ofstream out(sparse, std::ios::binary);
  }
  std::error_code error;
  std::filesystem::resize_file(sparse, start, error);
  if (error) GTEST_SKIP() << "no file past 4 GiB here: " << error.message();
  {
    std::fstream out(sparse, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(start));
    out.write(reinterpret_cast<const char*>(oldEnd.data()), static_cast<std::streamsize>(oldEnd.size()));
  }
  FileHandle table = OpenExistingFile(sparse, true, FileShare::None);
  ASSERT_TRUE(table.IsOpen());
  {
    const std::string newBytes(newEnd.begin(), newEnd.end());
    TJournal journal(sparse, table, start + oldEnd.size(), start, newBytes);
    // Stopped after half the new end reached the table.
    tablefile::Seek(table, static_cast<int64_t>(start), kSeekBegin);
    tablefile::Write(table, newBytes.data(), 30);
  }
  RecoverTable(sparse, table);
  table.Close();
  EXPECT_EQ(std::filesystem::file_size(sparse), start + oldEnd.size());
  Bytes end(oldEnd.size());
  std::ifstream in(sparse, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start));
  in.read(reinterpret_cast<char*>(end.data()), static_cast<std::streamsize>(end.size()));
  EXPECT_EQ(end, oldEnd);
  std::filesystem::remove(sparse, error);
}

}  // namespace
}  // namespace apprepo::testing

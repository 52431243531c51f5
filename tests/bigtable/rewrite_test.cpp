// Rewrite: packing, the position map, failures that must leave the old file in use, and taking
// over a finished ".~new" file.
#include "TableTestUtil.h"
#include "bigtable/Journal.h"

namespace apprepo::testing {
namespace {

// Copies every record as it is, or through a change.
bool CopyRecord(TBigTable&, void* opaque, int32_t id, int32_t position, const uint8_t* data, int32_t length) {
  auto* event = static_cast<TUpdateFieldEvent*>(opaque);
  event->Writer->PutBytes(data, length);
  return event->NoteWritten(id, position);
}

class RewriteTest : public TableTest {
 protected:
  // Records 1 .. 6, flushed, then 5 and 6 deleted and 2 replaced; 7 pending.
  std::unique_ptr<TBigTable> MakeTable(const std::string& path, uint32_t mode = 2) {
    auto table = OpenTable(path, mode);
    for (const char* data : {"r1", "r2", "r3", "r4", "r5", "r6"}) table->AddData(data);
    table->FlushToFile(false, false);
    table->Delete(5);
    table->Delete(6);
    EXPECT_EQ(table->ReplaceData(2, "R2"), 7);
    return table;
  }
};

TEST_F(RewriteTest, PacksTheLiveRecordsAndLowersLastID) {
  const std::string path = PathOf("t.bt");
  auto table = MakeTable(path);
  TIntegerDynArray seenMap;
  table->OnAfterRewrite = [&](const TIntegerDynArray& map) { seenMap = map; };
  table->Rewrite(0, CopyRecord);
  // Old positions: 0-5 records 1-6, 6 the copy of 2. Record 2 is written from position 6.
  EXPECT_EQ(seenMap, (TIntegerDynArray{0, 0, 2, 3, 0, 0, 1}));
  EXPECT_FALSE(Exists(path + ".~new"));
  EXPECT_EQ(table->GetLastID(), 4);
  EXPECT_EQ(table->GetRemovedCount(), 0);
  EXPECT_EQ(table->GetReplacedCount(), 0);
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Read(*table, 2), "R2");
  EXPECT_EQ(table->AddData("r5 again"), 5);
  table.reset();

  // The same bytes as a table that only ever held these four records.
  const std::string fresh = PathOf("fresh.bt");
  {
    auto other = OpenTable(fresh);
    for (const char* data : {"r1", "R2", "r3", "r4", "r5 again"}) other->AddData(data);
  }
  EXPECT_EQ(ReadBytes(path), ReadBytes(fresh));
}

// Until it is committed, a staged file is the table of no one else: its flushes may not journal
// under the table's name, where a cut would leave a journal of the staged file beside the old one.
TEST_F(RewriteTest, AStagedFileWritesNoJournalBesideTheTable) {
  const std::string path = PathOf("t.bt");
  const std::string journal = path + kJournalSuffix;
  auto table = MakeTable(path);
  table->FlushToFile(false, false);
  // Absent or as it was: the bytes, and whether it is there.
  const auto journalNow = [&] { return std::make_pair(Exists(journal), Exists(journal) ? ReadBytes(journal) : Bytes()); };
  const auto journalBefore = journalNow();
  const Bytes tableBefore = ReadBytes(path);
  table->StageNextRewrite();
  table->Rewrite(0, CopyRecord);
  for (const bool force : {false, true, false}) {
    table->AddData(std::string(300, force ? 'f' : 'n'));
    table->FlushToFile(force, false);
    EXPECT_EQ(journalNow(), journalBefore);
    EXPECT_EQ(ReadBytes(path), tableBefore);
  }
  table->CommitStagedRewrite();
  table.reset();
  table = OpenTable(path);
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(RewriteTest, VisitorChangesTheData) {
  const std::string path = PathOf("t.bt");
  auto table = MakeTable(path);
  table->AddData("pending");
  table->Rewrite(42, [](TBigTable&, void* opaque, int32_t id, int32_t position, const uint8_t* data, int32_t length) {
    auto* event = static_cast<TUpdateFieldEvent*>(opaque);
    EXPECT_EQ(event->UserParam, 42u);
    std::string changed(reinterpret_cast<const char*>(data), length);
    changed.push_back('!');
    event->Writer->PutBytes(changed.data(), static_cast<int32_t>(changed.size()));
    return event->NoteWritten(id, position);
  });
  table.reset();
  table = OpenTable(path);
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 3, 4, 8}));
  EXPECT_EQ(Read(*table, 2), "R2!");
  EXPECT_EQ(Read(*table, 8), "pending!");
}

TEST_F(RewriteTest, FailuresLeaveTheOldFileAndTheStateAsTheyWere) {
  struct Case {
    const char* what;
    faults::FileOp failingOp;  // an operation on the table's files that fails, or Open for none
    int skip;               // calls of it that still succeed once the records are written
    bool visitorThrows;
    bool visitorStops;
  };
  const Case cases[] = {
      {"visitor throws", faults::FileOp::Open, 0, true, false},
      {"visitor stops early", faults::FileOp::Open, 0, false, true},
      {"data area of the new file cannot be written", faults::FileOp::Write, 0, false, false},
      {"index of the new file cannot be written", faults::FileOp::Write, 1, false, false},
      {"new file cannot be pushed to the disk", faults::FileOp::Push, 0, false, false},
      {"new file cannot take the old one's place", faults::FileOp::Rename, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathOf("t.bt");
    auto table = MakeTable(path, 0x40);  // shared, so that the test can read the file meanwhile
    table->FlushToFile(false, false);
    table->AddData("pending");
    const Bytes before = ReadBytes(path);
    ASSERT_GT(before.size(), 20u);
    std::vector<TIntegerDynArray> maps;
    table->OnAfterRewrite = [&](const TIntegerDynArray& map) { maps.push_back(map); };
    bool armed = false;
    int calls = 0;
    if (c.failingOp != faults::FileOp::Open) {
      SetFailingFileOps([&](faults::FileOp op, const std::string&) {
        return armed && op == c.failingOp && ++calls > c.skip;
      });
    }
    int visits = 0;
    EXPECT_ANY_THROW(table->Rewrite(0, [&](TBigTable& t, void* opaque, int32_t id, int32_t position,
                                          const uint8_t* data, int32_t length) {
      if (c.visitorThrows && visits == 2) throw Exception("visitor failed");
      if (c.visitorStops && visits == 2) return false;
      ++visits;
      const bool goOn = CopyRecord(t, opaque, id, position, data, length);
      armed = visits == 5;
      return goOn;
    }));
    SetFailingFileOps(nullptr);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(Exists(path + ".~new"));
    EXPECT_TRUE(table->IsOpen());
    EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 3, 4, 8}));
    EXPECT_EQ(Read(*table, 2), "R2");
    EXPECT_EQ(Read(*table, 8), "pending");
    EXPECT_EQ(table->GetPendingCount(), 1);
    if (c.skip > 0 || c.failingOp == faults::FileOp::Push || c.failingOp == faults::FileOp::Rename) {
      // Called after the records were written, then with the inverse to put things back.
      ASSERT_EQ(maps.size(), 2u);
      EXPECT_EQ(maps[0], (TIntegerDynArray{0, 0, 2, 3, 0, 0, 1, 4}));
      EXPECT_EQ(maps[1], (TIntegerDynArray{0, 6, 2, 3, 7}));
    }
    if (c.visitorThrows || c.visitorStops) {
      EXPECT_TRUE(maps.empty());
    }
    // The table goes on working: the next rewrite succeeds.
    table->Rewrite(0, CopyRecord);
    EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 3, 4, 8}));
    table.reset();
    std::filesystem::remove(path);
  }
}

TEST_F(RewriteTest, OldFileStaysLockedUntilTheNewOneTookItsPlace) {
  const std::string path = PathOf("t.bt");
  auto table = MakeTable(path);
  bool probed = false, probing = false, openedMeanwhile = false;
  // At every rename of the replacement (Windows makes two), another opener tries its luck.
  SetFailingFileOps([&](faults::FileOp op, const std::string&) {
    if (op == faults::FileOp::Rename && !probing) {
      probed = probing = true;
      openedMeanwhile = openedMeanwhile || OpenTable(path)->IsOpen();
      probing = false;
    }
    return false;
  });
  table->Rewrite(0, CopyRecord);
  SetFailingFileOps(nullptr);
  ASSERT_TRUE(probed);
  // Nobody may open the old file between its last read and its replacement: a change made there
  // would be lost with it.
  EXPECT_FALSE(openedMeanwhile);
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(RewriteTest, FinishedNewFileIsTakenWhenTheTableIsMissing) {
  const std::string path = PathOf("t.bt");
  {
    auto table = MakeTable(PathOf("other.bt"));
  }
  std::filesystem::rename(PathOf("other.bt"), path + ".~new");
  auto table = OpenTable(path);
  EXPECT_TRUE(table->IsOpen());
  EXPECT_FALSE(Exists(path + ".~new"));
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Read(*table, 2), "R2");
}

TEST_F(RewriteTest, UnfinishedOrForeignNewFileIsNotTaken) {
  const std::string path = PathOf("t.bt");
  {
    auto table = MakeTable(PathOf("other.bt"));
  }
  const Bytes complete = ReadBytes(PathOf("other.bt"));
  Bytes foreign = complete;
  foreign[foreign.size() - 4] = 0x01;  // the record table's magic
  foreign[foreign.size() - 3] = 0x00;
  foreign[foreign.size() - 2] = 0xA5;
  foreign[foreign.size() - 1] = 0xA5;
  for (const Bytes& bytes : {Bytes(complete.begin(), complete.end() - 3), foreign}) {
    WriteBytes(path + ".~new", bytes);
    {
      auto table = OpenTable(path);
      EXPECT_TRUE(table->IsOpen());
      EXPECT_EQ(table->RecordCount(), 0);
    }
    EXPECT_EQ(ReadBytes(path + ".~new"), bytes);
    std::filesystem::remove(path);
  }
}

TEST_F(RewriteTest, EraseAllForgetsAFinishedNewFileToo) {
  const std::string path = PathOf("t.bt");
  {
    auto table = MakeTable(PathOf("other.bt"));
  }
  std::filesystem::rename(PathOf("other.bt"), path + ".~new");
  auto table = OpenTable(path);  // takes it
  ASSERT_EQ(table->RecordCount(), 4);
  table->EraseAll();
  EXPECT_EQ(table->RecordCount(), 0);
  table.reset();
  table = OpenTable(path);
  EXPECT_EQ(table->RecordCount(), 0);
}

}  // namespace
}  // namespace apprepo::testing

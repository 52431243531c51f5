// The class magics and the construction check, subclass sections, open modes with their sharing,
// and the hooks a subclass sees when a flush moves positions or fails.
#include "TableTestUtil.h"
#include "buffers/StoreException.h"

namespace apprepo::testing {
namespace {

// Builds small tables through TBigTable::Create and OpenTable and checks both what a caller gets
// back and which bytes reach the disk. Three subclasses feed the cases: two whose magic has to be
// refused, and TNoteTable, which logs each hook call so that a test can compare whole sequences.
// Failures are provoked through SetFailingFileOps, which stays in force until it is given nullptr.
// Tests that need the finished file first let the table go, since closing is what writes pending
// records.
class Family : public TableTest {};

// Keeps the inherited magic: must not be constructed.
class TNoMagicTable : public TBigTable {
 public:
  using TBigTable::TBigTable;
};

// Claims a magic of another class of the family.
class TFakeRecordTable : public TBigTable {
 public:
  using TBigTable::TBigTable;
  uint32_t InternalMagic() const override { return kRecordTableMagic; }
};

// A class of its own: a magic outside the family and a section holding one string.
class TNoteTable : public TBigTable {
 public:
  using TBigTable::TBigTable;
  // Closing has to happen here, while the overrides below still apply. Once the base destructor
  // runs, virtual calls reach only the base versions, so a last flush from there would write
  // neither the note nor this class's magic.
  ~TNoteTable() override { Close(); }
  uint32_t InternalMagic() const override { return 0x5EC70001; }
  void ExtraSection(uint8_t action, TFileBufferWriter* writer) override {
    actions.push_back(action);
    if (action == kSectionRead) Reader.GetString(note);
    if (action == kSectionWrite) writer->PutString(note);
  }
  void OnPositionsMoved(const TIntegerDynArray& positionMap) override { moves.push_back(positionMap); }
  std::string note;
  std::vector<uint8_t> actions;
  std::vector<TIntegerDynArray> moves;
};

TEST_F(Family, InheritedMagicFailsTheConstruction) {
  struct Case {
    const char* what;
    std::function<void()> create;
    const char* message;
  };
  const std::string path = PathOf("t.bt");
  const Case cases[] = {
      {"inherited", [&] { TBigTable::Create<TNoMagicTable>(path, 2u); },
       "TNoMagicTable shall have its own InternalMagic"},
      {"another class's", [&] { TBigTable::Create<TFakeRecordTable>(path, 2u); },
       "TFakeRecordTable shall have its own InternalMagic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // EStoreException must be caught ahead of Exception: with the order turned round, the wider
      // handler would take it and the test could no longer tell the two apart.
      c.create();
      ADD_FAILURE() << "constructed";
    } catch (const EStoreException&) {
      ADD_FAILURE() << "not the base exception class";
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_FALSE(Exists(path));  // nothing was opened
  }
  EXPECT_EQ(OpenTable(path)->ClassName(), "TBigTable");
}

TEST_F(Family, SubclassSectionAndMagicRoundTrip) {
  const std::string path = PathOf("t.bt");
  {
    auto table = TBigTable::Create<TNoteTable>(path, 2u);
    EXPECT_EQ(table->actions, (std::vector<uint8_t>{kSectionOpened}));
    table->note = "hello";
    table->AddData("abc");
  }
  const Bytes bytes = ReadBytes(path);
  // The same record in a plain table takes 32 bytes; the section adds 6, a length byte and the
  // five letters of "hello".
  ASSERT_EQ(bytes.size(), 38u);
  // The section sits between the three counts (1 stored, 0 removed, 0 replaced) and the last ID.
  EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.begin() + 12), Hex("01 00 00 05 68 65 6C 6C 6F"));
  EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), Hex("01 00 C7 5E"));
  {
    auto table = TBigTable::Create<TNoteTable>(path, 2u);
    EXPECT_EQ(table->note, "hello");
    // The section is read before the table reports itself opened, so a subclass can rely on its
    // own data in kSectionOpened.
    EXPECT_EQ(table->actions, (std::vector<uint8_t>{kSectionRead, kSectionOpened}));
    EXPECT_EQ(Read(*table, 1), "abc");
  }
  // Another class does not open it, and leaves it as it was.
  EXPECT_FALSE(OpenTable(path)->IsOpen());
  EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(Family, FlushThatDropsADeletedPendingEntryReportsTheMove) {
  auto table = TBigTable::Create<TNoteTable>(PathOf("t.bt"), 2u);
  table->AddData("a");
  table->FlushToFile(false, false);
  for (const char* data : {"b", "c", "d", "e"}) table->AddData(data);  // positions 1 .. 4
  table->Delete(3);
  table->Delete(5);  // the last one: dropping it alone moves nothing
  table->FlushToFile(false, false);
  ASSERT_EQ(table->moves.size(), 1u);
  // The index is the old position and the value the new one, with -1 for a dropped entry. IDs 3
  // and 5 sat at positions 2 and 4, so "d" moves from 3 to 2.
  EXPECT_EQ(table->moves[0], (TIntegerDynArray{0, 1, -1, 2, -1}));
  EXPECT_EQ(table->PositionOf(4, false), 2);
  EXPECT_EQ(Read(*table, 4), "d");
  EXPECT_EQ(table->GetRemovedCount(), 0);

  table->AddData("f");
  // The new record gets ID 6, although 5 was dropped without ever being stored.
  table->Delete(6);
  table->FlushToFile(false, false);
  EXPECT_EQ(table->moves.size(), 1u);
}

TEST_F(Family, FailedFlushPutsTheStateBackAndALaterFlushRepairsTheFile) {
  const std::string path = PathOf("t.bt");
  auto table = TBigTable::Create<TNoteTable>(path, 2u);
  table->AddData("a");
  table->FlushToFile(false, false);
  for (const char* data : {"b", "c", "d"}) table->AddData(data);
  table->Delete(2);
  // Only the cut of the file fails, so the flush has already renumbered its entries when the error
  // arrives.
  SetFailingFileOps([](faults::FileOp op, const std::string&) { return op == faults::FileOp::Truncate; });
  EXPECT_THROW(table->FlushToFile(true, false), EOSError);
  SetFailingFileOps(nullptr);
  // Moved, then moved back.
  ASSERT_EQ(table->moves.size(), 2u);
  EXPECT_EQ(table->moves[0], (TIntegerDynArray{0, -1, 1, 2}));
  // The way back is indexed by the new positions: 0, 1, 2 return to 0, 2, 3. Old position 1, the
  // deleted "b", has no new position to start from.
  EXPECT_EQ(table->moves[1], (TIntegerDynArray{0, 2, 3}));
  EXPECT_TRUE(table->IsDirty());
  EXPECT_EQ(table->GetStoredCount(), 1);
  EXPECT_EQ(table->GetPendingCount(), 3);
  EXPECT_EQ(Counted(table->GetRemovedIDs(), table->GetRemovedCount()), (std::vector<int32_t>{2}));
  EXPECT_EQ(Read(*table, 3), "c");
  table->FlushToFile(true, false);
  // The old table must go first: mode 2 shares with nobody, and a plain assignment would open the
  // new table while the old one still held the file.
  table.reset();
  table = TBigTable::Create<TNoteTable>(path, 2u);
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(Read(*table, 4), "d");
}

TEST_F(Family, OpenModesShareAsTheyAsk) {
  struct Case {
    uint32_t first, second;
    bool secondOpens;
  };
  // Both sides have to agree: a pair opens only if each mode carries 0x40. With 0x40 then 2 the
  // holder would share, but the newcomer asks to be alone.
  const Case cases[] = {
      {2, 2, false}, {2, 0x40, false}, {0x10, 0x40, false}, {0x40, 2, false}, {0x40, 0x40, true}, {0x42, 0x40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
    const std::string path = PathOf("t.bt");
    {
      auto first = OpenTable(path, c.first);  // created: shared as asked once reopened
      ASSERT_TRUE(first->IsOpen());
      first->AddData("abc");
      first->FlushToFile(false, false);
      auto second = OpenTable(path, c.second);
      EXPECT_EQ(second->IsOpen(), c.secondOpens);
      if (c.secondOpens) {
        EXPECT_EQ(Read(*second, 1), "abc");
      }
    }
    EXPECT_EQ(ReadBytes(path), Hex("61 62 63  01 00 00 01  01 03 04 00 00 00 01 00 00 00  00 00 00 00  01 04 03  1D 00 00 00 06 00 AB AB"));
    // Once the holder is gone the file opens again, as it was.
    auto again = OpenTable(path, c.second);
    EXPECT_TRUE(again->IsOpen());
    EXPECT_EQ(Read(*again, 1), "abc");
    again.reset();
    std::filesystem::remove(path);
  }
}

TEST_F(Family, OpenModeAboveReadWriteSharingIsRefused) {
  EXPECT_THROW(OpenTable(PathOf("t.bt"), 0x50), EStoreException);
  EXPECT_EQ(ShareOfOpenMode(0x20), FileShare::Read);
  EXPECT_EQ(ShareOfOpenMode(0x30), FileShare::Write);
}

TEST_F(Family, FileThatCannotBeCreatedLeavesTheTableClosed) {
  // A path that cannot be created gives a closed table, not an exception; AddData then answers 0,
  // which is no valid ID.
  auto table = OpenTable(PathOf("missing-folder/t.bt"));
  EXPECT_FALSE(table->IsOpen());
  EXPECT_EQ(table->AddData("a"), 0);
}

}  // namespace
}  // namespace apprepo::testing

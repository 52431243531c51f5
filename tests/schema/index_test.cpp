// The ordered index of a field and its reverse map, driven the way the record table drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "buffers/StoreException.h"
#include "schema/TableDataException.h"
#include "schema/TableSchema.h"
#include "schema_support.h"

namespace apprepo::test {
namespace {

// A table of one text field K over records held in memory.
class IndexTest : public ::testing::Test {
 protected:
  // Starts over with a new schema of one field. A test that needs other options calls this before
  // adding records, because the store is bound again but not emptied. The field pointer has to be
  // taken from the new schema each time.
  void MakeTable(FieldOptions options) {
    schema = std::make_unique<TTableSchema>("T");
    field = schema->AddField("K", fkUTF8Text, options);
    schema->DropNewFields();
    store.Bind(*schema);
  }
  // Gives each test a plain index that allows duplicates; the tests of unique values replace it.
  void SetUp() override { MakeTable(FieldIndexed); }

  // Validates and adds a record holding text, as AddData does; its position, or -1 when refused.
  int32_t Add(const std::string& text) {
    const std::string record = TextRecord(text);
    // An empty message means the record is accepted, and -1 says that it replaces none. For a
    // unique field this check also finds the insert slot that UpdateIndexes uses, so it must come
    // first and nothing may change the index in between.
    if (!schema->ValidateRecord(Ptr(record), Len(record), -1).empty()) return -1;
    // The record is stored before the index hears of it, since sorting reads records back by
    // position.
    const int32_t position = store.Add(record);
    // Old position -1 with no old bytes means an addition.
    schema->UpdateIndexes(-1, position, Ptr(record), Len(record), nullptr, 0);
    return position;
  }

  // The record at position gets a copy holding text at a new position; the new position or -1.
  int32_t Replace(int32_t position, const std::string& text) {
    const std::string record = TextRecord(text);
    // Passing the record's own position keeps its present value from counting as a duplicate of
    // itself.
    if (!schema->ValidateRecord(Ptr(record), Len(record), position).empty()) return -1;
    // A copy, so that the old bytes stay valid whatever Add does to the list of records.
    const std::string old = store.records[static_cast<size_t>(position)];
    const int32_t moved = store.Add(record);
    // The old record is already gone from the store when the index is updated, so its bytes are
    // handed over directly.
    store.present[static_cast<size_t>(position)] = false;
    schema->UpdateIndexes(position, moved, Ptr(record), Len(record), Ptr(old), Len(old));
    return moved;
  }

  // A pending record replaced where it lies: the index is told only the position.
  bool ReplaceInPlace(int32_t position, const std::string& text) {
    const std::string record = TextRecord(text);
    if (!schema->ValidateRecord(Ptr(record), Len(record), position).empty()) return false;
    store.records[static_cast<size_t>(position)] = record;
    // The same position twice with no bytes means the content changed in place. The old value has
    // been overwritten by now and cannot be compared, so a plain index falls back to sorting
    // again.
    schema->UpdateIndexes(position, position, nullptr, 0, nullptr, 0);
    return true;
  }

  // New position -1 means removal. No bytes are passed, so the slot has to be found from the
  // position alone.
  void Delete(int32_t position) {
    store.present[static_cast<size_t>(position)] = false;
    schema->UpdateIndexes(position, -1, nullptr, 0, nullptr, 0);
  }

  std::vector<int32_t> Index() const {
    // Only the first OrderedCount entries belong to the index; the array may be longer.
    return std::vector<int32_t>(field->OrderedIndex.begin(), field->OrderedIndex.begin() + field->OrderedCount);
  }

  // Returns a slot in the sorted index, not a record position. With the index {1, 0, 2}, finding
  // the record at position 1 gives 0.
  int32_t Lookup(const std::string& text) { return field->IndexLookup(Ptr(TextValue(text))); }

  // Keeps the value alive for the duration of the call that takes its pointer.
  const std::string& TextValue(const std::string& text) {
    // A record of this table is just its one text value, so TextRecord serves as the value too.
    // The reference holds only until the next call, which may move the strings in the vector.
    values.push_back(TextRecord(text));
    return values.back();
  }

  // The index is sorted, holds exactly the live positions, and the reverse map agrees (a map kept
  // since it was built, or one built now from the entries).
  void ExpectConsistent(const std::map<int32_t, std::string>& live) {
    field->IndexEnsureSorted();
    // With -1 no slot is noted; the call just makes sure the reverse map exists.
    field->IndexNoteSlot(-1);
    std::vector<int32_t> held = Index();
    std::vector<int32_t> expected;
    // The map runs in rising order of position, so expected needs no sorting.
    for (const auto& [position, text] : live) expected.push_back(position);
    std::vector<int32_t> sorted = held;
    std::sort(sorted.begin(), sorted.end());
    // A failed ASSERT leaves only this helper, so a caller that must stop as well wraps the call
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(sorted, expected);
    for (size_t slot = 1; slot < held.size(); ++slot) {
      // Equal neighbours are allowed, since a plain index holds duplicates. Comparing the strings
      // matches the field's order because no test here ignores case.
      ASSERT_LE(live.at(held[slot - 1]), live.at(held[slot])) << "slot " << slot;
    }
    for (size_t slot = 0; slot < held.size(); ++slot) {
      ASSERT_EQ(field->SlotOfPosition.at(static_cast<size_t>(held[slot])), static_cast<int32_t>(slot));
    }
    for (size_t position = 0; position < field->SlotOfPosition.size(); ++position) {
      if (live.count(static_cast<int32_t>(position)) == 0) {
        // Positions that are no longer live must read -1, or a later update could act on a slot
        // that belongs to another record.
        ASSERT_EQ(field->SlotOfPosition[position], -1) << "position " << position;
      }
    }
  }

  std::unique_ptr<TTableSchema> schema;
  // Points into the current schema and is stale once MakeTable builds another.
  TTableFieldProperties* field = nullptr;
  MemoryRecords store;
  std::vector<std::string> values;
};

TEST_F(IndexTest, AppendedEntriesAreSortedByTheFirstLookup) {
  Add("B");
  Add("A");
  Add("C");
  // Additions to a plain index go to the end unsorted and set NeedsSort. The first lookup pays for
  // one sort, which turns {0, 1, 2} into {1, 0, 2}.
  EXPECT_EQ(Index(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(field->NeedsSort);
  EXPECT_EQ(Lookup("A"), 0);
  EXPECT_EQ(Index(), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_FALSE(field->NeedsSort);
  EXPECT_EQ(Lookup("C"), 2);
  EXPECT_EQ(Lookup("D"), -1);
  EXPECT_EQ(Lookup(""), -1);
}

TEST_F(IndexTest, CollectGivesSortedPositionsOfEqualValues) {
  for (const char* text : {"A", "B", "X", "C", "X"}) Add(text);
  TIntegerDynArray positions;
  int32_t count = 0;
  // A limit of 0 means no limit.
  EXPECT_TRUE(field->IndexCollect(Ptr(TextValue("X")), positions, count, 0));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(positions[0], 2);
  EXPECT_EQ(positions[1], 4);

  TIntegerDynArray one;
  int32_t oneCount = 0;
  EXPECT_TRUE(field->IndexCollect(Ptr(TextValue("X")), one, oneCount, 1));
  ASSERT_EQ(oneCount, 1);
  // Which of two equal entries a limited search meets first is not fixed, so either is accepted.
  EXPECT_TRUE(one[0] == 2 || one[0] == 4);

  TIntegerDynArray none;
  int32_t noneCount = 0;
  EXPECT_FALSE(field->IndexCollect(Ptr(TextValue("Q")), none, noneCount, 0));
  EXPECT_EQ(noneCount, 0);

  // Merged into what the array held, without repeats.
  TIntegerDynArray merged = {3, 4};
  // The count is both input and output: on entry it says how many entries of the array are in use.
  // Here {3, 4} joined with the matches 2 and 4 gives {2, 3, 4}.
  int32_t mergedCount = 2;
  EXPECT_TRUE(field->IndexCollect(Ptr(TextValue("X")), merged, mergedCount, 0));
  ASSERT_EQ(mergedCount, 3);
  EXPECT_EQ((std::vector<int32_t>(merged.begin(), merged.begin() + 3)), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_FALSE(field->IndexCollect(nullptr, merged, mergedCount, 0));
}

TEST_F(IndexTest, InsertSlotAnswersWhereANewValueGoes) {
  Add("C");
  Add("A");
  struct Case {
    const char* text;
    int32_t slot;
  };
  // The sorted values are A and C. "B" and "AA" go between them at slot 1, "D" goes to the end at
  // 2, and "0" goes in front at 0. A value already held gives -1.
  const Case cases[] = {{"B", 1}, {"D", 2}, {"", 0}, {"C", -1}, {"A", -1}, {"AA", 1}, {"0", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(field->IndexInsertSlot(Ptr(TextValue(c.text))), c.slot) << c.text;
    // The answer is also kept in the field for the update that follows, including the -1 of a
    // refused value.
    EXPECT_EQ(field->PendingInsertAt, c.slot) << c.text;
  }
  EXPECT_EQ(Index(), (std::vector<int32_t>{1, 0}));  // sorted first
}

TEST_F(IndexTest, InsertSlotOnAnEmptyIndexIsZero) {
  EXPECT_EQ(field->IndexInsertSlot(Ptr(TextValue("A"))), 0);
  EXPECT_EQ(field->PendingInsertAt, 0);
}

TEST_F(IndexTest, DeleteRemovesTheSlotAndDropsTheReverseMap) {
  Add("B");
  Add("A");
  Add("C");
  field->IndexEnsureSorted();
  ASSERT_EQ(Index(), (std::vector<int32_t>{1, 0, 2}));
  // The map is built before deleting so that the test can see it being dropped.
  field->IndexNoteSlot(-1);
  Delete(1);
  // A removal closes the gap and moves the later slots down: position 2 goes from slot 2 to slot
  // 1.
  EXPECT_EQ(Index(), (std::vector<int32_t>{0, 2}));
  EXPECT_TRUE(field->SlotOfPosition.empty()) << "built again when next needed";
  field->IndexNoteSlot(-1);
  EXPECT_EQ(field->SlotOfPosition[0], 0);
  EXPECT_EQ(field->SlotOfPosition[2], 1);
  EXPECT_EQ(field->SlotOfPosition[1], -1);
  // Deleting it again finds nothing to do.
  EXPECT_FALSE(field->OrderedIndexUpdate(1, -1, nullptr, nullptr));
  EXPECT_EQ(Index(), (std::vector<int32_t>{0, 2}));
}

TEST_F(IndexTest, ReplacementWithAnEqualValueTakesTheSlotWithoutSorting) {
  for (const char* text : {"D", "B", "A", "C"}) Add(text);
  field->IndexEnsureSorted();
  ASSERT_EQ(Index(), (std::vector<int32_t>{2, 1, 3, 0}));
  // Unlike a removal, this replacement shifts no slots, so two entries of the map change and the
  // rest stay right.
  field->IndexNoteSlot(-1);  // a built map is kept current
  while (store.records.size() < 9) store.Add(TextRecord("unindexed"));
  // The store holds nine records by now, so the new one gets position 9. "C" keeps slot 2, and
  // only the position in that slot changes from 3 to 9.
  EXPECT_EQ(Replace(3, "C"), 9);
  EXPECT_EQ(Index(), (std::vector<int32_t>{2, 1, 9, 0}));
  EXPECT_FALSE(field->NeedsSort);
  EXPECT_EQ(field->SlotOfPosition[9], 2);
  EXPECT_EQ(field->SlotOfPosition[3], -1);  // no longer held
  // Position 3 has left the index, so removing it changes nothing and gives false.
  EXPECT_FALSE(field->OrderedIndexUpdate(3, -1, nullptr, nullptr));
}

TEST_F(IndexTest, ReplacementWithAnotherValueResorts) {
  for (const char* text : {"D", "B", "A"}) Add(text);
  // "0" is stored at position 3 and sorts before "A", so it cannot stay in the slot that "D" had.
  Replace(0, "0");
  EXPECT_TRUE(field->NeedsSort);
  EXPECT_EQ(Lookup("0"), 0);
  EXPECT_EQ(Index()[0], 3);
  EXPECT_TRUE(ReplaceInPlace(3, "Z"));
  EXPECT_TRUE(field->NeedsSort);
  EXPECT_EQ(Lookup("Z"), 2);
}

TEST_F(IndexTest, FullResortOfARefilledIndex) {
  for (const char* text : {"C", "A", "B"}) store.Add(TextRecord(text));
  // The entries are written directly, past UpdateIndexes, as when an index is filled in one go.
  // The update with -1 for both positions then sorts them all.
  field->OrderedIndex = {0, 1, 2};
  field->OrderedCount = 3;
  field->SlotOfPosition = {7, 7};  // stale: rebuilt from the entries
  EXPECT_TRUE(field->OrderedIndexUpdate(-1, -1, nullptr, nullptr));
  EXPECT_EQ(Index(), (std::vector<int32_t>{1, 2, 0}));
  EXPECT_FALSE(field->NeedsSort);
  field->IndexNoteSlot(-1);
  EXPECT_EQ(field->SlotOfPosition[0], 2);
  EXPECT_EQ(field->SlotOfPosition[1], 0);
}

TEST_F(IndexTest, PositionsTheIndexCannotHold) {
  Add("A");
  Add("B");
  field->IndexNoteSlot(-1);
  // The map may be longer than the number of records, so its length is the first position that
  // surely lies outside it.
  const size_t mapLength = field->SlotOfPosition.size();
  EXPECT_THROW(field->OrderedIndexUpdate(static_cast<int32_t>(mapLength), -1, nullptr, nullptr),
               EAssertionFailed);
  // The exception comes before any change, so the entries are as they were.
  EXPECT_EQ(Index(), (std::vector<int32_t>{0, 1}));
}

TEST_F(IndexTest, WithoutARecordGetterNothingHappens) {
  Add("A");
  // Without a getter no record can be read for comparison, so each call has to return early and
  // leave the index alone.
  schema->RecordGetter = nullptr;
  TIntegerDynArray positions;
  int32_t count = 0;
  EXPECT_EQ(Lookup("A"), -1);
  EXPECT_EQ(field->IndexInsertSlot(Ptr(TextValue("B"))), -1);
  EXPECT_FALSE(field->IndexCollect(Ptr(TextValue("A")), positions, count, 0));
  EXPECT_FALSE(field->OrderedIndexUpdate(-1, 5, nullptr, nullptr));
  EXPECT_EQ(Index(), (std::vector<int32_t>{0}));
}

TEST_F(IndexTest, RecordsTheGetterCannotServeSortFirst) {
  Add("B");
  Add("A");
  store.present[0] = false;  // gone without the index being told
  EXPECT_EQ(Lookup("A"), 1);
  // A record that cannot be read sorts like a missing value, before all present ones. "A" is
  // therefore in slot 1, although "B" would normally come after it.
  EXPECT_EQ(Index(), (std::vector<int32_t>{0, 1}));
}

TEST_F(IndexTest, AMalformedStoredRecordIsInvalidContent) {
  Add("B");
  Add("A");
  store.records[1] = Bytes({0x09, 0x41});  // claims nine bytes, holds one
  try {
    // The index is still unsorted, so this lookup has to compare both records and meets the broken
    // one.
    Lookup("A");
    FAIL();
  } catch (const EStoreException& e) {
    EXPECT_STREQ(e.what(), kInvalidContent);
  }
}

TEST_F(IndexTest, ALookupReadsAboutLog2Records) {
  // 7919 is odd and so shares no factor with 1024, which makes each value from 100000 to 101023
  // appear exactly once, in mixed order.
  for (int i = 0; i < 1024; ++i) Add(std::to_string(100000 + (i * 7919) % 1024));
  field->IndexEnsureSorted();
  // Reset after the sort, so that only the reads of the lookup are counted. Halving 1024 entries
  // takes ten steps, and the limit of 11 leaves one read more.
  store.reads = 0;
  EXPECT_GE(Lookup("100500"), 0);
  EXPECT_LE(store.reads, 11);
}

TEST_F(IndexTest, SortHandlesRunsOrderedAndReversedInput) {
  std::map<int32_t, std::string> live;
  for (int i = 0; i < 3000; ++i) {
    // Three stretches of 1000: equal texts, rising ones from 11000 to 11999, and falling ones from
    // 18000 to 17001. The numbers all have five digits, so text order is number order.
    const std::string text = i < 1000 ? "same" : (i < 2000 ? std::to_string(10000 + i) : std::to_string(20000 - i));
    live[Add(text)] = text;
  }
  ExpectConsistent(live);
}

TEST_F(IndexTest, RandomChangesKeepIndexAndReverseMapConsistent) {
  // The fixed seed repeats the same steps in each run, so a failure can be reproduced by its step
  // number.
  std::mt19937 random(12345);
  std::map<int32_t, std::string> live;
  for (int step = 0; step < 3000; ++step) {
    const int action = static_cast<int>(random() % 10);
    // With 26 possible texts the index soon holds many duplicates.
    const std::string text(1, static_cast<char>('a' + random() % 26));
    if (live.empty() || action < 5) {
      live[Add(text)] = text;
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      const int32_t position = it->first;
      // Of ten actions, 0 to 4 add, 5 and 6 delete, 7 and 8 replace at a new position, and 9
      // replaces in place. An empty table always adds.
      if (action < 7) {
        Delete(position);
        live.erase(it);
      } else if (action < 9) {
        live.erase(it);
        live[Replace(position, text)] = text;
      } else {
        ReplaceInPlace(position, text);
        it->second = text;
      }
    }
    if (step % 100 == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectConsistent(live)) << "step " << step;
      for (const auto& [position, value] : live) {
        const int32_t slot = Lookup(value);
        ASSERT_GE(slot, 0);
        // With duplicates the lookup may land on another record of the same value, so the value is
        // compared and not the position.
        EXPECT_EQ(live.at(field->OrderedIndex[static_cast<size_t>(slot)]), value);
      }
    }
  }
  ExpectConsistent(live);
}

TEST_F(IndexTest, UniqueIndexRefusesDuplicatesAndStaysSorted) {
  MakeTable(FieldUnique);
  std::mt19937 random(777);
  std::map<int32_t, std::string> live;
  // The reverse of live, from text to position. It can be a plain map because a unique index holds
  // each text once.
  std::map<std::string, int32_t> owner;
  for (int step = 0; step < 2000; ++step) {
    const int action = static_cast<int>(random() % 10);
    const std::string text = std::to_string(random() % 60);
    if (live.empty() || action < 5) {
      const int32_t position = Add(text);
      // An addition is refused exactly when another live record has the text.
      EXPECT_EQ(position < 0, owner.count(text) == 1) << text;
      if (position >= 0) {
        live[position] = text;
        owner[text] = position;
      }
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      const int32_t position = it->first;
      const std::string old = it->second;
      // A record may be replaced with its own value, so its own position does not count as taken.
      const bool taken = owner.count(text) == 1 && owner[text] != position;
      if (action < 7) {
        Delete(position);
        owner.erase(old);
        live.erase(it);
      } else if (action < 9) {
        const int32_t moved = Replace(position, text);
        EXPECT_EQ(moved < 0, taken);
        // A refused replacement must leave the old record in place, so both maps change only on
        // success.
        if (moved >= 0) {
          live.erase(it);
          owner.erase(old);
          live[moved] = text;
          owner[text] = moved;
        }
      } else {
        EXPECT_EQ(ReplaceInPlace(position, text), !taken);
        if (!taken) {
          owner.erase(old);
          it->second = text;
          owner[text] = position;
        }
      }
    }
    // A unique index puts each entry straight into the slot found by the check, so it never waits
    // for a sort. That slot must also be cleared after every step, refused ones included, or a
    // later update could use it for the wrong value.
    EXPECT_FALSE(field->NeedsSort);
    EXPECT_EQ(field->PendingInsertAt, -1);
    if (step % 100 == 0) {
      ASSERT_NO_FATAL_FAILURE(ExpectConsistent(live)) << "step " << step;
    }
  }
  ExpectConsistent(live);
}

TEST_F(IndexTest, UniqueIndexUpdateNeedsTheCheckFirst) {
  MakeTable(FieldUnique);
  const std::string record = TextRecord("A");
  const int32_t position = store.Add(record);
  try {
    // ValidateRecord is skipped here, so no insert slot is waiting and the update must raise
    // instead of guessing a place.
    field->OrderedIndexUpdate(-1, position, Ptr(record), nullptr);
    FAIL();
  } catch (const ETableDataException& e) {
    EXPECT_STREQ(e.what(), "TTableFieldProperties.CheckConstraint call needed before K.OrderedIndexUpdate");
  }
  // The refused update must not leave a half-added entry behind.
  EXPECT_EQ(field->OrderedCount, 0);
}

}  // namespace
}  // namespace apprepo::test

// The keyed table in use: keys in byte order, lookups by key, the orders of ListIDs and IDAt,
// deletion, and records that must not lose their keys.
#include <climits>

#include "TableTestUtil.h"
#include "bigtable/BigTableString.h"

namespace apprepo::testing {
namespace {

// Keys go in here in an order that differs from both their byte order and their IDs, so a mix-up
// of index, ID and position shows up as a wrong number.
class KeyedTable : public TableTest {
 protected:
  static std::unique_ptr<TBigTableString> OpenKeyed(const std::string& path) {
    return TBigTable::Create<TBigTableString>(path, 2);
  }
  static std::vector<RawText> KeysOf(const TBigTableString& table) {
    // Copies only the first GetKeyCount() entries, so slots past the count never enter a
    // comparison.
    return std::vector<RawText>(table.GetKeys().begin(), table.GetKeys().begin() + table.GetKeyCount());
  }
  static std::vector<int32_t> KeyIDsOf(const TBigTableString& table) {
    return Counted(table.GetKeyIDs(), table.GetKeyCount());
  }

  // Keys "a" on ID 3 and "b" on ID 1 (ID 2, "x", added and deleted), flushed, optionally reopened.
  std::unique_ptr<TBigTableString> DesignExample(bool reopen, const std::string& name = "k.bt") {
    const std::string path = PathOf(name);
    auto table = OpenKeyed(path);
    EXPECT_EQ(table->AddKeyedData("b", "data b"), 1);
    EXPECT_EQ(table->AddKeyedData("x", "data x"), 2);
    EXPECT_EQ(table->AddKeyedData("a", "data a"), 3);
    EXPECT_TRUE(table->Delete(2));
    // Record 2 is still pending when deleted, so this flush stores just ID 1 at position 0 and ID
    // 3 at position 1.
    table->FlushToFile(false, false);
    if (!reopen) return table;
    // The first table must be gone before the same path is opened again; otherwise two tables
    // would hold the file at once.
    table.reset();
    return OpenKeyed(path);
  }
};

TEST_F(KeyedTable, OrdersAndIDAtFollowTheKeys) {
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "reopened" : "in memory");
    // Each pass gets its own file, because the records of the first pass would make the
    // AddKeyedData calls of the second return 0.
    auto table = DesignExample(reopen, reopen ? "reopened.bt" : "memory.bt");
    EXPECT_EQ(table->RecordCount(), 2);
    EXPECT_EQ(KeysOf(*table), (std::vector<RawText>{"a", "b"}));
    // Key order is the one that tells the lists apart: "a" is on ID 3 and "b" on ID 1, while ID
    // order and position order both give 1, 3.
    EXPECT_EQ(IDs(*table, OrderByKey), (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(IDs(*table, OrderUnspecified), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(IDs(*table, OrderByPosition), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(table->IDAt(0), 3);
    EXPECT_EQ(table->IDAt(1), 1);
    // An index past either end yields 0, which is no record's ID.
    EXPECT_EQ(table->IDAt(2), 0);
    EXPECT_EQ(table->IDAt(-1), 0);
    EXPECT_EQ(table->IDOfKey("a"), 3);
    EXPECT_EQ(Read(*table, table->IDOfKey("b")), "data b");
    EXPECT_EQ(table->IDOfKey("x"), 0);
    EXPECT_EQ(table->KeyOfID(3), "a");
    // Absence is -1 here and not 0, since 0 is the index of the first key.
    EXPECT_EQ(table->KeyIndexOfID(2), -1);
  }
}

TEST_F(KeyedTable, ListIDsLeavesTheArrayAloneForOtherOrders) {
  auto table = DesignExample(false);
  TIntegerDynArray ids{7, 8, 9};
  for (const int order : {4, 5, 200}) {
    EXPECT_EQ(table->ListIDs(ids, static_cast<uint8_t>(order)), 0);
    EXPECT_EQ(ids, (TIntegerDynArray{7, 8, 9}));
  }
  // A longer array keeps its tail; the count tells what was written.
  EXPECT_EQ(table->ListIDs(ids, OrderByKey), 2);
  // Two IDs were written over 7 and 8; the 9 is left from before, so callers must go by the
  // returned count and not by the array's size.
  EXPECT_EQ(ids, (TIntegerDynArray{3, 1, 9}));
}

TEST_F(KeyedTable, DeleteTakesTheKeyAlongAndReportsThePosition) {
  auto table = DesignExample(false);
  int32_t position = -1;
  EXPECT_TRUE(table->Delete(3, &position));
  EXPECT_EQ(position, 1);  // the flush dropped record 2, deleted while pending
  EXPECT_EQ(KeysOf(*table), (std::vector<RawText>{"b"}));
  EXPECT_EQ(KeyIDsOf(*table), (std::vector<int32_t>{1}));
  // The refused IDs cover one just deleted, one dropped by the flush, zero, a negative one and two
  // above the last ID, 3.
  EXPECT_EQ(table->RecordCount(), 1);
  // Refused by the core: the keys stay as they are.
  for (const int32_t id : {3, 2, 0, -1, 99, INT_MAX}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(table->Delete(id));
    EXPECT_EQ(KeysOf(*table), (std::vector<RawText>{"b"}));
  }
  // Writes the shortened key list, so the reopened table shows that the deletion of "a" reached
  // the file and not just memory.
  table->FlushToFile(false, false);
  table.reset();
  table = OpenKeyed(PathOf("k.bt"));
  EXPECT_EQ(KeysOf(*table), (std::vector<RawText>{"b"}));
  EXPECT_EQ(table->IDOfKey("b"), 1);
}

TEST_F(KeyedTable, KeysAscendByUnsignedBytesAndNeverRepeat) {
  auto table = OpenKeyed(PathOf("k.bt"));
  // "\x80z" begins with byte 128, above "b" at 98. Compared as signed chars it would be -128 and
  // sort before "B". The empty string is a valid key and sorts first.
  const std::vector<RawText> added{"b", "\x80z", "a", "", "ab", "B"};
  for (const RawText& key : added) EXPECT_GT(table->AddKeyedData(key, "v" + key), 0) << key;
  const std::vector<RawText> ordered{"", "B", "a", "ab", "b", "\x80z"};
  EXPECT_EQ(KeysOf(*table), ordered);
  // Taken before the duplicates are tried: a refused add must neither use up an ID nor touch the
  // data already under that key.
  const int32_t lastID = table->GetLastID();
  for (const RawText& key : added) {
    EXPECT_EQ(table->AddKeyedData(key, "again"), 0) << key;
    EXPECT_EQ(Read(*table, table->IDOfKey(key)), "v" + key);
  }
  EXPECT_EQ(table->GetLastID(), lastID);
  EXPECT_EQ(table->RecordCount(), 6);
  EXPECT_EQ(table->KeyIndexOf(""), 0);
  EXPECT_EQ(table->KeyIndexOf("\x80z"), 5);
  EXPECT_EQ(table->KeyIndexOf("abc"), -1);
  // A freed key can be used again.
  const int32_t old = table->IDOfKey("ab");
  EXPECT_TRUE(table->Delete(old));
  // The key is free again but its old ID is not: the new record gets a higher one.
  EXPECT_GT(table->AddKeyedData("ab", "new"), old);
  EXPECT_EQ(Read(*table, table->IDOfKey("ab")), "new");
}

TEST_F(KeyedTable, RecordsWithoutKeyAreRefusedAndReplacementsKeepTheirKey) {
  auto table = OpenKeyed(PathOf("k.bt"));
  EXPECT_EQ(table->AddData("no key"), 0);
  // The refusal comes before an ID is handed out, so the first keyed record still gets the first
  // ID.
  EXPECT_EQ(table->GetLastID(), 0);
  const int32_t id = table->AddKeyedData("k", "first");
  EXPECT_EQ(table->ReplaceData(id, "pending"), id);  // in place
  table->FlushToFile(false, false);
  // After the flush the new data goes into a copy with its own ID, 2 for record 1. The key stays
  // on 1, reads through 1 return the new data, and the copy is not counted as a record.
  EXPECT_EQ(table->ReplaceData(id, "second"), id + 1);  // a copy in the file
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->IDOfKey("k"), id);
  EXPECT_EQ(Read(*table, id), "second");
  table->FlushToFile(false, false);
  table.reset();
  table = OpenKeyed(PathOf("k.bt"));
  EXPECT_EQ(Read(*table, table->IDOfKey("k")), "second");
  // Listing by position also names the record by its original ID, never by that of the copy.
  EXPECT_EQ(IDs(*table, OrderByPosition), (std::vector<int32_t>{id}));
}

TEST_F(KeyedTable, ClosedTableHasNoKeys) {
  // A plain big table's file: the trailer names another class.
  { OpenTable(PathOf("plain.bt"))->AddData("abc"); }
  const Bytes before = ReadBytes(PathOf("plain.bt"));
  auto table = OpenKeyed(PathOf("plain.bt"));
  // Create still returns an object when the file belongs to another class, so callers must check
  // IsOpen(); adds and lookups on it just return 0.
  EXPECT_FALSE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->AddKeyedData("k", "v"), 0);
  EXPECT_EQ(table->IDOfKey("k"), 0);
  EXPECT_EQ(table->IDAt(0), 0);
  // Destroys the table before the bytes are compared, so a write on closing would be noticed too.
  table.reset();
  EXPECT_EQ(ReadBytes(PathOf("plain.bt")), before);
}

TEST_F(KeyedTable, EraseAllLeavesAnEmptyTableThatOpensAgain) {
  auto table = DesignExample(true);
  table->EraseAll();
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->GetKeyCount(), 0);
  EXPECT_EQ(table->IDOfKey("a"), 0);
  // Numbering starts over: the file had reached ID 3, yet the first record after EraseAll gets 1.
  EXPECT_EQ(table->AddKeyedData("a", "fresh"), 1);
  table.reset();
  table = OpenKeyed(PathOf("k.bt"));
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(Read(*table, table->IDOfKey("a")), "fresh");
  // This time nothing is added before closing, so the file itself has to hold a valid table
  // without records.
  table->EraseAll();
  table.reset();
  table = OpenKeyed(PathOf("k.bt"));
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 0);
}

}  // namespace
}  // namespace apprepo::testing

// The record cursor: selections, walking, and what Post does in each edit state.
#include "repo_test_util.h"

namespace apprepo::testing {
namespace {

// Checks where a TBigTableQuery stands, and what its table holds, after selecting, finding,
// stepping, posting and deleting. Records go in through NewRecord, raw writes to the fields of
// Current, and Post; they are read back through the same Current. Tests that need an already
// written file let a first cursor go out of scope and open a second one on the same path.
class CursorTest : public RepoTest {
 protected:
  // A cursor over a table with one indexed text field "Key" and a text field "Value".
  std::unique_ptr<TBigTableQuery> OpenQuery() const {
    auto query = std::make_unique<TBigTableQuery>(path_, "T", 2);
    // Fields are defined only while the file has none, so a second opening of the same path keeps
    // the schema and records of the first.
    if (query->Table().Schema().FieldCount() == 0) {
      query->Table().DefineField("Key", fkUTF8Text, FieldIndexed);
      query->Table().DefineField("Value", fkUTF8Text, 0);
      query->Table().ApplyFieldChanges();
    }
    return query;
  }
  static void Set(TBigTableQuery& query, const char* name, const std::string& text) {
    // The name must belong to a defined field, because the pointer is used at once.
    const TTableFieldProperties* field = query.Table().Schema().FindField(name);
    query.Current().SetFieldRaw(field, field->EncodeText(text));
  }
  static std::string Get(const TBigTableQuery& query, const char* name) {
    const TTableFieldProperties* field = query.Table().Schema().FindField(name);
    return field->DecodeAsText(reinterpret_cast<const uint8_t*>(query.Current().Data.data()));
  }
  static void Insert(TBigTableQuery& query, const std::string& key, const std::string& value) {
    // NewRecord puts the cursor in the state in which Post adds a record instead of replacing the
    // one it stands on.
    query.NewRecord();
    Set(query, "Key", key);
    Set(query, "Value", value);
    query.Post();
  }
  static std::vector<int32_t> Walk(TBigTableQuery& query, bool reverse) {
    std::vector<int32_t> ids;
    // SelectAll already loads the first record, so the body reads before the first Next; its
    // result keeps an empty selection out of the loop.
    for (bool any = query.SelectAll(reverse); any && !query.AtEnd(); query.Next()) {
      ids.push_back(query.CurrentID());
    }
    return ids;
  }
};

TEST_F(CursorTest, EmptyTableSelectsNothing) {
  auto query = OpenQuery();
  EXPECT_FALSE(query->SelectAll(false));
  EXPECT_EQ(query->ResultCount(), 0);
  EXPECT_TRUE(query->AtEnd());
  EXPECT_FALSE(query->SelectAll(true));
  EXPECT_TRUE(query->AtEnd());
  EXPECT_FALSE(query->FindBy("Key", Variant("a")));
}

TEST_F(CursorTest, SelectAllWalksAscendingOrDescending) {
  auto query = OpenQuery();
  for (int i = 1; i <= 5; ++i) Insert(*query, "k" + std::to_string(i), "v" + std::to_string(i));
  query->Flush(false);
  // Deletion goes by ID, wherever the cursor stands. With 3 and 4 gone, a walk must step from 2
  // straight to 5.
  query->DeleteRecord(3);
  query->DeleteRecord(4);
  EXPECT_EQ(Walk(*query, true), (std::vector<int32_t>{5, 2, 1}));
  EXPECT_EQ(Walk(*query, false), (std::vector<int32_t>{1, 2, 5}));

  ASSERT_TRUE(query->SelectAll(false));
  EXPECT_EQ(Get(*query, "Value"), "v1");
  query->Next();
  query->Next();
  EXPECT_EQ(Get(*query, "Value"), "v5");
  query->Next();
  EXPECT_TRUE(query->AtEnd());
  EXPECT_EQ(query->CurrentID(), 5);  // nothing was read past the end
  query->Next();
  EXPECT_TRUE(query->AtEnd());
}

TEST_F(CursorTest, FindByLoadsTheMatchOrLeavesCurrentAsItWas) {
  auto query = OpenQuery();
  Insert(*query, "a", "first");
  Insert(*query, "b", "second");
  ASSERT_TRUE(query->FindBy("Key", Variant("b")));
  EXPECT_EQ(query->CurrentID(), 2);
  EXPECT_EQ(Get(*query, "Value"), "second");
  // A copy, because Current gives the cursor's own record, which a later find could overwrite.
  const TTableData before = query->Current();

  EXPECT_FALSE(query->FindBy("Key", Variant("c")));
  // A miss empties the selection but leaves the loaded record, so only the result of FindBy tells
  // whether Current is the match.
  EXPECT_EQ(query->ResultCount(), 0);
  EXPECT_TRUE(query->AtEnd());
  EXPECT_EQ(query->Current().ID, before.ID);
  EXPECT_EQ(query->Current().Data, before.Data);

  EXPECT_FALSE(query->FindBy("NoSuchField", Variant("a")));
  EXPECT_TRUE(query->AtEnd());
  EXPECT_EQ(query->CurrentID(), 2);
  // A field without an index is searched by a walk.
  ASSERT_TRUE(query->FindBy("value", Variant("first")));
  // The search named the field "value" though it was defined as "Value": names match whatever
  // their case.
  EXPECT_EQ(query->CurrentID(), 1);
}

TEST_F(CursorTest, PostDoesNothingRightAfterCreateOrAfterDelete) {
  {
    auto query = OpenQuery();
    Insert(*query, "a", "1");
  }
  auto query = OpenQuery();
  EXPECT_EQ(query->State(), EditNone);
  query->Post();
  EXPECT_EQ(query->Table().RecordCount(), 1);
  ASSERT_TRUE(query->FindBy("Key", Variant("a")));
  query->DeleteRecord(query->CurrentID());
  EXPECT_EQ(query->State(), EditDelete);
  // Current still holds the deleted record's data; posting it must not bring the record back.
  query->Post();
  EXPECT_EQ(query->Table().RecordCount(), 0);
}

TEST_F(CursorTest, EachPostOfANewRecordAddsOne) {
  auto query = OpenQuery();
  Insert(*query, "same", "x");
  EXPECT_EQ(query->Table().RecordCount(), 1);
  // Post leaves the cursor in its new-record state, so the same data is added again under another
  // ID.
  query->Post();
  EXPECT_EQ(query->Table().RecordCount(), 2);
  EXPECT_EQ(query->CurrentID(), 0);  // the cursor does not keep the new IDs
  ASSERT_TRUE(query->FindBy("Key", Variant("same")));
  EXPECT_EQ(query->ResultCount(), 2);
  EXPECT_EQ(query->CurrentID(), 1);
  query->Next();
  EXPECT_EQ(query->CurrentID(), 2);
  EXPECT_EQ(Get(*query, "Value"), "x");
}

TEST_F(CursorTest, EditAndPostKeepTheRecordID) {
  {
    auto query = OpenQuery();
    Insert(*query, "a", "old");
    Insert(*query, "b", "other");
  }
  {
    auto query = OpenQuery();
    ASSERT_TRUE(query->FindBy("Key", Variant("a")));
    query->EditRecord();
    Set(*query, "Value", "new");
    query->Post();
    query->Flush(false);
    // The record was already stored, yet the edit shows under its old ID 1.
    EXPECT_EQ(query->CurrentID(), 1);
  }
  auto query = OpenQuery();
  ASSERT_TRUE(query->FindBy("Key", Variant("a")));
  EXPECT_EQ(query->CurrentID(), 1);
  EXPECT_EQ(Get(*query, "Value"), "new");
  // Still 2: the replaced copy does not count as a record.
  EXPECT_EQ(query->Table().RecordCount(), 2);
}

TEST_F(CursorTest, FindByEncodesTheValueForTheFieldsKind) {
  auto query = std::make_unique<TBigTableQuery>(path_, "T", 2);
  query->Table().DefineField("Number", fkSigned32, FieldIndexed);
  query->Table().ApplyFieldChanges();
  const TTableFieldProperties* number = query->Table().Schema().FindField("Number");
  // The two sevens are entered with -3 between them, so finding both as one selection depends on
  // the index order, not on the order of entry.
  for (int32_t n : {7, -3, 7}) {
    query->NewRecord();
    query->Current().SetFieldRaw(number, number->EncodeInt32(n));
    query->Post();
  }
  ASSERT_TRUE(query->FindBy("Number", Variant::Int32(7)));
  EXPECT_EQ(query->ResultCount(), 2);
  EXPECT_FALSE(query->FindBy("Number", Variant::Int32(8)));
}

}  // namespace
}  // namespace apprepo::testing

// Validation rules, their messages, and the uniqueness rule of a FieldUnique field.
#include <gtest/gtest.h>

#include "buffers/FileBufferReader.h"
#include "buffers/FileBufferWriter.h"
#include "buffers/StoreException.h"
#include "buffers/Streams.h"
#include "schema/TableSchema.h"
#include "schema/Validation.h"
#include "schema_support.h"

namespace apprepo::test {
namespace {

// Refuses the texts listed in its parameters, saying why when asked to.
class TRefuseListedRule : public TValidate {
 public:
  TRefuseListedRule(const RawText& parameters, bool explain) : TValidate(parameters), explain_(explain) {}
  const char* ClassName() const override { return "TRefuseListedRule"; }
  bool Check(int32_t fieldPosition, const RawText& text, RawText& error) override {
    // Position and count are noted before the decision, so accepted texts count as well.
    lastPosition = fieldPosition;
    ++calls;
    // The brackets make this a match of whole entries: "[x][y]" refuses x and y, but "a" passes a
    // list of "[bad]" although the letter occurs in it.
    if (Parameters.find("[" + text + "]") == std::string::npos) return true;
    // Without explain_ the error stays empty, which leaves the schema to build a message from the
    // rule's display name.
    if (explain_) error = "listed: " + text;
    return false;
  }
  int32_t lastPosition = -1;
  int calls = 0;

 private:
  bool explain_;
};

// Changes no text; the tests need it for its class name and for its place in a field's FilterList.
class TUpperFilter : public TFilter {
 public:
  using TFilter::TFilter;
  const char* ClassName() const override { return "TUpperFilter"; }
  void Process(int32_t, RawText&) override {}
};

// Derives from the common base directly, so it fits neither of a field's two lists and AttachRule
// has to turn it down.
class TNeitherRule : public TFilterOrValidate {
 public:
  using TFilterOrValidate::TFilterOrValidate;
  const char* ClassName() const override { return "TNeitherRule"; }
};

TEST(Validation, RuleDisplayNames) {
  EXPECT_EQ(RuleDisplayName(TValidateTableUniqueField()), "Validate table unique field");
  // The leading T is dropped and each further capital starts a new word in lower case:
  // TRefuseListedRule becomes "Refuse listed rule".
  EXPECT_EQ(RuleDisplayName(TRefuseListedRule("", false)), "Refuse listed rule");
  EXPECT_EQ(RuleDisplayName(TUpperFilter("")), "Upper filter");
}

TEST(Validation, AttachRuleSortsRulesIntoTheirLists) {
  TTableFieldProperties field("F", fkUTF8Text);
  EXPECT_EQ(field.AttachRule(nullptr), nullptr);
  EXPECT_EQ(field.AttachRule(std::make_unique<TNeitherRule>("")), nullptr);
  auto filter = std::make_unique<TUpperFilter>("p");
  // The address is taken before the move, because filter is null afterwards. It shows that
  // AttachRule answers the very object it was given.
  TFilterOrValidate* filterSeen = filter.get();
  EXPECT_EQ(field.AttachRule(std::move(filter)), filterSeen);
  TFilterOrValidate* rule = field.AttachRule(std::make_unique<TValidateTableUniqueField>());
  ASSERT_NE(rule, nullptr);
  // A count of one also shows that the null and the TNeitherRule left nothing behind. The
  // assertion stops the test before element 0 of an empty list could be read.
  ASSERT_EQ(field.FilterList.size(), 1u);
  EXPECT_EQ(field.FilterList[0]->Parameters, "p");
  ASSERT_EQ(field.ValidatorList.size(), 1u);
  EXPECT_EQ(field.ValidatorList[0].get(), rule);
}

class ValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema = std::make_unique<TTableSchema>("T");
    first = schema->AddField("A", fkUTF8Text, 0);
    second = schema->AddField("B", fkUTF8Text, 0);
    store.Bind(*schema);
  }
  // Joins the two length-prefixed texts in field order, A then B. The default position -1 stands
  // for a record that is not stored yet.
  RawText Validate(const std::string& a, const std::string& b, int32_t position = -1) {
    const std::string record = TextRecord(a) + TextRecord(b);
    return schema->ValidateRecord(Ptr(record), Len(record), position);
  }

  std::unique_ptr<TTableSchema> schema;
  TTableFieldProperties* first = nullptr;
  TTableFieldProperties* second = nullptr;
  MemoryRecords store;
};

TEST_F(ValidationTest, FirstRefusalWinsInFieldAndRuleOrder) {
  // The cast holds because AttachRule returns the attached object itself. The field owns the rule
  // from here on, so the pointer is good only as long as the schema lives.
  auto* quiet = static_cast<TRefuseListedRule*>(second->AttachRule(std::make_unique<TRefuseListedRule>("[x]", false)));
  auto* loud = static_cast<TRefuseListedRule*>(second->AttachRule(std::make_unique<TRefuseListedRule>("[x][y]", true)));
  // Attached last, but to the first field, so it is asked before both rules of B.
  first->AttachRule(std::make_unique<TRefuseListedRule>("[bad]", true));

  EXPECT_EQ(Validate("ok", "ok"), "");
  EXPECT_EQ(Validate("ok", "y"), "listed: y");
  EXPECT_EQ(Validate("ok", "x"), "\"Refuse listed rule\" rule failed");
  // The two calls came from "ok" and "y".
  EXPECT_EQ(loud->calls, 2);  // not asked once the first rule refused x
  // The rule is told the field's index in the table, and B is the second field.
  EXPECT_EQ(quiet->lastPosition, 1);
  EXPECT_EQ(Validate("bad", "x"), "listed: bad");
}

TEST_F(ValidationTest, AMalformedRecordIsInvalidContent) {
  // A holds one letter, but B announces four bytes and only one follows.
  const std::string record = Bytes({0x01, 0x41, 0x04, 0x42});
  EXPECT_THROW(schema->ValidateRecord(Ptr(record), Len(record), -1), EStoreException);
}

// A unique text field U over the in-memory records, driven as the record table does.
class UniqueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    schema = std::make_unique<TTableSchema>("T");
    // No rule is attached by hand: the FieldUnique flag alone brings both the index and the
    // uniqueness rule.
    field = schema->AddField("U", fkUTF8Text, FieldUnique);
    store.Bind(*schema);
  }
  // CheckConstraint, store, UpdateIndexes; the error text (empty when stored).
  RawText Add(const std::string& text) {
    const std::string record = TextRecord(text);
    RawText error = schema->ValidateRecord(Ptr(record), Len(record), -1);
    if (!error.empty()) return error;
    // The record is stored first so that the getter can already serve its position when the index
    // is updated.
    const int32_t position = store.Add(record);
    // An old position of -1 with no old bytes marks a new record.
    schema->UpdateIndexes(-1, position, Ptr(record), Len(record), nullptr, 0);
    return error;
  }
  RawText Replace(int32_t position, const std::string& text) {
    const std::string record = TextRecord(text);
    // Passing the record's own position keeps its present value from counting as a duplicate of
    // itself.
    RawText error = schema->ValidateRecord(Ptr(record), Len(record), position);
    if (!error.empty()) return error;
    // A copy, not a reference: the Add below may reallocate the vector and leave a reference
    // dangling.
    const std::string old = store.records[static_cast<size_t>(position)];
    // The new version gets a new position. The old one stays in the store, and it is UpdateIndexes
    // that swaps the two in the index.
    const int32_t moved = store.Add(record);
    schema->UpdateIndexes(position, moved, Ptr(record), Len(record), Ptr(old), Len(old));
    return error;
  }

  std::unique_ptr<TTableSchema> schema;
  TTableFieldProperties* field = nullptr;
  MemoryRecords store;
};

TEST_F(UniqueTest, DuplicatesAreRefusedAndOwnValuesAccepted) {
  EXPECT_EQ(Add("A"), "");
  EXPECT_EQ(Add("B"), "");
  EXPECT_EQ(Add("A"), "Value already used for this unique key field");
  EXPECT_EQ(field->OrderedCount, 2);
  // The stored texts are A at 0 and B at 1, since the refused one was not added. This replacement
  // moves A to position 2, which is why the next line replaces 2.
  EXPECT_EQ(Replace(0, "A"), "");  // its own value
  EXPECT_EQ(Replace(2, "B"), "Value already used for this unique key field");
  // B becomes C at position 3, so its old value leaves the index and B can be added again at 4.
  EXPECT_EQ(Replace(1, "C"), "");
  EXPECT_EQ(Add("B"), "");  // free again
  // A, C and B are indexed, although the store holds five records by now.
  EXPECT_EQ(field->OrderedCount, 3);
  EXPECT_FALSE(field->NeedsSort);
}

TEST_F(UniqueTest, AnEmptyValueFailsTheRuleByName) {
  // The rule refuses an empty text without giving a reason, so the message falls back to its
  // display name.
  EXPECT_EQ(Add(""), "\"Validate table unique field\" rule failed");
  EXPECT_EQ(field->OrderedCount, 0);
}

TEST_F(UniqueTest, AUniqueFieldReadFromAFileStillRefusesDuplicates) {
  EXPECT_EQ(Add("A"), "");
  TStringStream stream;
  TFileBufferWriter writer(stream, 4096);
  schema->SaveSchema(writer);
  // The writer buffers its output, so the stream may lack bytes until this flush.
  writer.FlushBuffer();
  const std::string block = stream.Bytes();

  TTableSchema loaded("T");
  // The loaded schema has no getter of its own; it is given the same records, so positions saved
  // in the index still lead to the right texts.
  store.Bind(loaded);
  TFileBufferReader reader;
  reader.AttachBytes(Ptr(block), Len(block));
  loaded.LoadSchema(reader, 1);
  const std::string duplicate = TextRecord("A");
  EXPECT_EQ(loaded.ValidateRecord(Ptr(duplicate), Len(duplicate), -1),
            "Value already used for this unique key field");
  const std::string fresh = TextRecord("B");
  ASSERT_EQ(loaded.ValidateRecord(Ptr(fresh), Len(fresh), -1), "");
  const int32_t position = store.Add(fresh);
  EXPECT_NO_THROW(loaded.UpdateIndexes(-1, position, Ptr(fresh), Len(fresh), nullptr, 0));
  // One entry came with the file and one from the update above, so the index itself was saved, not
  // just the field's definition.
  EXPECT_EQ(loaded.FindField("U")->OrderedCount, 2);
}

TEST(UniqueRule, RefusesWithoutAnIndexedField) {
  TValidateTableUniqueField rule;
  RawText error;
  // With no field to look in, the rule refuses rather than accepts, and gives no reason.
  EXPECT_FALSE(rule.Check(0, "A", error));
  EXPECT_EQ(error, "");
  // This field exists but lacks the FieldUnique flag, and the outcome is the same.
  TTableFieldProperties plain("P", fkUTF8Text);
  rule.CheckedField = &plain;
  EXPECT_FALSE(rule.Check(0, "A", error));
  EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace apprepo::test

// Extension values: setting, reading, enumerating, counting and clearing them.
#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

class ExtTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    ASSERT_EQ(Install("ed", "1", "p"), 0);
    ASSERT_EQ(Install("calc", "1", "q"), 0);
  }
};

TEST_F(ExtTest, SetThenGetGivesTheValueForThatApplicationOnly) {
  ASSERT_EQ(SetExt("ed", "Color", "red"), 0);
  EXPECT_EQ(GetExt("ed", "Color").result, 0);
  EXPECT_EQ(GetExt("ed", "Color").text, "red");
  // The field exists for every application, empty until set.
  const TextAnswer other = GetExt("calc", "Color");
  EXPECT_EQ(other.result, 0);
  EXPECT_EQ(other.text, "");
  // Names compare without regard to ASCII case and name one field.
  ASSERT_EQ(SetExt("ed", "COLOR", "blue"), 0);
  EXPECT_EQ(GetExt("ed", "color").text, "blue");
  EXPECT_EQ(ExtCount("ed").count, 1);
  // The other values of the record stay.
  EXPECT_EQ(Query("ed").path, "p");
}

TEST_F(ExtTest, AnswersForUnknownPIDsAndFields) {
  ASSERT_EQ(SetExt("ed", "Color", "red"), 0);
  EXPECT_EQ(GetExt("ed", "Size").result, 2);
  EXPECT_EQ(GetExt("ed", "Size").text, kUntouched);
  EXPECT_EQ(GetExt("nobody", "Color").result, 1);
  EXPECT_EQ(GetExt("nobody", "Color").text, kUntouched);
  EXPECT_EQ(ClearExt("ed", "Size"), 2);
  EXPECT_EQ(ClearExt("nobody", "Color"), 1);
  EXPECT_EQ(GetExtAt("nobody", 0).result, 1);
  const CountAnswer count = ExtCount("nobody");
  EXPECT_EQ(count.result, 1);
  EXPECT_EQ(count.count, 0);  // set to 0 on every answer but success
}

TEST_F(ExtTest, SetForAnUnknownPIDStillDefinesTheField) {
  EXPECT_EQ(SetExt("nobody", "Color", "red"), 1);
  EXPECT_EQ(ExtCount("ed").count, 1);
  const TextAnswer value = GetExt("ed", "Color");
  EXPECT_EQ(value.result, 0);
  EXPECT_EQ(value.text, "");
}

TEST_F(ExtTest, ClearEmptiesOneValueAndKeepsTheField) {
  ASSERT_EQ(SetExt("ed", "Color", "red"), 0);
  ASSERT_EQ(SetExt("calc", "Color", "green"), 0);
  ASSERT_EQ(ClearExt("ed", "color"), 0);
  const TextAnswer cleared = GetExt("ed", "Color");
  EXPECT_EQ(cleared.result, 0);
  EXPECT_EQ(cleared.text, "");
  EXPECT_EQ(GetExt("calc", "Color").text, "green");
  EXPECT_EQ(ExtCount("ed").count, 1);
}

TEST_F(ExtTest, EnumerationByIndexGivesFullNamesInDefinitionOrder) {
  ASSERT_EQ(SetExt("ed", "A", "1"), 0);
  ASSERT_EQ(SetExt("ed", "B", "2"), 0);
  const CountAnswer count = ExtCount("calc");
  EXPECT_EQ(count.result, 0);
  EXPECT_EQ(count.count, 2);  // the schema's count, the same for every application
  struct Case {
    int32_t index;
    int32_t result;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {0, 0, "ext_A", "1"},
      {1, 0, "ext_B", "2"},
      {2, 2, kUntouched, kUntouched},
      {-1, 0, "", ""},  // signed comparison: a negative index passes and finds nothing
  };
  for (const Case& c : cases) {
    const ExtAtAnswer answer = GetExtAt("ed", c.index);
    EXPECT_EQ(answer.result, c.result) << c.index;
    EXPECT_EQ(answer.name, c.name) << c.index;
    EXPECT_EQ(answer.value, c.value) << c.index;
  }
}

TEST_F(ExtTest, ValuesGoWithTheApplication) {
  ASSERT_EQ(SetExt("ed", "Color", "red"), 0);
  ASSERT_EQ(Remove("ed"), 0);
  ASSERT_EQ(Install("ed", "2", "p"), 0);
  const TextAnswer value = GetExt("ed", "Color");
  EXPECT_EQ(value.result, 0);
  EXPECT_EQ(value.text, "");
}

// A name that cannot be part of a field name stores nothing, and says so.
TEST_F(ExtTest, NameThatCannotBeAFieldAnswersTwo) {
  for (const char* name : {"a-b", "two words", "caf\xc3\xa9", "x;y"}) {
    EXPECT_EQ(SetExt("ed", name, "v"), 2) << name;
    EXPECT_EQ(GetExt("ed", name).result, 2) << name;
  }
  EXPECT_EQ(ExtCount("ed").count, 0);
  // The PID is still looked up first.
  EXPECT_EQ(SetExt("nobody", "a-b", "v"), 1);
  // The empty name is the field "ext_" itself, which is valid.
  EXPECT_EQ(SetExt("ed", "", "v"), 0);
  EXPECT_EQ(GetExt("ed", "").text, "v");
  EXPECT_EQ(GetExtAt("ed", 0).name, "ext_");
}

TEST_F(ExtTest, FullSchemaAnswersTwo) {
  // A stored schema holds at most 63 fields: the nine of the repository and 54 extensions.
  constexpr int kRoomForExtensions = 63 - 9;
  for (int index = 0; index < kRoomForExtensions; ++index) {
    ASSERT_EQ(SetExt("ed", "f" + std::to_string(index), std::to_string(index)), 0) << index;
  }
  EXPECT_EQ(SetExt("ed", "oneTooMany", "v"), 2);
  EXPECT_EQ(ExtCount("ed").count, kRoomForExtensions);
  // The repository is still sound and complete.
  EXPECT_EQ(GetExt("ed", "f53").text, "53");
  EXPECT_EQ(Query("calc").path, "q");
}

}  // namespace
}  // namespace apprepo::exports_test

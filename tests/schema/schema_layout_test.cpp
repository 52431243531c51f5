// Names, the placement rule of AddField, the record layout and the operations on record bytes.
#include <gtest/gtest.h>

#include "buffers/StoreException.h"
#include "schema/TableDataException.h"
#include "schema/TableSchema.h"
#include "schema_support.h"

namespace apprepo::test {
namespace {

// Lists the names in layout order, which is the order of the values in a record and can differ
// from the order of the AddField calls.
std::vector<std::string> FieldNames(const TTableSchema& schema) {
  std::vector<std::string> names;
  for (const auto& field : schema.FieldList) names.push_back(field->Name);
  return names;
}

TEST(SchemaNames, IdentifiersAndReservedNames) {
  struct Case {
    const char* name;
    bool identifier;
    bool reserved;
  };
  const Case cases[] = {
      {"PID", true, false},   {"_x9", true, false}, {"a", true, false},  {"1abc", false, false},
      {"a-b", false, false},  {"", false, false},   {"ab c", false, false}, {"\xC3\xA9", false, false},
      {"id", true, true},     {"iD", true, true},   {"RowID", true, true}, {"ROWID", true, true},
      {"rowid", true, true},  {"IDs", true, false}, {"Row_ID", true, false}, {"I", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIdentifier(c.name), c.identifier) << c.name;
    // Reserved names are valid identifiers too, so neither check can replace the other. The
    // comparison ignores case but covers the whole name: IDs and Row_ID are free to use.
    EXPECT_EQ(IsIDName(c.name), c.reserved) << c.name;
  }
  EXPECT_TRUE(SameFieldName("AppName", "APPNAME"));
  // A name that is only the beginning of the other does not match.
  EXPECT_FALSE(SameFieldName("AppName", "AppNam"));
}

TEST(SchemaNames, ConstructorRefusesANameThatIsNoIdentifier) {
  for (const char* name : {"", "1x", "a b"}) {
    try {
      TTableSchema schema(name);
      FAIL() << "accepted " << name;
    } catch (const ETableDataException& e) {
      // The refused name appears in the message unchanged; for the empty name nothing stands
      // between the parentheses.
      EXPECT_EQ(std::string(e.what()), std::string("Invalid TTableSchema.Create(") + name + ")");
    }
  }
  TTableSchema schema("AppRepoTable");
  EXPECT_EQ(schema.TableName, "AppRepoTable");
  EXPECT_EQ(schema.FieldCount(), 0);
  // -1 means there is no variable field, since 0 is a valid index, as the application schema
  // shows.
  EXPECT_EQ(schema.FirstVariableField, -1);
}

TEST(SchemaLayout, ApplicationFieldsKeepDefinitionOrder) {
  auto schema = MakeAppSchema();
  EXPECT_EQ(FieldNames(*schema), AppFieldNames());
  EXPECT_EQ(schema->VariableStart, 0);
  EXPECT_EQ(schema->FirstVariableField, 0);
  for (int32_t i = 0; i < 9; ++i) {
    const TTableFieldProperties* field = schema->FieldByIndex(i);
    // A variable field has no constant offset. It holds a negative number instead, counting from
    // -1 for the first field of the variable part.
    EXPECT_EQ(field->Offset, -(i + 1));
    EXPECT_EQ(field->FieldNumber, i);
    EXPECT_EQ(field->Owner, schema.get());
    EXPECT_EQ(field->DefaultValue, Bytes({0}));
  }
  // An empty text is one zero length byte, so nine texts make nine zero bytes.
  EXPECT_EQ(schema->DefaultRecord, std::string(9, '\0'));
  EXPECT_EQ(schema->DefaultRecordLength, 9);
  // One bit per field by its index: the nine low bits are set because each of the nine fields
  // starts with a length prefix.
  EXPECT_EQ(schema->PrefixedSet, 0x1FFu);
  EXPECT_EQ(schema->OutsideSet, 0u);
  // An index outside the list, on either side, answers null instead of failing.
  EXPECT_EQ(schema->FieldByIndex(9), nullptr);
  EXPECT_EQ(schema->FieldByIndex(-1), nullptr);
  // Lookup ignores case but needs the full name, so SvcBi finds nothing.
  EXPECT_EQ(schema->FindField("svcbin"), schema->FieldByIndex(7));
  EXPECT_EQ(schema->FindField("SvcBi"), nullptr);
}

TEST(SchemaLayout, PlacementRule) {
  struct Step {
    const char* name;
    FieldKind kind;
    FieldOptions options;
    std::vector<std::string> order;  // after the step
  };
  // The steps build on one another in a single schema. Among fixed fields without an index, b goes
  // in front of the equally wide a, while the one-byte kinds c and f close the fixed part.
  const Step fixedSteps[] = {
      {"a", fkSigned32, 0, {"a"}},
      {"b", fkSigned32, 0, {"b", "a"}},
      {"c", fkUnsigned8, 0, {"b", "a", "c"}},
      {"d", fkSigned64, FieldIndexed, {"d", "b", "a", "c"}},
      {"e", fkUnsigned16, FieldIndexed, {"d", "e", "b", "a", "c"}},
      {"t", fkUTF8Text, 0, {"d", "e", "b", "a", "c", "t"}},
      // A small fixed field goes where the variable part starts, an indexed one after the
      // indexed fixed fields, an indexed variable one first in the variable part.
      {"f", fkFlag, 0, {"d", "e", "b", "a", "c", "f", "t"}},
      {"g", fkUnsigned24, FieldUnique, {"d", "e", "g", "b", "a", "c", "f", "t"}},
      {"v", fkVarSigned32, FieldIndexed, {"d", "e", "g", "b", "a", "c", "f", "v", "t"}},
      {"w", fkBytes, FieldIndexed, {"d", "e", "g", "b", "a", "c", "f", "v", "w", "t"}},
      {"o", fkBytesOutside, FieldIndexed, {"d", "e", "g", "b", "a", "c", "f", "v", "w", "t", "o"}},
  };
  TTableSchema schema("T");
  for (const Step& step : fixedSteps) {
    // Has to stop the test at once, because the expected order of each later step relies on this
    // field being there.
    ASSERT_NE(schema.AddField(step.name, step.kind, step.options), nullptr) << step.name;
    EXPECT_EQ(FieldNames(schema), step.order) << "after " << step.name;
  }
  // d 8 bytes, e 2, g 3, b 4, a 4, c 1, f 1: the variable part starts at 23.
  const std::vector<int32_t> offsets = {0, 8, 10, 13, 17, 21, 22, -1, -2, -3, -4};
  // A fixed offset is the sum of the widths before it, so g is at 8 + 2 = 10 and b at 10 + 3 = 13.
  // From index 7 on the negative numbering of the variable part takes over.
  for (int32_t i = 0; i < schema.FieldCount(); ++i) {
    EXPECT_EQ(schema.FieldByIndex(i)->Offset, offsets[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(schema.VariableStart, 23);
  EXPECT_EQ(schema.FirstVariableField, 7);
  // Only w and t carry a length prefix. The varint v at index 7 shows its own end, and o is
  // tracked in OutsideSet instead.
  EXPECT_EQ(schema.PrefixedSet, (1u << 8) | (1u << 9));
  EXPECT_EQ(schema.OutsideSet, 1u << 10);
  // 23 fixed bytes, then one 00 for each of v, w and t; nothing for the outside field.
  EXPECT_EQ(schema.DefaultRecord, std::string(26, '\0'));
  // FieldUnique brings FieldIndexed with it, which is also why g was placed among the indexed
  // fields.
  EXPECT_EQ(schema.FindField("g")->Options, FieldIndexed | FieldUnique);
  // An outside field loses the index option it was given and has no default bytes, because it
  // takes no room in the record.
  EXPECT_EQ(schema.FindField("o")->Options, 0);
  EXPECT_EQ(schema.FindField("o")->DefaultValue, "");
  EXPECT_EQ(schema.FindField("g")->ValidatorList.size(), 1u);
  EXPECT_EQ(schema.NewFields.size(), 11u);
}

TEST(SchemaLayout, IndexedTextAfterTheApplicationFieldsComesRightAfterPID) {
  auto schema = MakeAppSchema();
  TTableFieldProperties* field = schema->AddField("ext_Key", fkUTF8Text, FieldIndexed);
  ASSERT_NE(field, nullptr);
  // PID is the only indexed field of the application schema, so the new one goes directly behind
  // it and moves Ver from 1 to 2.
  EXPECT_EQ(field->FieldNumber, 1);
  EXPECT_EQ(schema->FieldByIndex(2)->Name, "Ver");
  ASSERT_EQ(schema->NewFields.size(), 1u);
  // Ten fields fill bits 0 to 9, and the new field at index 1 is taken out, which leaves 0x3FD.
  EXPECT_EQ(schema->OldFieldSet(), 0x3FFu & ~0x2u);
}

TEST(SchemaLayout, AddFieldRefusals) {
  auto schema = MakeAppSchema();
  struct Case {
    const char* name;
    // A plain int, so that 17 and 255, which are no valid kinds, can be passed through the cast.
    int kind;
  };
  // The names fail as reserved, as no identifiers, or, for appname, as already present in another
  // case. Fresh is a usable name, so its three rows can fail only on the kind.
  const Case cases[] = {{"id", fkUTF8Text},   {"RowID", fkUTF8Text}, {"1abc", fkUTF8Text},
                        {"a-b", fkUTF8Text},  {"", fkUTF8Text},      {"appname", fkUTF8Text},
                        {"Fresh", fkNone},    {"Fresh", 17},         {"Fresh", 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(schema->AddField(c.name, static_cast<FieldKind>(c.kind), 0), nullptr) << c.name;
  }
  // A refusal is reported by null alone and must leave the fields and the list of new fields
  // untouched.
  EXPECT_EQ(schema->FieldCount(), 9);
  EXPECT_FALSE(schema->HasNewFields());
}

TEST(SchemaLayout, SixtyThreeFieldsAtMost) {
  TTableSchema schema("T");
  for (int i = 0; i < kMaxFieldCount; ++i) {
    ASSERT_NE(schema.AddField("f" + std::to_string(i), fkVarUnsigned32, 0), nullptr) << i;
  }
  // The name is valid and unused, so only the limit of 63 fields can refuse it.
  EXPECT_EQ(schema.AddField("f63", fkVarUnsigned32, 0), nullptr);
  EXPECT_EQ(schema.FieldCount(), 63);
  // Each varint field has the one-byte default 00.
  EXPECT_EQ(schema.DefaultRecordLength, 63);
  schema.ClearFields();
  EXPECT_EQ(schema.FieldCount(), 0);
  // The list of new fields has to be emptied together with the fields it refers to, and the
  // default record goes back to empty.
  EXPECT_FALSE(schema.HasNewFields());
  EXPECT_EQ(schema.DefaultRecord, "");
}

// Three text fields a, b, c.
std::unique_ptr<TTableSchema> ThreeTexts() {
  auto schema = std::make_unique<TTableSchema>("T");
  // Without options each text is appended, so a, b and c have the indexes 0, 1 and 2.
  for (const char* name : {"a", "b", "c"}) schema->AddField(name, fkUTF8Text, 0);
  return schema;
}

TEST(SchemaRecord, FieldValueAtStepsOverTheValuesBefore) {
  auto schema = ThreeTexts();
  // The text ab, an empty text and the text c, so the values start at 0, 3 and 4.
  const std::string record = Bytes({0x02, 0x61, 0x62, 0x00, 0x01, 0x63});
  const uint8_t* base = Ptr(record);
  // The pointer answered is to the length prefix, not to the first character of the text.
  EXPECT_EQ(schema->FieldValueAt(base, schema->FieldByIndex(0)), base);
  EXPECT_EQ(schema->FieldValueAt(base, schema->FieldByIndex(1)), base + 3);
  EXPECT_EQ(schema->FieldValueAt(base, schema->FieldByIndex(2)), base + 4);
  // This overload is given the record's size and must agree with the one that goes by the prefixes
  // alone.
  EXPECT_EQ(schema->FieldValueAt(base, Len(record), schema->FieldByIndex(2)), base + 4);
  EXPECT_EQ(schema->RecordLength(base), 6u);
  EXPECT_EQ(schema->CheckRecord(base, Len(record)), 6u);
  // A missing record or a missing field gives null, not an exception.
  EXPECT_EQ(schema->FieldValueAt(nullptr, schema->FieldByIndex(0)), nullptr);
  EXPECT_EQ(schema->FieldValueAt(base, nullptr), nullptr);
}

TEST(SchemaRecord, MixedKindsAndLongPrefixes) {
  TTableSchema schema("T");
  schema.AddField("n", fkSigned32, 0);
  schema.AddField("v", fkVarUnsigned64, 0);
  schema.AddField("o", fkBytesOutside, 0);
  schema.AddField("t", fkBytes, 0);
  schema.AddField("u", fkVarSigned32, 0);
  const std::string text(200, 'x');
  // n takes bytes 0 to 3 and the varint v bytes 4 to 6. The prefix C8 01 means 72 + 128 = 200, so
  // t runs from 7 to 208 and u is the single byte at 209.
  const std::string record = Bytes({1, 0, 0, 0}) + Bytes({0xAC, 0x82, 0x01}) + Bytes({0xC8, 0x01}) +
                             text + Bytes({0x03});
  const uint8_t* base = Ptr(record);
  EXPECT_EQ(schema.FieldValueAt(base, schema.FindField("v")), base + 4);
  // The outside field takes no bytes, so its place is the same as that of t, the next value.
  EXPECT_EQ(schema.FieldValueAt(base, schema.FindField("o")), base + 7);
  EXPECT_EQ(schema.FieldValueAt(base, schema.FindField("t")), base + 7);
  EXPECT_EQ(schema.FieldValueAt(base, schema.FindField("u")), base + 209);
  EXPECT_EQ(schema.FieldValueAt(base, Len(record), schema.FindField("u")), base + 209);
  // The sum is 4 + 3 + 2 + 200 + 1 = 210 bytes.
  EXPECT_EQ(schema.RecordLength(base), record.size());
  EXPECT_EQ(schema.CheckRecord(base, Len(record)), record.size());
  // Bytes after the last value are passed over, not counted.
  const std::string longer = record + "zz";
  EXPECT_EQ(schema.CheckRecord(Ptr(longer), Len(longer)), record.size());
}

TEST(SchemaRecord, MalformedRecordsAreInvalidContentNotReadsPastTheEnd) {
  // A fixed number, a text and a varint in turn, so that a record can be cut short inside each
  // sort of value.
  TTableSchema schema("T");
  schema.AddField("n", fkUnsigned16, 0);
  schema.AddField("t", fkUTF8Text, 0);
  schema.AddField("v", fkVarUnsigned32, 0);
  const std::string cases[] = {
      Bytes({}),                              // nothing at all
      Bytes({0x01}),                          // fixed part cut short
      Bytes({0x01, 0x00}),                    // no text value
      Bytes({0x01, 0x00, 0x05, 0x61}),        // text length runs past the end
      Bytes({0x01, 0x00, 0x80}),              // length prefix without its last byte
      Bytes({0x01, 0x00, 0x00, 0x80, 0x80}),  // varint without its last byte
      Bytes({0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),  // a 4 GiB text in 7 bytes
  };
  for (const std::string& record : cases) {
    // Copied into a buffer of exactly its size so that ASan sees any read past it.
    std::vector<uint8_t> exact(record.begin(), record.end());
    // The empty case is passed as a null pointer with size 0, and CheckRecord must refuse that as
    // well.
    const uint8_t* data = exact.empty() ? nullptr : exact.data();
    try {
      schema.CheckRecord(data, static_cast<uint32_t>(exact.size()));
      if (data != nullptr) schema.FieldValueAt(data, static_cast<uint32_t>(exact.size()), schema.FindField("v"));
      FAIL() << "accepted " << Hex(record);
    } catch (const EStoreException& e) {
      EXPECT_STREQ(e.what(), kInvalidContent) << Hex(record);
    }
  }
}

TEST(SchemaRecord, UpdateFieldData) {
  auto schema = ThreeTexts();
  const std::string record = Bytes({0x02, 0x61, 0x62, 0x00, 0x01, 0x63});
  struct Case {
    int32_t position;
    std::string value;
    std::string expected;
  };
  // A value comes with its own length prefix. An empty value puts the field's default in its
  // place, so position 2 turns from 01 63 into 00. A position outside the fields, such as 3 or -1,
  // gives an unchanged copy of the record.
  const Case cases[] = {
      {1, Bytes({0x03, 0x78, 0x79, 0x7A}), Bytes({0x02, 0x61, 0x62, 0x03, 0x78, 0x79, 0x7A, 0x01, 0x63})},
      {1, "", record},
      {0, Bytes({0x00}), Bytes({0x00, 0x00, 0x01, 0x63})},
      {2, "", Bytes({0x02, 0x61, 0x62, 0x00, 0x00})},
      {3, Bytes({0x01, 0x41}), record},
      {-1, Bytes({0x01, 0x41}), record},
  };
  for (const Case& c : cases) {
    // Starts with other content to show that the result is replaced, not appended to, even when no
    // field changes.
    TValueBytes result = "old";
    schema->UpdateFieldData(Ptr(record), Len(record), c.position, result, c.value);
    EXPECT_EQ(Hex(result), Hex(c.expected)) << "position " << c.position;
  }
  // No record stands for the default record.
  TValueBytes result;
  // The default record is 00 00 00; its last value is replaced by the text A.
  schema->UpdateFieldData(nullptr, 0, 2, result, Bytes({0x01, 0x41}));
  EXPECT_EQ(Hex(result), Hex(Bytes({0x00, 0x00, 0x01, 0x41})));
  // The value may be the result string itself.
  TValueBytes same = Bytes({0x01, 0x5A});
  // The result may be built only after the value has been read, or the new field would be lost
  // here.
  schema->UpdateFieldData(Ptr(record), Len(record), 0, same, same);
  EXPECT_EQ(Hex(same), Hex(Bytes({0x01, 0x5A, 0x00, 0x01, 0x63})));
}

TEST(SchemaRecord, UpdateFieldDataRefusesToWriteOverItsInput) {
  auto schema = ThreeTexts();
  TValueBytes record = Bytes({0x02, 0x61, 0x62, 0x00, 0x01, 0x63});
  try {
    // The result string owns the bytes being read, so writing to it would destroy the parts of the
    // record still to be copied.
    schema->UpdateFieldData(Ptr(record), Len(record), 1, record, Bytes({0x00}));
    FAIL();
  } catch (const ETableDataException& e) {
    EXPECT_STREQ(e.what(), "In-place call of TTableSchema.UpdateFieldData");
  }
  // The refusal has to come before the first write, which leaves the input as it was.
  EXPECT_EQ(Hex(record), "02 61 62 00 01 63");
  // A truncated record is refused, not read past its end.
  const std::string cut = Bytes({0x02, 0x61, 0x62, 0x05});
  TValueBytes result;
  EXPECT_THROW(schema->UpdateFieldData(Ptr(cut), Len(cut), 2, result, Bytes({0x00})), EStoreException);
}

TEST(SchemaRecord, FixedFieldAfterAVariableOneIsAnAssertionFailure) {
  TTableSchema schema("T");
  schema.AddField("t", fkUTF8Text, 0);
  schema.AddField("n", fkSigned32, 0);  // placed first, so the layout holds
  // Puts the text ahead of the number, an order AddField does not produce. A fixed field needs a
  // constant offset, which it cannot have after a value of varying length.
  std::swap(schema.FieldList[0], schema.FieldList[1]);
  // The same order read from a stored block is reported as invalid content instead; here the list
  // was changed in memory.
  EXPECT_THROW(schema.RecomputeLayout(), EAssertionFailed);
}

}  // namespace
}  // namespace apprepo::test

// The record buffer: initialising, changing values in place or by rebuilding, access by name.
#include <gtest/gtest.h>

#include "buffers/StoreException.h"
#include "schema/TableData.h"
#include "schema/TableDataException.h"
#include "schema/TableSchema.h"
#include "schema_support.h"

namespace apprepo::test {
namespace {

// Passes when action throws ETableDataException with exactly this text. An exception of another
// type is not caught here and ends the calling test. FAIL() returns from this helper alone, so the
// calling test runs on after a missing exception.
void ExpectMessage(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    FAIL() << "no exception, expected " << message;
  } catch (const ETableDataException& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

TEST(TableData, NewApplicationRecordThenAPID) {
  auto schema = MakeAppSchema();
  TTableData record;
  record.InitRecord(schema.get(), 0);
  EXPECT_EQ(record.ID, 0);
  EXPECT_EQ(record.Table, schema.get());
  // Nine empty texts take one zero length byte each.
  EXPECT_EQ(record.Data, std::string(9, '\0'));
  record.SetFieldRaw(schema->FindField("PID"), Bytes({0x03, 0x41, 0x42, 0x43}));
  // PID's single zero byte grows to a length byte and three letters, so the record goes from 9 to
  // 12 bytes and the eight later fields shift without changing.
  EXPECT_EQ(Hex(record.Data), Hex(Bytes({0x03, 0x41, 0x42, 0x43}) + std::string(8, '\0')));
  record.SetFieldRaw(schema->FindField("EventPlan"), schema->FindField("EventPlan")->EncodeText("x"));
  // DecodeAsText gets the start of the whole record, not of the field, so it has to pass over
  // PID's four bytes and seven empty texts to reach the last value.
  EXPECT_EQ(schema->FindField("EventPlan")->DecodeAsText(Ptr(record.Data)), "x");
  // An empty value puts the default back.
  record.SetFieldRaw(schema->FindField("PID"), "");
  // PID shrinks back to one zero byte while EventPlan keeps 01 78: ten bytes in all.
  EXPECT_EQ(Hex(record.Data), Hex(std::string(8, '\0') + Bytes({0x01, 0x78})));
}

// A table with a fixed field n (fkSigned32), a text t and a varint v.
std::unique_ptr<TTableSchema> MixedSchema() {
  // The order of definition is not the order of storage: n is added second, yet its four bytes
  // lead the record, followed by t and v. A new record is thus 00 00 00 00 for n, 00 for an empty
  // t and 00 for v, six bytes.
  auto schema = std::make_unique<TTableSchema>("T");
  schema->AddField("t", fkUTF8Text, 0);
  schema->AddField("n", fkSigned32, 0);
  schema->AddField("v", fkVarUnsigned32, 0);
  return schema;
}

TEST(TableData, FixedFieldsChangeInPlace) {
  auto schema = MixedSchema();
  const TTableFieldProperties* n = schema->FindField("n");
  TTableData record;
  record.InitRecord(schema.get(), 5);
  record.SetFieldRaw(schema->FindField("t"), Bytes({0x02, 0x61, 0x62}));
  record.SetFieldRaw(n, Bytes({0x2A, 0x00, 0x00, 0x00}));
  // The value 42 is 2A 00 00 00, low byte first. It is written over n's bytes at the front, so t's
  // 02 61 62 stays where it was.
  EXPECT_EQ(Hex(record.Data), "2A 00 00 00 02 61 62 00");
  // Only the field's own bytes of a longer value are taken.
  record.SetFieldRaw(n, Bytes({0x01, 0x02, 0x03, 0x04, 0x05}));
  // The fifth byte, 05, is dropped. Had it been copied, it would have overwritten t's length byte
  // 02.
  EXPECT_EQ(Hex(record.Data), "01 02 03 04 02 61 62 00");
  // An empty value is not treated as too short: it asks for the default, here four zero bytes.
  record.SetFieldRaw(n, "");
  EXPECT_EQ(Hex(record.Data), "00 00 00 00 02 61 62 00");
  // A shorter value is refused: no byte outside it is read.
  ExpectMessage([&] { record.SetFieldRaw(n, Bytes({0x07, 0x00})); },
                "TTableData.SetFieldRaw: value too short for n");
  EXPECT_EQ(Hex(record.Data), "00 00 00 00 02 61 62 00");
  // Changing values, or failing to, leaves the ID given to InitRecord alone.
  EXPECT_EQ(record.ID, 5);
}

TEST(TableData, VariableFieldsTakeExactlyOneValue) {
  auto schema = MixedSchema();
  TTableData record;
  record.InitRecord(schema.get(), 0);
  const TTableFieldProperties* t = schema->FindField("t");
  const TTableFieldProperties* v = schema->FindField("v");
  // AC 02 is one varint of two bytes: the low seven bits of AC give 44 and 02 adds 2 * 128, making
  // 300.
  record.SetFieldRaw(v, Bytes({0xAC, 0x02}));
  EXPECT_EQ(Hex(record.Data), "00 00 00 00 00 AC 02");
  // Three ways to miss exactly one text: a length of 5 with one byte after it, a complete
  // one-letter text with a byte left over, and a length byte whose high bit announces a further
  // byte that does not come.
  const std::string bad[] = {Bytes({0x05, 0x61}), Bytes({0x01, 0x61, 0x62}), Bytes({0x80})};
  for (const std::string& value : bad) {
    ExpectMessage([&] { record.SetFieldRaw(t, value); }, "TTableData.SetFieldRaw: not one value of t");
  }
  // Both bytes have the high bit set, so the varint has no last byte.
  ExpectMessage([&] { record.SetFieldRaw(v, Bytes({0x80, 0x80})); },
                "TTableData.SetFieldRaw: not one value of v");
  EXPECT_EQ(Hex(record.Data), "00 00 00 00 00 AC 02");
  record.SetFieldRaw(v, "");
  EXPECT_EQ(Hex(record.Data), "00 00 00 00 00 00");
}

TEST(TableData, InitFromData) {
  auto schema = MixedSchema();
  // Seven bytes holding one value for each field: n = 1, t = "A", v = 5.
  const std::string stored = Bytes({1, 0, 0, 0, 0x01, 0x41, 0x05});
  TTableData record;
  record.InitFromData(schema.get(), 7, Len(stored), Ptr(stored));
  EXPECT_EQ(record.ID, 7);
  EXPECT_EQ(record.Data, stored);
  // A length of zero means there is no stored record: the defaults are taken and the ID becomes 0,
  // although 7 was passed.
  record.InitFromData(schema.get(), 7, 0, Ptr(stored));
  EXPECT_EQ(record.ID, 0);
  EXPECT_EQ(record.Data, schema->DefaultRecord);
  // A null pointer counts as no record too, even with a length of 3.
  record.InitFromData(schema.get(), 7, 3, nullptr);
  EXPECT_EQ(record.ID, 0);
  // Bytes that do not hold every field are refused and change nothing.
  record.InitFromData(schema.get(), 3, Len(stored), Ptr(stored));
  // Five bytes cover n and t's length byte 01, but not the letter it announces. The record must be
  // checked before ID or Data is assigned, or the 9 would already have replaced the 3.
  EXPECT_THROW(record.InitFromData(schema.get(), 9, 5, Ptr(stored)), EStoreException);
  EXPECT_EQ(record.ID, 3);
  EXPECT_EQ(record.Data, stored);
}

TEST(TableData, PropertiesByName) {
  auto schema = MixedSchema();
  TTableData record;
  record.InitRecord(schema.get(), 12);
  Variant v;
  // The record ID answers to two names, in upper or lower case, without being a field of the
  // schema.
  for (const char* name : {"id", "ID", "RowId", "rowid"}) {
    record.GetFieldVariant(name, v);
    EXPECT_EQ(v, Variant::Int32(12)) << name;
  }
  record.SetFieldVariant("t", Variant(std::string("abc")));
  record.SetFieldVariant("N", Variant::Int32(-2));
  record.SetFieldVariant("rowID", Variant::Int32(44));
  EXPECT_EQ(record.ID, 44);
  // Here n is -2 in two's complement, low byte first, then come "abc" with its length and the
  // untouched v. The ID 44 appears nowhere, as it is kept outside Data.
  EXPECT_EQ(Hex(record.Data), "FE FF FF FF 03 61 62 63 00");
  record.GetFieldVariant("n", v);
  EXPECT_EQ(v, Variant::Int32(-2));
  record.GetFieldVariant("t", v);
  // The text was set as a byte string but comes back as UTF-16, so the two variants differ in
  // type.
  EXPECT_EQ(v, Variant(std::u16string(u"abc")));
  ExpectMessage([&] { record.GetFieldVariant("Nope", v); }, "Unknown Nope property");
  ExpectMessage([&] { record.SetFieldVariant("Nope", v); }, "Unknown Nope property");
}

TEST(TableData, UninitialisedRecords) {
  TTableData record;
  record.ID = 3;
  Variant v;
  record.GetFieldVariant("ID", v);  // the one thing that works without a table
  EXPECT_EQ(v, Variant::Int32(3));
  ExpectMessage([&] { record.GetFieldVariant("PID", v); }, "TTableData non initialized");
  // Reading the ID works without a table, but writing it does not.
  ExpectMessage([&] { record.SetFieldVariant("ID", Variant::Int32(1)); }, "TTableData non initialized");
  ExpectMessage([&] { record.SetFieldVariant("PID", Variant::Int32(1)); }, "TTableData non initialized");
  // The missing table must be noticed before the field is used, since the field is null here.
  ExpectMessage([&] { record.SetFieldRaw(nullptr, "x"); }, "TTableData non initialized");
  ExpectMessage([&] { record.CheckInitialized(); }, "TTableData non initialized");
  EXPECT_EQ(record.ID, 3);
}

TEST(TableData, ConversionErrorsLeaveTheRecordAsItWas) {
  TTableSchema schema("T");
  const TTableFieldProperties* flag = schema.AddField("f", fkFlag, 0);
  TTableData record;
  record.InitRecord(&schema, 0);
  record.SetFieldValue(flag, Variant::Boolean(true));
  EXPECT_EQ(Hex(record.Data), "01");
  // The failure comes from the variant conversion and has its own exception type, so ExpectMessage
  // would not catch it. The conversion has to finish before the old byte 01 is overwritten.
  EXPECT_THROW(record.SetFieldValue(flag, Variant(std::string("not a flag"))), EVariantError);
  EXPECT_EQ(Hex(record.Data), "01");
}

TEST(TableData, CopiesAreIndependent) {
  auto schema = MakeAppSchema();
  TTableData original;
  original.InitRecord(schema.get(), 0);
  TTableData copy = original;
  // The copy takes a value without an InitRecord of its own, so copying carries the table along
  // with the bytes.
  copy.SetFieldRaw(schema->FindField("Ver"), Bytes({0x01, 0x31}));
  EXPECT_EQ(original.Data, std::string(9, '\0'));
  EXPECT_EQ(Hex(copy.Data), Hex(Bytes({0x00, 0x01, 0x31}) + std::string(7, '\0')));
}

TEST(TableData, RecordAsVariant) {
  auto schema = MixedSchema();
  // The first seven bytes are a complete record; EE lies beyond its last field.
  const std::string stored = Bytes({1, 0, 0, 0, 0x01, 0x41, 0x05, 0xEE});
  TTableData v;
  // A length other than zero is taken as given, so all eight bytes are kept, EE included.
  schema->RecordToVariant(9, Ptr(stored), v, Len(stored));
  EXPECT_EQ(v.VariantTag, TTableVariantType::VarType());
  EXPECT_NE(v.VariantTag, 0u);
  EXPECT_EQ(v.ID, 9);
  EXPECT_EQ(v.Table, schema.get());
  EXPECT_EQ(v.Data, stored);
  schema->RecordToVariant(9, Ptr(stored), v, 0);  // its own length: the trailing byte is not part
  EXPECT_EQ(v.Data, stored.substr(0, 7));
  schema->RecordToVariant(2, nullptr, v, 0);
  EXPECT_EQ(v.Data, schema->DefaultRecord);
  Variant value;
  TTableVariantType::SetProperty(v, "t", Variant(std::string("z")));
  TTableVariantType::GetProperty(v, "id", value);
  // The ID passed with the null record was kept, whereas InitFromData sets it to 0 when there is
  // no data.
  EXPECT_EQ(value, Variant::Int32(2));
  TTableVariantType::GetProperty(v, "t", value);
  EXPECT_EQ(value, Variant(std::u16string(u"z")));
  EXPECT_EQ(TTableVariantType::VarType(), v.VariantTag);
}

}  // namespace
}  // namespace apprepo::test

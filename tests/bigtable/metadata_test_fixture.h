// Metadata tables on scratch files: a schema of a text field "Name" (indexed), a unique text
// field "Tag" and a 32-bit field "Size", and records whose metadata is made of those values.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TableTestUtil.h"
#include "bigtable/BigTableMetaData.h"
#include "buffers/StoreException.h"

namespace apprepo::testing {

// Passes for the real class (its files carry the metadata table's magic) and lets a test reach
// the metadata and write a section of its own making.
class TOpenMetaData : public TBigTableMetaData {
 public:
  using TBigTableMetaData::TBigTableMetaData;
  ~TOpenMetaData() override { Close(); }
  std::string ClassName() const override { return "TBigTableMetaData"; }
  void ExtraSection(uint8_t action, TFileBufferWriter* writer) override {
    if (action == kSectionWrite && writeSection && writer != nullptr) {
      writeSection(*this, *writer);
    } else {
      TBigTableMetaData::ExtraSection(action, writer);
    }
  }
  std::vector<RawText>& Records() { return MetaRecords; }
  std::function<void(TOpenMetaData&, TFileBufferWriter&)> writeSection;
};

class MetaDataTest : public TableTest {
 protected:
  static std::unique_ptr<TBigTableMetaData> OpenMeta(const std::string& path,
                                                     const std::string& name = "Meta") {
    return TBigTable::Create<TBigTableMetaData>(path, name, 2);
  }

  // Defines Name (indexed), Tag (unique) and Size on a table without fields.
  static void DefineFields(TBigTableMetaData& table) {
    ASSERT_TRUE(table.DefineField("Name", fkUTF8Text, FieldIndexed));
    ASSERT_TRUE(table.DefineField("Tag", fkUTF8Text, FieldUnique));
    ASSERT_TRUE(table.DefineField("Size", fkSigned32, 0));
    table.ApplyFieldChanges();
  }

  // A metadata record of the table's schema.
  static TTableData Meta(TBigTableMetaData& table, const std::string& name, const std::string& tag,
                         int32_t size = 0) {
    TTableData record;
    record.InitRecord(&table.Schema(), 0);
    const TTableSchema& schema = table.Schema();
    record.SetFieldRaw(schema.FindField("Name"), schema.FindField("Name")->EncodeText(name));
    record.SetFieldRaw(schema.FindField("Tag"), schema.FindField("Tag")->EncodeText(tag));
    record.SetFieldRaw(schema.FindField("Size"), schema.FindField("Size")->EncodeInt32(size));
    return record;
  }
  static int32_t Add(TBigTableMetaData& table, const std::string& data, const std::string& name,
                     const std::string& tag, int32_t size = 0) {
    return table.AddRecordWithData(Meta(table, name, tag, size), data);
  }

  // The named field of id's metadata as text; "<none>" when there is none.
  static std::string Text(TBigTableMetaData& table, int32_t id, const std::string& field) {
    TTableData record = table.ReadRecord(id);
    if (record.ID == 0) return "<none>";
    return table.Schema().FindField(field)->DecodeAsText(
        reinterpret_cast<const uint8_t*>(record.Data.data()));
  }

  // The IDs Search finds for a text value of the field, or {-1} when it answers false.
  static std::vector<int32_t> Find(TBigTableMetaData& table, const std::string& name,
                                   const std::string& text, uint8_t order = OrderUnspecified) {
    TTableFieldProperties* field = table.Schema().FindField(name);
    TIntegerDynArray ids;
    int32_t count = 0;
    if (!table.Search(field, field->EncodeText(text), ids, count, 0, order)) return {-1};
    return Counted(ids, count);
  }

  static std::vector<int32_t> MetaIDs(const TBigTableMetaData& table) {
    return Counted(table.GetMetaIDs(), table.GetMetaCount());
  }

  // Every indexed field holds each metadata index once, sorted by its value.
  static void ExpectIndexesConsistent(TBigTableMetaData& table) {
    const int32_t n = table.GetMetaCount();
    for (const auto& field : table.Schema().FieldList) {
      if ((field->Options & FieldIndexed) == 0) continue;
      SCOPED_TRACE(field->Name);
      field->IndexEnsureSorted();
      ASSERT_EQ(field->OrderedCount, n);
      std::vector<int32_t> entries = Counted(field->OrderedIndex, n);
      for (int32_t slot = 1; slot < n; ++slot) {
        const auto* a = table.Schema().FieldValueAt(
            reinterpret_cast<const uint8_t*>(table.GetMetaRecords()[entries[slot - 1]].data()), field.get());
        const auto* b = table.Schema().FieldValueAt(
            reinterpret_cast<const uint8_t*>(table.GetMetaRecords()[entries[slot]].data()), field.get());
        EXPECT_LE(field->CompareValues(a, b), 0) << "slot " << slot;
      }
      std::sort(entries.begin(), entries.end());
      for (int32_t index = 0; index < n; ++index) EXPECT_EQ(entries[index], index);
    }
  }
};

}  // namespace apprepo::testing

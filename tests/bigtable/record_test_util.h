// Record tables on scratch files: the repository's nine text fields, records made of texts.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "TableTestUtil.h"
#include "bigtable/BigTableRecord.h"

namespace apprepo::testing {

// The nine fields of an application record, PID indexed.
inline const std::vector<std::string>& RepoFieldNames() {
  static const std::vector<std::string> names = {"PID",  "Ver",    "AppName", "AppPath", "Main",
                                                 "Exccmd", "SvcID", "SvcBin", "EventPlan"};
  return names;
}

class RecordTest : public TableTest {
 public:
  static std::unique_ptr<TBigTableRecord> OpenRecords(const std::string& path,
                                                      const std::string& name = "AppRepoTable",
                                                      uint32_t mode = 2) {
    return TBigTable::Create<TBigTableRecord>(path, name, mode);
  }

  // Defines whichever of the fields the table lacks (the first indexed), then applies them.
  static void DefineRepoFields(TBigTableRecord& table, size_t count = 9) {
    for (size_t i = 0; i < count; ++i) {
      const std::string& name = RepoFieldNames()[i];
      if (table.Schema().FindField(name) == nullptr) {
        table.DefineField(name, fkUTF8Text, i == 0 ? FieldIndexed : 0);
      }
    }
    table.ApplyFieldChanges();
  }

  static TTableFieldProperties* Field(TBigTableRecord& table, const std::string& name) {
    return table.Schema().FindField(name);
  }

  // A record whose text fields take the texts in field order (missing ones stay empty).
  static TTableData Record(TBigTableRecord& table, std::initializer_list<std::string> texts) {
    TTableData record;
    record.InitRecord(&table.Schema(), 0);
    int32_t position = 0;
    for (const std::string& text : texts) {
      const TTableFieldProperties* field = table.Schema().FieldByIndex(position++);
      record.SetFieldRaw(field, field->EncodeText(text));
    }
    return record;
  }
  static int32_t Add(TBigTableRecord& table, std::initializer_list<std::string> texts) {
    return table.AddRecord(Record(table, texts));
  }

  // The named field of a stored record as text; "<none>" when the record is not live.
  static std::string Text(TBigTableRecord& table, int32_t id, const std::string& name) {
    TTableData record = table.ReadRecord(id);
    if (record.ID == 0) return "<none>";
    return Field(table, name)->DecodeAsText(reinterpret_cast<const uint8_t*>(record.Data.data()));
  }

  // The IDs Search finds for a text value of the field, or {-1} when it answers false.
  static std::vector<int32_t> Find(TBigTableRecord& table, const std::string& name,
                                   const std::string& text, uint8_t order = OrderUnspecified,
                                   int32_t limit = 0) {
    TTableFieldProperties* field = Field(table, name);
    TIntegerDynArray ids;
    int32_t count = 0;
    if (!table.Search(field, field->EncodeText(text), ids, count, limit, order)) return {-1};
    return Counted(ids, count);
  }

  static std::vector<int32_t> IndexOf(TBigTableRecord& table, const std::string& name) {
    const TTableFieldProperties* field = Field(table, name);
    return Counted(field->OrderedIndex, field->OrderedCount);
  }

  static std::vector<std::string> FieldNames(const TBigTableRecord& table) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < table.Schema().FieldCount(); ++i) {
      names.push_back(table.Schema().FieldByIndex(i)->Name);
    }
    return names;
  }
};

// Lets a test lower the automatic-flush and 64-bit-offset thresholds.
struct ThresholdSeam : TBigTable {
  using TBigTable::SetThresholdsForTesting;
};

}  // namespace apprepo::testing

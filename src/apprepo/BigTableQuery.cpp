// The record cursor: one selection over one record table file, walked a record at a time.
#include "apprepo/BigTableQuery.h"

#include "bigtable/BigTable.h"

namespace apprepo {

// Walks a snapshot of record IDs: FindBy or SelectAll fills resultIDs_ and resultCount_,
// resultIndex_ moves over them, and current_ holds the one record loaded. Edits are made in
// current_ and reach the table only through Post, whose action the preceding NewRecord, EditRecord
// or DeleteRecord has chosen. Adding or deleting records does not alter a selection already made.
TBigTableQuery::TBigTableQuery(const std::string& fileName, const std::string& tableName,
                               uint32_t openMode)
    : table_(TBigTable::Create<TBigTableRecord>(fileName, tableName, openMode)),
      fileName_(fileName) {}

TBigTableQuery::~TBigTableQuery() = default;

bool TBigTableQuery::FindBy(const std::string& fieldName, const Variant& value) {
  // Cleared before the field lookup, so an unknown field leaves an empty selection with AtEnd
  // true, not the previous one.
  resultIndex_ = 0;
  resultCount_ = 0;
  TTableFieldProperties* field = table_->Schema().FindField(fieldName);
  if (field == nullptr) return false;
  const TValueBytes key = field->EncodeVariant(value);
  table_->Search(field, key, resultIDs_, resultCount_, 0, OrderUnspecified);
  if (resultCount_ <= 0) return false;
  LoadCurrent();
  return true;
}

bool TBigTableQuery::SelectAll(bool reverse) {
  resultIndex_ = 0;
  if (!reverse) {
    resultCount_ = table_->ListIDs(resultIDs_, OrderByID);
  } else {
    TIntegerDynArray ascending;
    resultCount_ = table_->ListIDs(ascending, OrderByID);
    if (resultCount_ > 0) {
      resultIDs_.assign(static_cast<size_t>(resultCount_), 0);
      for (int32_t i = 0; i < resultCount_; ++i) {
        // Counts back from resultCount_, not the array's size, which may be larger: IDs 2, 5, 9
        // become 9, 5, 2.
        resultIDs_[static_cast<size_t>(i)] = ascending[static_cast<size_t>(resultCount_ - 1 - i)];
      }
    }
  }
  if (resultCount_ <= 0) return false;
  LoadCurrent();
  return true;
}

bool TBigTableQuery::AtEnd() const { return resultIndex_ >= resultCount_; }

void TBigTableQuery::Next() {
  ++resultIndex_;
  // Past the end nothing is loaded, so Current keeps the last record.
  if (resultIndex_ < resultCount_) LoadCurrent();
}

int32_t TBigTableQuery::CurrentID() const { return current_.ID; }

void TBigTableQuery::NewRecord() {
  current_.InitRecord(&table_->Schema(), 0);
  editState_ = EditInsert;
}

void TBigTableQuery::EditRecord() { editState_ = EditUpdate; }

void TBigTableQuery::Post() {
  switch (editState_) {
    case EditInsert:
      table_->AddRecord(current_);
      break;
    case EditUpdate:
      table_->UpdateRecord(current_);
      break;
    case EditNone:
    case EditDelete:
      break;
  }
}

void TBigTableQuery::DeleteRecord(int32_t id) {
  // A Post that follows does nothing, so it cannot store the deleted record again.
  editState_ = EditDelete;
  table_->Delete(id);
}

void TBigTableQuery::Flush(bool forceToDisk) { table_->FlushToFile(forceToDisk, false); }

void TBigTableQuery::ApplyFieldChangesKeepingCurrent() {
  TTableSchema& schema = table_->Schema();
  const bool convert = schema.HasNewFields() && current_.Table == &schema;
  TValueBytes converted;
  if (convert) {
    schema.ConvertRecordData(reinterpret_cast<const uint8_t*>(current_.Data.data()),
                             static_cast<uint32_t>(current_.Data.size()), schema.OldFieldSet(),
                             converted);
  }
  table_->ApplyFieldChanges();
  // Assigned only after the table has changed: if ApplyFieldChanges throws, Current keeps its old
  // bytes.
  if (convert) current_.Data = std::move(converted);
}

void TBigTableQuery::LoadCurrent() {
  const int32_t id = resultIDs_[static_cast<size_t>(resultIndex_)];
  // Also preserves unposted edits when the same record is selected again.
  if (id == current_.ID) return;
  TTableData record;
  table_->ReadRecord(id, record);
  current_ = std::move(record);
}

}  // namespace apprepo

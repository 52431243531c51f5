// The metadata table: a schema record per record, kept in the index beside the record IDs, with
// field indexes over those records.
#include "bigtable/BigTableMetaData.h"

#include <algorithm>
#include <utility>

#include "bigtable/IndexDecoder.h"
#include "buffers/StoreException.h"

namespace apprepo {

namespace {

const uint8_t* BytesOf(std::string_view data) {
  return data.empty() ? nullptr : reinterpret_cast<const uint8_t*>(data.data());
}

uint32_t LengthOf(std::string_view data) { return static_cast<uint32_t>(data.size()); }

}  // namespace

TBigTableMetaData::TBigTableMetaData(std::string path, const RawText& tableName, uint32_t openMode)
    : TBigTableTable(std::move(path), tableName, openMode) {
  // The field indexes name metadata records, so the schema reads those, not the data area.
  Table->RecordGetter = [this](int32_t index, std::string& /*scratch*/, uint32_t& length) {
    length = 0;
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(GetMetaCount())) return BytesOf({});
    const RawText& meta = MetaRecords[static_cast<size_t>(index)];
    length = LengthOf(meta);
    return BytesOf(meta);
  };
}

TBigTableMetaData::~TBigTableMetaData() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the file opens as before the failed flush or as closed.
  }
}

int32_t TBigTableMetaData::RecordCount() const { return GetMetaCount(); }

int32_t TBigTableMetaData::IDAt(int32_t index) { return IDAtPosition(index, false); }

int32_t TBigTableMetaData::IDAtPosition(int32_t index, bool /*mapCopies*/) const {
  if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(GetMetaCount())) return 0;
  return MetaIDs[static_cast<size_t>(index)];
}

void TBigTableMetaData::ReleaseMeta() {
  std::vector<RawText>().swap(MetaRecords);
  TIntegerDynArray().swap(MetaIDs);
  MetaCount = 0;
}

void TBigTableMetaData::ExtraSection(uint8_t action, TFileBufferWriter* writer) {
  switch (action) {
    case kSectionRead: {
      ReleaseMeta();
      sectionRead_ = true;
      const int32_t live = StoredCount - RemovedCount - ReplacedCount;
      // The indexes must name metadata records, of which there are as many as live records.
      Table->LoadSchema(Reader, live);
      // The name the table was created with wins over the one the file held.
      if (!TableName.empty()) Table->TableName = TableName;
      TableName = Table->TableName;
      MetaCount = ReadMetaSection(Reader, live, MetaRecords, MetaIDs);
      break;
    }
    case kSectionPrepare:
      for (const auto& field : Table->FieldList) field->IndexEnsureSorted();
      break;
    case kSectionWrite:
      if (writer == nullptr) break;
      Table->SaveSchema(*writer);
      writer->PutStringList(MetaRecords, MetaCount);
      writer->WriteVarUInt32Array(MetaIDs, MetaCount, akSortedTokens);
      break;
    case kSectionOpened:
      // Its indexes name metadata records, as many as the live records: nothing is dead there.
      for (const auto& field : Table->FieldList) std::vector<uint64_t>().swap(field->LoadedPositions);
      if (sectionRead_) {
        sectionRead_ = false;
        CheckMetaAgainstRecords();
      } else {
        ReleaseMeta();  // a new, empty file
      }
      RebuildInconsistentIndexes();
      break;
    default:
      break;
  }
}

void TBigTableMetaData::CheckMetaAgainstRecords() {
  // The counts alone let metadata name a dead record; a later Delete would then write a file
  // whose counts disagree, and that file would no longer open.
  TIntegerDynArray liveIDs;
  const int32_t liveCount = TBigTable::ListIDs(liveIDs, OrderByID);
  if (!MetaIDsFault(MetaIDs, MetaCount, liveIDs, liveCount).empty()) {
    ReleaseMeta();
    TFileBufferReader::RaiseInvalidContent();
  }
}

void TBigTableMetaData::RebuildInconsistentIndexes() {
  const int32_t n = GetMetaCount();
  if (n <= 0) return;
  TIntegerDynArray entries(static_cast<size_t>(n));
  IntArrayFillSequence(entries, 0, n);
  // Refused before any index changes, as the sort would refuse it halfway.
  if (!IndexRebuildFault(*Table, entries, n).empty()) TFileBufferReader::RaiseInvalidContent();
  for (const auto& field : Table->FieldList) {
    if (!NeedsRebuild(*field, n)) continue;
    if (field->OrderedIndex.size() < static_cast<size_t>(n)) field->OrderedIndex.resize(static_cast<size_t>(n));
    field->OrderedCount = n;
    IntArrayFillSequence(field->OrderedIndex, 0, n);
    field->OrderedIndexUpdate(-1, -1, nullptr, nullptr);
    if (!OthersMayWrite(OpenMode)) Dirty = true;
  }
}

void TBigTableMetaData::EraseAll() {
  ReleaseMeta();
  sectionRead_ = false;
  TBigTableTable::EraseAll();
  ReleaseMeta();
}

int32_t TBigTableMetaData::AddData(std::string_view data, int32_t forcedID, int32_t* positionOut,
                                   int32_t oldPosition) {
  if (oldPosition < 0) return 0;
  return TBigTable::AddData(data, forcedID, positionOut, oldPosition);
}

void TBigTableMetaData::ForgetPendingInserts() {
  for (const auto& field : Table->FieldList) field->PendingInsertAt = -1;
}

void TBigTableMetaData::CloseIndexGap(int32_t index) {
  for (const auto& field : Table->FieldList) {
    if (field->OrderedCount <= 0) continue;
    for (int32_t slot = 0; slot < field->OrderedCount; ++slot) {
      int32_t& entry = field->OrderedIndex[static_cast<size_t>(slot)];
      if (entry > index) --entry;
    }
    field->SlotOfPosition.clear();
  }
}

void TBigTableMetaData::RemoveMetaAt(int32_t index) {
  Table->UpdateIndexes(index, -1, nullptr, 0, nullptr, 0);
  StringArrayRemoveAt(MetaRecords, MetaCount, index, &MetaIDs);
  CloseIndexGap(index);
}

bool TBigTableMetaData::Delete(int32_t id, int32_t* positionOut) {
  const int32_t index = MetaIndexOf(id);
  if (index < 0) return false;
  if (!TBigTable::Delete(id, positionOut)) return false;
  RemoveMetaAt(index);
  return true;
}

int32_t TBigTableMetaData::AddDataWithMeta(std::string_view data, std::string_view metaRecord) {
  if (!IsOpen() || LastID >= kMaxRecordID) return 0;
  const std::string_view meta = metaRecord.empty() ? std::string_view(Table->DefaultRecord) : metaRecord;
  if (!meta.empty() && !CheckConstraint(meta, -1)) {
    ForgetPendingInserts();
    return 0;
  }
  // The metadata goes in before the record, so that a flush that AddData makes by itself already
  // writes it beside its record.
  const int32_t id = LastID + 1;
  Check(MetaCount == 0 || MetaIDs[static_cast<size_t>(MetaCount) - 1] < id,
        "TBigTableMetaData.AddDataWithMeta: metadata of a later ID");
  if (MetaRecords.size() <= static_cast<size_t>(MetaCount)) {
    MetaRecords.resize(static_cast<size_t>(GrownCapacity(MetaCount)));
  }
  MetaRecords[static_cast<size_t>(MetaCount)].assign(meta);
  int32_t idCount = MetaCount;
  IntArrayAppend(MetaIDs, idCount, id);
  const int32_t index = MetaCount++;
  Table->UpdateIndexes(-1, index, BytesOf(meta), LengthOf(meta), nullptr, 0);
  int32_t stored = 0;
  try {
    stored = TBigTable::AddData(data, 0, nullptr, -1);
  } catch (...) {
    // Kept when the record was stored before the error (in its automatic flush).
    if (LastID != id) RemoveMetaAt(index);
    throw;
  }
  if (stored != id) {
    RemoveMetaAt(index);
    return 0;
  }
  return id;
}

int32_t TBigTableMetaData::AddRecordWithData(const TTableData& meta, std::string_view data) {
  return AddDataWithMeta(data, meta.Data);
}

void TBigTableMetaData::WalkRecords(uint8_t /*order*/, void* opaque, const RecordVisitor& visitor) {
  if (!visitor) return;
  for (int32_t index = 0; index < GetMetaCount(); ++index) {
    const RawText& meta = MetaRecords[static_cast<size_t>(index)];
    if (!visitor(*this, opaque, MetaIDs[static_cast<size_t>(index)], index, BytesOf(meta),
                 static_cast<int32_t>(meta.size()))) {
      return;
    }
  }
}

void TBigTableMetaData::ApplyFieldChanges() {
  TTableSchema& schema = *Table;
  if (!schema.HasNewFields()) return;
  const int32_t n = GetMetaCount();
  if (n == 0) {
    schema.DropNewFields();
    return;
  }
  const uint64_t oldFields = schema.OldFieldSet();
  // Converted aside first, so that a malformed record leaves every record as it was.
  std::vector<RawText> converted(static_cast<size_t>(n));
  try {
    for (int32_t index = 0; index < n; ++index) {
      const RawText& meta = MetaRecords[static_cast<size_t>(index)];
      // An empty record stands for no metadata; it reads as the default record in any layout.
      if (meta.empty()) continue;
      schema.ConvertRecordData(BytesOf(meta), LengthOf(meta), oldFields, converted[static_cast<size_t>(index)]);
    }
  } catch (...) {
    RemoveFields(schema.NewFields);
    throw;
  }
  schema.DropNewFields();
  for (int32_t index = 0; index < n; ++index) MetaRecords[static_cast<size_t>(index)].swap(converted[static_cast<size_t>(index)]);
  Dirty = true;
  // No reopening follows, as after a rewrite, so added indexed fields are filled here.
  RebuildInconsistentIndexes();
}

void TBigTableMetaData::RecordAsVariant(int32_t id, TTableData& v) {
  const std::string_view meta = MetaRecordOf(id);
  if (meta.empty()) {
    v = TTableData();
    return;
  }
  Table->RecordToVariant(id, BytesOf(meta), v, LengthOf(meta));
}

void TBigTableMetaData::ReadRecord(int32_t id, TTableData& record) {
  const std::string_view meta = MetaRecordOf(id);
  record.InitFromData(Table.get(), id, LengthOf(meta), BytesOf(meta));
}

bool TBigTableMetaData::UpdateRecord(const TTableData& record) {
  const int32_t index = MetaIndexOf(record.ID);
  if (index < 0) return false;
  RawText& stored = MetaRecords[static_cast<size_t>(index)];
  try {
    if (!CheckConstraint(record.Data, index)) {
      ForgetPendingInserts();
      return false;
    }
    // The index update reads the old record too: it must not fail once the new one is in.
    if (!stored.empty()) Table->CheckRecord(BytesOf(stored), LengthOf(stored));
  } catch (...) {
    ForgetPendingInserts();
    throw;
  }
  const RawText old = std::exchange(stored, record.Data);
  if (old.empty()) {
    // Its entry sorted as a record without values: compare nothing, sort it anew.
    Table->UpdateIndexes(index, index, nullptr, 0, nullptr, 0);
  } else {
    Table->UpdateIndexes(index, index, BytesOf(stored), LengthOf(stored), BytesOf(old), LengthOf(old));
  }
  Dirty = true;
  return true;
}

int32_t TBigTableMetaData::MetaIndexOf(int32_t id) const {
  if (id <= 0) return -1;
  return IntArraySortedFind(MetaIDs, GetMetaCount() - 1, id);
}

std::string_view TBigTableMetaData::MetaRecordOf(int32_t id) const {
  const int32_t index = MetaIndexOf(id);
  return index < 0 ? std::string_view() : std::string_view(MetaRecords[static_cast<size_t>(index)]);
}

}  // namespace apprepo

// The record table: schema records with field indexes kept in step with the big table.
#include "bigtable/BigTableRecord.h"

#include "bigtable/IndexDecoder.h"

#include <optional>
#include <vector>

namespace apprepo {

namespace {

const uint8_t* Bytes(std::string_view data) {
  return reinterpret_cast<const uint8_t*>(data.data());
}

// One bit a position.
class TPositionSet {
 public:
  explicit TPositionSet(int32_t positions) : words_(static_cast<size_t>(positions) / kWordBits + 1, 0) {}
  void Add(int32_t position) { words_[Word(position)] |= Bit(position); }
  bool Holds(int32_t position) const { return (words_[Word(position)] & Bit(position)) != 0; }

 private:
  static constexpr int kWordBits = 64;
  static size_t Word(int32_t position) { return static_cast<uint32_t>(position) / kWordBits; }
  static uint64_t Bit(int32_t position) { return uint64_t{1} << (static_cast<uint32_t>(position) % kWordBits); }
  std::vector<uint64_t> words_;
};

// What the process keeps of a record table's section: its fields, each with its index.
struct TKeptSchema final : TKeptSection {
  RawText fileTableName;
  std::vector<std::unique_ptr<TTableFieldProperties>> fields;
  // The file's stamp under which the fields marked OrderChecked were in order; unset for none.
  std::optional<FileStamp> orderStamp;
};

}  // namespace

TBigTableRecord::TBigTableRecord(std::string path, const RawText& tableName, uint32_t openMode)
    : TBigTableTable(std::move(path), tableName, openMode) {
  OnAfterRewrite = [this](const TIntegerDynArray& positionMap) { RemapIndexes(positionMap); };
  keepsDecodedIndex_ = true;
}

TBigTableRecord::~TBigTableRecord() {
  try {
    CloseKeepingIndex();
  } catch (...) {
    // A destructor cannot report; the file keeps its last good index (or opens as closed).
  }
}

void TBigTableRecord::ExtraSection(uint8_t action, TFileBufferWriter* writer) {
  switch (action) {
    case kSectionRead:
      ++schemaLoads_;
      fieldsUnwritten_ = false;
      IndexSorting.Forget();
      Table->LoadSchema(Reader, StoredCount);
      fileTableName_ = Table->TableName;
      orderStamp_.reset();
      orderStampUnseen_ = false;
      wroteSinceOrderStamp_ = false;
      // The name the table was created with wins over the one the file held.
      if (!TableName.empty()) Table->TableName = TableName;
      TableName = Table->TableName;
      break;
    case kSectionPrepare:
      SortIndexes();
      // A rewrite's flush writes indexes that its reopening checks (and rebuilds) again.
      if (!applyingFieldChanges_) CheckIndexesBeforeWrite();
      break;
    case kSectionWrite:
      wroteSinceOrderStamp_ = true;
      if (writer != nullptr) {
        Table->SaveSchema(*writer);
        fieldsUnwritten_ = false;
      }
      break;
    case kSectionOpened:
      IndexSorting.Forget();
      CheckKeptIndexes();
      RebuildInconsistentIndexes();
      break;
    default:
      break;
  }
}

std::unique_ptr<TKeptSection> TBigTableRecord::KeepSection() {
  if (Table->HasNewFields() || fieldsUnwritten_) return nullptr;
  const int32_t n = RecordCount();
  for (const auto& field : Table->FieldList) {
    // An index the next opening would rebuild is not what reading the file gives.
    if (field->NeedsSort || NeedsRebuild(*field, n)) return nullptr;
  }
  auto kept = std::make_unique<TKeptSchema>();
  kept->fileTableName = fileTableName_;
  // An order seen holds for the file as it is now: under the stamp carried over when nothing was
  // written since, else under the file's stamp now (every index was seen before the write).
  bool anyOrderSeen = false;
  for (const auto& field : Table->FieldList) anyOrderSeen = anyOrderSeen || (field->OrderedCount >= 2 && field->OrderChecked);
  if (anyOrderSeen && orderStamp_ && !wroteSinceOrderStamp_) {
    kept->orderStamp = orderStamp_;
  } else if (FileStamp now; anyOrderSeen && FileHandle.Stamp(now)) {
    kept->orderStamp = now;
  } else {
    ForgetSeenOrders();  // no stamp to hold them under
  }
  kept->fields = std::move(Table->FieldList);
  Table->FieldList.clear();
  Table->RecomputeLayout();
  return kept;
}

bool TBigTableRecord::RestoreSection(TKeptSection& section) {
  auto* kept = dynamic_cast<TKeptSchema*>(&section);
  if (kept == nullptr) return false;
  ++schemaLoads_;
  fieldsUnwritten_ = false;
  IndexSorting.Forget();
  Table->NewFields.clear();
  Table->FieldList = std::move(kept->fields);
  for (const auto& field : Table->FieldList) field->PendingInsertAt = -1;
  fileTableName_ = kept->fileTableName;
  // What was in order then is trusted once the file shows it is unwritten since (see
  // EnsureOrderChecked).
  orderStamp_ = kept->orderStamp;
  orderStampUnseen_ = orderStamp_.has_value();
  wroteSinceOrderStamp_ = false;
  Table->TableName = TableName.empty() ? fileTableName_ : TableName;
  TableName = Table->TableName;
  Table->RecomputeLayout();
  return true;
}

void TBigTableRecord::SortIndexes() {
  for (const auto& field : Table->FieldList) IndexSorting.EnsureSorted(*field);
}

void TBigTableRecord::CheckKeptIndexes() {
  // Nothing else would see a damaged list of removed or replaced IDs, which moves a record
  // between live and dead.
  const bool fault =
      !KeptIndexFault(*Table, StoredIDs, StoredCount, RemovedIDs, RemovedCount, ReplacedIDs, ReplacedCount).empty();
  // The bits were for this check; the index updates do not keep them.
  for (const auto& field : Table->FieldList) std::vector<uint64_t>().swap(field->LoadedPositions);
  if (fault) TFileBufferReader::RaiseInvalidContent();
}

void TBigTableRecord::CheckIndexesBeforeWrite() {
  const int32_t n = RecordCount();
  const int32_t positions = StoredCount + PendingCount;
  bool any = false;
  for (const auto& field : Table->FieldList) any = any || ((field->Options & FieldIndexed) != 0 && field->OrderedCount == n);
  if (!any || n == 0) return;
  // What holds no live record's current data: removed entries and the first data of replaced
  // records, each at a position of its own. Every other position is a live record's (RecordCount
  // counts them so).
  TPositionSet dead(positions);
  for (const TIntegerDynArray* ids : {&RemovedIDs, &ReplacedIDs}) {
    const int32_t count = ids == &RemovedIDs ? RemovedCount : ReplacedCount;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t position = PositionOf((*ids)[static_cast<size_t>(i)], false);
      if (position < 0 || dead.Holds(position)) TFileBufferReader::RaiseInvalidContent();
      dead.Add(position);
    }
  }
  // An index of another length is rebuilt when the file is opened next; one of n entries is
  // stored as it is, so it must hold every live record once: n distinct positions, none dead.
  // (Its order by value is kept by the index updates; seeing it again would read every record.)
  for (const auto& field : Table->FieldList) {
    if ((field->Options & FieldIndexed) == 0 || field->OrderedCount != n) continue;
    TPositionSet seen(positions);
    bool fault = false;
    for (int32_t slot = 0; slot < n; ++slot) {
      const int32_t position = field->OrderedIndex[static_cast<size_t>(slot)];
      if (position < 0 || position >= positions || dead.Holds(position) || seen.Holds(position)) {
        fault = true;
        break;
      }
      seen.Add(position);
    }
    // Sorted in memory, an index read from a file is in order only when it was stored in order.
    if (fault || !EnsureOrderChecked(*field)) TFileBufferReader::RaiseInvalidContent();
  }
}

void TBigTableRecord::RebuildInconsistentIndexes() {
  const int32_t n = RecordCount();
  bool needed = false;
  for (const auto& field : Table->FieldList) needed = needed || NeedsRebuild(*field, n);
  if (!needed) return;
  TIntegerDynArray positions;
  ListPositions(positions);
  // Refused before any index changes, as the sort would refuse it halfway.
  if (!IndexRebuildFault(*Table, positions, n).empty()) TFileBufferReader::RaiseInvalidContent();
  ForgetKeptIndex();
  for (const auto& field : Table->FieldList) {
    if (!NeedsRebuild(*field, n)) continue;
    field->OrderedIndex = positions;
    field->OrderedCount = n;
    field->OrderedIndexUpdate(-1, -1, nullptr, nullptr);
    if (applyingFieldChanges_ || !OthersMayWrite(OpenMode)) Dirty = true;
  }
}

void TBigTableRecord::ForgetPendingInserts() {
  for (const auto& field : Table->FieldList) field->PendingInsertAt = -1;
}

int32_t TBigTableRecord::AddData(std::string_view data, int32_t forcedID, int32_t* positionOut,
                                 int32_t oldPosition) {
  if (!CheckConstraint(data, oldPosition)) return 0;
  int32_t newPosition = -1;
  const int32_t id = TBigTable::AddData(data, forcedID, &newPosition, oldPosition);
  if (id == 0) {
    ForgetPendingInserts();
    return 0;
  }
  if (positionOut != nullptr) *positionOut = newPosition;
  std::string scratch;
  int32_t oldLength = 0;
  const uint8_t* oldData = oldPosition >= 0 ? ReadDataAt(oldPosition, scratch, &oldLength) : nullptr;
  if (oldPosition < 0) IndexSorting.BeforeAppend(*Table);
  Table->UpdateIndexes(oldPosition, newPosition, Bytes(data), static_cast<uint32_t>(data.size()),
                       oldData, static_cast<uint32_t>(oldLength));
  if (oldPosition >= 0) IndexSorting.Forget();
  // An automatic flush inside the core's AddData wrote the indexes without this record.
  Dirty = true;
  return id;
}

int32_t TBigTableRecord::ReplaceData(int32_t id, std::string_view data,
                                     TReplacePositions* positionsOut) {
  int32_t mapSlot = -1;
  const int32_t position = PositionForReplace(id, mapSlot);
  if (position < 0) return 0;
  if (!CheckConstraint(data, position)) return 0;
  const bool wasPending = position >= StoredCount;
  int32_t newPosition = -1;
  const int32_t result = StoreReplacement(data, id, position, mapSlot, &newPosition);
  if (result == 0) {
    ForgetPendingInserts();
    return 0;
  }
  // Replaced in place: the indexes only learn that the value at this position may have changed.
  if (wasPending) {
    Table->UpdateIndexes(position, position, nullptr, 0, nullptr, 0);
    IndexSorting.Forget();
  }
  if (positionsOut != nullptr) {
    positionsOut->OldPosition = position;
    positionsOut->NewPosition = newPosition;
  }
  return result;
}

bool TBigTableRecord::Delete(int32_t id, int32_t* positionOut) {
  int32_t position = -1;
  if (!TBigTable::Delete(id, &position)) return false;
  if (positionOut != nullptr) *positionOut = position;
  Table->UpdateIndexes(position, -1, nullptr, 0, nullptr, 0);
  IndexSorting.Forget();
  return true;
}

void TBigTableRecord::WalkRecords(uint8_t order, void* opaque, const RecordVisitor& visitor) {
  ForEachRecord(order, opaque, visitor, false);
}

void TBigTableRecord::ApplyFieldChanges() {
  TTableSchema& schema = *Table;
  if (!schema.HasNewFields()) return;
  if (RecordCount() == 0) {
    schema.DropNewFields();
    fieldsUnwritten_ = true;
    return;
  }
  const uint64_t oldFields = schema.OldFieldSet();
  const std::vector<TTableFieldProperties*> added = schema.NewFields;
  schema.DropNewFields();
  const uint64_t loadsBefore = schemaLoads_;
  try {
    RewriteRecords(oldFields);
  } catch (...) {
    // Unless the new file was read back (its schema then replaced every field), the table still
    // describes the old file, whose records lack the new fields.
    if (schemaLoads_ == loadsBefore) {
      IndexSorting.Forget();
      RemoveFields(added);
    }
    throw;
  }
}

void TBigTableRecord::Compact() {
  if (!IsOpen()) return;
  const int32_t fields = Table->FieldCount();
  // Every field the records hold: each record is copied as it is.
  RewriteRecords(fields >= 64 ? ~uint64_t{0} : (uint64_t{1} << fields) - 1);
}

void TBigTableRecord::RewriteRecords(uint64_t heldFields) {
  TTableSchema& schema = *Table;
  // The rewrite's flush of the new file cannot read records, so nothing may be left to sort.
  SortIndexes();
  applyingFieldChanges_ = true;
  try {
    Rewrite(heldFields, [&schema](TBigTable&, void* opaque, int32_t id, int32_t position, const uint8_t* data,
                                  int32_t length) {
      auto& event = *static_cast<TUpdateFieldEvent*>(opaque);
      return schema.ConvertRecord(*event.Writer, event.UserParam, event.WrittenCount, event.NewIDs, event.NewEnds,
                                  event.PositionMap, id, position, data, static_cast<uint32_t>(length));
    });
  } catch (...) {
    applyingFieldChanges_ = false;
    throw;
  }
  applyingFieldChanges_ = false;
}

bool TBigTableRecord::IsWasteful() const {
  if (!IsOpen() || RecordCount() == 0) return false;
  // Each replacement leaves a removed copy and a map entry: only when those outnumber the live
  // records can dead bytes outweigh live ones (records differ little in size), so the bytes are
  // counted only then.
  const int64_t dead = int64_t{GetRemovedCount()} + GetReplacedCount();
  if (dead < RecordCount()) return false;
  const uint64_t live = LiveStoredBytes();
  const uint64_t stored = DataAreaEnd();
  return stored > live && stored - live > live && stored - live > kCompactFloorBytes;
}

void TBigTableRecord::RecordAsVariant(int32_t id, TTableData& v) {
  std::string scratch;
  int32_t length = 0;
  const uint8_t* data = ReadData(id, scratch, &length);
  if (data == nullptr) {
    v = TTableData();
    return;
  }
  Table->RecordToVariant(id, data, v, static_cast<uint32_t>(length));
}

void TBigTableRecord::ReadRecord(int32_t id, TTableData& record) {
  std::string scratch;
  int32_t length = 0;
  const uint8_t* data = ReadData(id, scratch, &length);
  record.InitFromData(Table.get(), id, static_cast<uint32_t>(length), data);
}

bool TBigTableRecord::UpdateRecord(const TTableData& record) {
  return ReplaceData(record.ID, record.Data, nullptr) != 0;
}

void TBigTableRecord::RemapIndexes(const TIntegerDynArray& positionMap) {
  bool identity = true;
  for (size_t position = 0; identity && position < positionMap.size(); ++position) {
    identity = positionMap[position] == static_cast<int32_t>(position);
  }
  if (identity) return;
  // Checked before anything changes, so that a refused map leaves every index as it was.
  for (const auto& field : Table->FieldList) {
    for (int32_t slot = 0; slot < field->OrderedCount; ++slot) {
      const int32_t position = field->OrderedIndex[static_cast<size_t>(slot)];
      Check(position >= 0 && static_cast<size_t>(position) < positionMap.size() &&
                positionMap[static_cast<size_t>(position)] >= 0,
            "TBigTableRecord.RemapIndexes: an index holds a position that is gone");
    }
  }
  for (const auto& field : Table->FieldList) {
    if (field->OrderedIndex.empty()) continue;
    for (int32_t slot = 0; slot < field->OrderedCount; ++slot) {
      int32_t& position = field->OrderedIndex[static_cast<size_t>(slot)];
      position = positionMap[static_cast<size_t>(position)];
    }
    field->SlotOfPosition.clear();
  }
}

void TBigTableRecord::OnPositionsMoved(const TIntegerDynArray& positionMap) {
  RemapIndexes(positionMap);
}

}  // namespace apprepo

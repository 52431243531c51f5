// The schema-level operations shared by every table whose records follow a schema.
#include "bigtable/BigTableTable.h"

#include <algorithm>
#include <limits>

#include "schema/SchemaMessages.h"

namespace apprepo {

namespace {

// Search turns a limit of 0 into this value, so the scan can compare count with limit without a
// special case.
constexpr int32_t kNoLimit = std::numeric_limits<int32_t>::max();

// What the scan of Search carries from record to record.
struct TSearchContext {
  // Both point at the caller's array and count, so matches are merged straight into what it
  // already holds.
  TIntegerDynArray* ids = nullptr;
  int32_t* count = nullptr;
  const TTableFieldProperties* field = nullptr;
  const uint8_t* value = nullptr;
  int32_t limit = kNoLimit;
};

}  // namespace

TBigTableTable::TBigTableTable(std::string path, const RawText& tableName, uint32_t openMode)
    : TBigTable(std::move(path), openMode),
      TableName(tableName),
      Table(std::make_unique<TTableSchema>(tableName)) {
  // The getter captures this table by address, so the schema must not call it once the table is
  // gone.
  Table->RecordGetter = [this](int32_t position, std::string& scratch, uint32_t& length) {
    int32_t read = 0;
    const uint8_t* data = ReadDataAt(position, scratch, &read);
    length = static_cast<uint32_t>(read);
    return data;
  };
}

TBigTableTable::~TBigTableTable() = default;

// Tells whether searches may rely on the field's index order. A verified result is kept in
// OrderChecked, so later calls return at once; false means the index is out of order even after
// sorting.
bool TBigTableTable::EnsureOrderChecked(TTableFieldProperties& field) {
  if (orderStampUnseen_) {
    // The first reliance on an order carried over settles it for every index at once.
    orderStampUnseen_ = false;
    FileStamp now;
    // Orders seen earlier count only if nothing was written since and the file still carries the
    // same stamp. The stamp is dereferenced here, so orderStampUnseen_ may be set only while
    // orderStamp_ holds a value.
    if (wroteSinceOrderStamp_ || !FileHandle.Stamp(now) || !(now == *orderStamp_)) {
      orderStamp_.reset();
      ForgetSeenOrders();
    }
  }
  if (field.OrderChecked) return true;
  IndexSorting.EnsureSorted(field);
  field.OrderChecked = field.IndexInOrder();
  return field.OrderChecked;
}

void TBigTableTable::ForgetSeenOrders() {
  for (const auto& field : Table->FieldList) {
    // Fewer than two ordered entries cannot be out of order, so such an index keeps its flag.
    if (field->OrderedCount >= 2) field->OrderChecked = false;
  }
}

void TBigTableTable::EraseAll() {
  IndexSorting.Forget();
  Table->ClearFields();
  TBigTable::EraseAll();
}

// Matches by address and destroys the field objects, so the caller's pointers to them dangle
// afterwards. The layout is recomputed because it depends on the fields that remain.
void TBigTableTable::RemoveFields(std::vector<TTableFieldProperties*> fields) {
  auto& list = Table->FieldList;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::unique_ptr<TTableFieldProperties>& field) {
                              return std::find(fields.begin(), fields.end(), field.get()) !=
                                     fields.end();
                            }),
             list.end());
  Table->DropNewFields();
  Table->RecomputeLayout();
}

TTableData TBigTableTable::ReadRecord(int32_t id) {
  TTableData record;
  ReadRecord(id, record);
  return record;
}

bool TBigTableTable::DefineField(const RawText& name, FieldKind kind, FieldOptions options) {
  // Thrown before AddField, so a refused definition leaves the schema as it was.
  if ((options & FieldUnique) != 0 && RecordCount() > 0) {
    throw Exception(FormatMessage(kMsgUniqueWithData, {name}));
  }
  return Table->AddField(name, kind, options) != nullptr;
}

int32_t TBigTableTable::AddRecord(const TTableData& record, int32_t forcedID) {
  // An empty record never reaches AddData; the old position of -1 marks a new record, not a
  // replacement copy.
  if (record.Data.empty()) return 0;
  return AddData(record.Data, forcedID, nullptr, -1);
}

bool TBigTableTable::CheckConstraint(std::string_view data, int32_t position) {
  if (data.empty()) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  // ValidateRecord answers with a text, and an empty one means the record is accepted.
  return Table->ValidateRecord(bytes, static_cast<uint32_t>(data.size()), position).empty();
}

// Collects the IDs of records whose field equals value, through the index or by a scan. IDs are
// inserted in ascending order whatever the requested order, which only picks the path and the
// order of visits.
bool TBigTableTable::Search(TTableFieldProperties* field, std::string_view value,
                            TIntegerDynArray& ids, int32_t& count, int32_t limit, uint8_t order) {
  // With an empty array the incoming count means nothing, so it need not be set by the caller.
  if (ids.empty()) count = 0;
  Check(count >= 0 && static_cast<size_t>(count) <= ids.size(),
        "TBigTableTable.Search: count outside the array");
  if (field == nullptr || field->Owner != Table.get() || value.empty() || order > OrderByKey) {
    return false;
  }
  const auto* key = reinterpret_cast<const uint8_t*>(value.data());
  // The value is compared in place, so it must be one whole value of the field's kind.
  if (field->ValueLengthWithin(key, key + value.size()) < 0) return false;

  // Position or ID order goes to the scan even when the field is indexed.
  if ((field->Options & FieldIndexed) != 0 && (order == OrderUnspecified || order == OrderByKey)) {
    IndexSorting.EnsureSorted(*field);
    TIntegerDynArray positions;
    int32_t found = 0;
    // A hit needs no order check; only a miss pays for one, before it is believed.
    if (!field->IndexCollect(key, positions, found, limit)) {
      // A search of an index in the wrong order can miss a record that is there.
      if (!EnsureOrderChecked(*field)) TFileBufferReader::RaiseInvalidContent();
      return false;
    }
    for (int32_t slot = 0; slot < found; ++slot) {
      // The index holds positions, so each is translated to a record ID, and those that yield none
      // are skipped.
      const int32_t id = IDAtPosition(positions[static_cast<size_t>(slot)], true);
      if (id > 0) IntArraySortedInsert(ids, count, id);
    }
    return true;
  }

  TSearchContext context;
  context.ids = &ids;
  context.count = &count;
  context.field = field;
  context.value = key;
  // The scan measures this against the whole count, earlier IDs included: with 2 IDs on entry and
  // a limit of 3, one new match makes 3 < 3 false and ends the walk.
  context.limit = limit == 0 ? kNoLimit : limit;
  WalkRecords(order, &context,
              [](TBigTable& table, void* opaque, int32_t id, int32_t /*position*/,
                 const uint8_t* data, int32_t length) {
                auto& search = *static_cast<TSearchContext*>(opaque);
                // A record without data is passed over and the walk goes on.
                if (data == nullptr) return true;
                const TTableSchema& schema = static_cast<TBigTableTable&>(table).Schema();
                const uint8_t* stored =
                    schema.FieldValueAt(data, static_cast<uint32_t>(length), search.field);
                if (search.field->CompareValues(stored, search.value) != 0) return true;
                IntArraySortedInsert(*search.ids, *search.count, id);
                return *search.count < search.limit;
              });
  // True says that the scan ran, not that it matched; count shows what was found.
  return true;
}

}  // namespace apprepo

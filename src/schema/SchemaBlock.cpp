// The schema block of a table file: written by SaveSchema, read back by LoadSchema.
#include <bit>
#include <utility>
#include <vector>

#include "buffers/IntArrayKind.h"
#include "schema/TableSchema.h"
#include "schema/Validation.h"

namespace apprepo {

namespace {

// A field entry ends with its kind and options bytes, each read only when present.
constexpr int64_t kKindAndOptionsBytes = 2;

// The field's index holds distinct positions below positionLimit. A bit a position is enough to
// see one held twice: with every position below the limit, the bits set are as many as the slots
// exactly when no two slots share one. The bits stay with the field, for the table to see on
// opening that no dead position is among them without another pass. The reverse map (a slot a
// position) is built only when a change to the index first needs it.
void TakeLoadedIndex(TTableFieldProperties& field, int32_t positionLimit) {
  constexpr int kWordBits = 64;
  if (positionLimit <= 0) TFileBufferReader::RaiseInvalidContent();  // no position to hold
  const auto limit = static_cast<uint32_t>(positionLimit);
  const int32_t* positions = field.OrderedIndex.data();
  const int32_t slots = field.OrderedCount;
  // The stored count, which the file's size bounds: so does this.
  std::vector<uint64_t> seen(limit / kWordBits + 1, 0);
  for (int32_t slot = 0; slot < slots; ++slot) {
    const auto position = static_cast<uint32_t>(positions[slot]);
    if (position >= limit) TFileBufferReader::RaiseInvalidContent();
    seen[position / kWordBits] |= uint64_t{1} << (position % kWordBits);
  }
  int64_t distinct = 0;
  for (const uint64_t word : seen) distinct += std::popcount(word);
  if (distinct != slots) TFileBufferReader::RaiseInvalidContent();  // a position held twice
  field.LoadedPositions = std::move(seen);
  field.SlotOfPosition.clear();
}

}  // namespace

void TTableSchema::SaveSchema(TFileBufferWriter& writer) const {
  Check(FieldCount() <= kMaxFieldCount, "TTableSchema.SaveSchema: too many fields");
  writer.PutString(TableName);
  writer.PutVarUInt32(static_cast<uint32_t>(FieldCount()));
  for (const auto& field : FieldList) {
    writer.PutString(field->Name);
    writer.PutByte(field->Kind);
    writer.PutByte(field->Options);
    writer.WriteVarUInt32Array(field->OrderedIndex, field->OrderedCount, akVarUInt32);
  }
}

void TTableSchema::LoadSchema(TFileBufferReader& reader, int32_t positionLimit) {
  NewFields.clear();
  FieldList.clear();

  RawText name;
  reader.GetString(name);
  if (!IsIdentifier(name)) TFileBufferReader::RaiseInvalidContent();
  TableName = name;

  const uint32_t count = reader.GetVarUInt32();
  if (count > static_cast<uint32_t>(kMaxFieldCount)) TFileBufferReader::RaiseInvalidContent();
  // Every fixed field comes first; a stored list that breaks this has no layout.
  bool variableSeen = false;
  for (uint32_t i = 0; i < count; ++i) {
    reader.GetString(name);
    if (!IsIdentifier(name)) TFileBufferReader::RaiseInvalidContent();
    if (reader.Remaining() < kKindAndOptionsBytes) TFileBufferReader::RaiseInvalidContent();
    const uint8_t kind = reader.GetByte();
    const FieldOptions options = reader.GetByte();
    if (!IsFieldKind(kind)) TFileBufferReader::RaiseInvalidContent();
    const bool fixed = FieldSizeOf(static_cast<FieldKind>(kind)) >= 0;
    if (fixed && variableSeen) TFileBufferReader::RaiseInvalidContent();
    variableSeen = variableSeen || !fixed;
    FieldList.push_back(std::make_unique<TTableFieldProperties>(name, static_cast<FieldKind>(kind)));
    TTableFieldProperties& field = *FieldList.back();
    field.Options = options;
    const int32_t entries = reader.GetVarUInt32Array(field.OrderedIndex);
    // A count-only array says nothing about the positions: no index can be made of it.
    if (entries < 0) TFileBufferReader::RaiseInvalidContent();
    if (entries > 0 && (options & FieldIndexed) == 0) TFileBufferReader::RaiseInvalidContent();
    field.OrderedCount = entries;
    if (entries > 0) TakeLoadedIndex(field, positionLimit);
    field.OrderChecked = entries < 2;
    // Uniqueness read from a file is enforced as when AddField defined the field. Every field the
    // index updates treat as unique needs the rule, or adding a record would raise there, after the
    // record was stored; on a kind without a text form the rule refuses every record instead.
    if ((options & FieldUnique) != 0 && (options & FieldIndexed) != 0) {
      field.AttachRule(std::make_unique<TValidateTableUniqueField>());
    }
  }
  RecomputeLayout();
}

}  // namespace apprepo

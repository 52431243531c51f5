// Finding, measuring, changing and converting the values of a record.
#include <cstring>
#include <functional>

#include "buffers/StoreException.h"
#include "buffers/Varint.h"
#include "schema/SchemaMessages.h"
#include "schema/TableDataException.h"
#include "schema/TableSchema.h"

namespace apprepo {

namespace {

constexpr uint8_t kVarIntMoreBit = 0x80;
// Stands for a missing record, so that no arithmetic is done on a null pointer.
constexpr uint8_t kNoBytes[1] = {0};

// The length of a value that must end at or before end; invalid content otherwise.
uint32_t CheckedValueLength(const TTableFieldProperties& field, const uint8_t* p,
                            const uint8_t* end) {
  const int32_t length = field.ValueLengthWithin(p, end);
  if (length < 0) TFileBufferReader::RaiseInvalidContent();
  return static_cast<uint32_t>(length);
}

// True when [start, start + length) shares memory with the storage of text.
bool Overlaps(const uint8_t* start, uint32_t length, const std::string& text) {
  // Addresses are compared as integers because relational operators on pointers into unrelated
  // objects have no specified order.
  const auto first = reinterpret_cast<uintptr_t>(start);
  const auto storage = reinterpret_cast<uintptr_t>(text.data());
  // Counts the whole capacity and the terminator, not just the current size, as storage of the
  // string.
  const uintptr_t storageEnd = storage + text.capacity() + 1;
  // An empty range is treated as one byte, so a start inside the storage is still seen as an
  // overlap.
  return first < storageEnd && storage < first + (length == 0 ? 1 : length);
}

}  // namespace

// Finds a value without bounds checks, so the record must be complete and well formed. A fixed
// field is reached by its Offset; any other is found by stepping over the variable fields before
// it. With 02 68 69 and then 96 01 ahead of the target, p moves 3 and then 2 bytes, to
// VariableStart + 5.
const uint8_t* TTableSchema::FieldValueAt(const uint8_t* record,
                                          const TTableFieldProperties* field) const {
  if (record == nullptr || field == nullptr) return nullptr;
  Check(field->Owner == this, "TTableSchema.FieldValueAt: field of another table");
  if (field->Offset >= 0) return record + field->Offset;
  const uint8_t* p = record + VariableStart;
  for (int32_t k = FirstVariableField; k < field->FieldNumber; ++k) {
    const uint64_t bit = uint64_t{1} << k;  // k < kMaxFieldCount
    if ((PrefixedSet & bit) != 0) {
      if (*p < kVarIntMoreBit) {
        // A one-byte prefix holds the length itself, so the step is that length plus the prefix
        // byte.
        p += *p + 1;
      } else {
        // The decoder moves p past the prefix, which leaves only the n content bytes to skip.
        const uint32_t n = DecodeVarUInt32Rest(p);
        p += n;
      }
    } else if ((OutsideSet & bit) == 0) {
      // The increment also happens for the byte that ends the loop, so p lands just after the
      // varint. A field in OutsideSet takes neither branch, having no bytes to skip.
      while (*p++ >= kVarIntMoreBit) {
      }
    }
  }
  return p;
}

// Same search for a record whose bytes are not yet known to be well formed: every step is measured
// against end, and content that does not fit raises.
const uint8_t* TTableSchema::FieldValueAt(const uint8_t* record, uint32_t length,
                                          const TTableFieldProperties* field) const {
  if (record == nullptr || field == nullptr) return nullptr;
  Check(field->Owner == this, "TTableSchema.FieldValueAt: field of another table");
  const uint8_t* end = record + length;
  if (field->Offset >= 0) {
    // Added in 64 bits so that the sum cannot wrap and slip under length.
    if (static_cast<uint64_t>(field->Offset) + static_cast<uint32_t>(field->Size) > length) {
      TFileBufferReader::RaiseInvalidContent();
    }
    return record + field->Offset;
  }
  // Keeps p at or before end, which ValueLengthWithin requires of its arguments.
  if (static_cast<uint32_t>(VariableStart) > length) TFileBufferReader::RaiseInvalidContent();
  const uint8_t* p = record + VariableStart;
  for (int32_t k = FirstVariableField; k < field->FieldNumber; ++k) {
    p += CheckedValueLength(*FieldList[static_cast<size_t>(k)], p, end);
  }
  // The target value is measured as well, so a caller can decode the result without checking its
  // length again.
  CheckedValueLength(*field, p, end);
  return p;
}

const uint8_t* TTableSchema::FieldValueAtPosition(int32_t position,
                                                  const TTableFieldProperties& field,
                                                  std::string& scratch) const {
  if (!RecordGetter) return nullptr;
  uint32_t length = 0;
  const uint8_t* record = RecordGetter(position, scratch, length);
  if (record == nullptr) return nullptr;
  // The getter was handed scratch, so the result may point into it; keep scratch unchanged for as
  // long as the value is in use.
  return FieldValueAt(record, length, &field);
}

uint32_t TTableSchema::RecordLength(const uint8_t* record) const {
  if (record == nullptr) return 0;
  const uint8_t* p = record;
  // Each length is read from the value at p, so the fields must be walked in list order and the
  // record must be well formed.
  for (const auto& field : FieldList) p += field->ValueLength(p);
  return static_cast<uint32_t>(p - record);
}

uint32_t TTableSchema::CheckRecord(const uint8_t* record, uint32_t length) const {
  if (record == nullptr) {
    record = kNoBytes;
    length = 0;
  }
  const uint8_t* end = record + length;
  const uint8_t* p = record;
  // Raises at the first value that does not fit. Bytes left after the last field are not refused;
  // they show only as a result smaller than length. A null record passes only when no field takes
  // any bytes.
  for (const auto& field : FieldList) p += CheckedValueLength(*field, p, end);
  return static_cast<uint32_t>(p - record);
}

void TTableSchema::UpdateFieldData(const uint8_t* record, uint32_t length, int32_t position,
                                   TValueBytes& result, const TValueBytes& newValue) const {
  if (record == nullptr || length == 0) {
    record = reinterpret_cast<const uint8_t*>(DefaultRecord.data());
    length = static_cast<uint32_t>(DefaultRecordLength);
  }
  // Tested after the default record is substituted, so a result sharing memory with either source
  // is refused.
  if (Overlaps(record, length, result)) {
    throw ETableDataException(FormatMessage(kMsgInPlaceUpdate, {"TTableSchema"}));
  }
  // The unsigned cast turns a negative position into a huge one, so a single test covers both
  // ends; the record is then copied unchanged.
  if (static_cast<uint32_t>(position) >= static_cast<uint32_t>(FieldCount())) {
    result.assign(reinterpret_cast<const char*>(record), length);
    return;
  }
  const TTableFieldProperties& field = *FieldList[static_cast<size_t>(position)];
  // An empty newValue resets the field to its default.
  const TValueBytes& value = newValue.empty() ? field.DefaultValue : newValue;
  const uint8_t* p = FieldValueAt(record, length, &field);
  const uint32_t oldLength = CheckedValueLength(field, p, record + length);
  const auto before = static_cast<size_t>(p - record);
  // The bytes behind the old value. In a 10-byte record with a 3-byte value at offset 4, before is
  // 4 and after is 3; a 5-byte replacement gives 12 bytes.
  const size_t after = length - before - oldLength;
  // Built aside: newValue may be result itself.
  std::string built(before + value.size() + after, '\0');
  std::memcpy(built.data(), record, before);
  std::memcpy(built.data() + before, value.data(), value.size());
  std::memcpy(built.data() + before + value.size(), p + oldLength, after);
  result = std::move(built);
}

// Rebuilds a record for the current field list. Bit i of oldFieldSet says that the old record
// holds field i, and p advances only for those. With fields A, B, C and set 101 in binary, A and C
// are copied and B gets its default.
void TTableSchema::ConvertRecordData(const uint8_t* oldRecord, uint32_t oldLength,
                                     uint64_t oldFieldSet, TValueBytes& result) const {
  if (oldRecord == nullptr) {
    oldRecord = kNoBytes;
    oldLength = 0;
  }
  const uint8_t* end = oldRecord + oldLength;
  const uint8_t* p = oldRecord;
  std::string built;
  built.reserve(oldLength + static_cast<size_t>(DefaultRecordLength));
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TTableFieldProperties& field = *FieldList[static_cast<size_t>(i)];
    // Shifting a 64-bit value by 64 or more is undefined, hence the test on i first.
    if (i < 64 && ((oldFieldSet >> i) & 1) != 0) {
      const uint32_t n = CheckedValueLength(field, p, end);
      built.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      built += field.DefaultValue;
    }
  }
  // Assigned last, so a record that raises leaves result as it was, and oldRecord may point into
  // result.
  result = std::move(built);
}

bool TTableSchema::ConvertRecord(TFileBufferWriter& writer, uint64_t oldFieldSet,
                                 int32_t& writtenCount, TIntegerDynArray& newIDs,
                                 std::vector<uint64_t>& newEnds, TIntegerDynArray& positionMap,
                                 int32_t recordID, int32_t position, const uint8_t* data,
                                 uint32_t length) const {
  // Answers false, with nothing written, once newIDs has no free slot.
  if (writtenCount < 0 || static_cast<size_t>(writtenCount) >= newIDs.size()) return false;
  Check(static_cast<size_t>(writtenCount) < newEnds.size(),
        "TTableSchema.ConvertRecord: end offsets shorter than record IDs");
  Check(position >= 0 && static_cast<size_t>(position) < positionMap.size(),
        "TTableSchema.ConvertRecord: position outside the position map");
  if (data == nullptr) {
    data = kNoBytes;
    length = 0;
  }
  // Checked whole before a byte is written, so a bad record leaves no half record behind.
  const uint8_t* end = data + length;
  const uint8_t* p = data;
  for (int32_t i = 0; i < FieldCount() && i < 64; ++i) {
    if (((oldFieldSet >> i) & 1) != 0) {
      p += CheckedValueLength(*FieldList[static_cast<size_t>(i)], p, end);
    }
  }
  // Second pass over the same bytes: the first proved that each value ends in time, so the
  // unchecked ValueLength is enough here.
  p = data;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    const TTableFieldProperties& field = *FieldList[static_cast<size_t>(i)];
    if (i < 64 && ((oldFieldSet >> i) & 1) != 0) {
      const int32_t n = field.ValueLength(p);
      writer.PutBytes(p, n);
      p += n;
    } else {
      writer.PutBytes(field.DefaultValue.data(), field.DefaultLength);
    }
  }
  // Tested before the arrays and writtenCount change, so a record that passes the limit is never
  // entered in them, although its bytes have gone to the writer.
  if (writer.WrittenTotal() > kMaxConvertedBytes) {
    throw ETableDataException(FormatMessage(kMsgFileTooBig, {"TTableSchema"}));
  }
  const auto slot = static_cast<size_t>(writtenCount);
  // The end is the writer's running total after this record, not the record's own length.
  newEnds[slot] = writer.WrittenTotal();
  newIDs[slot] = recordID;
  // Maps the given position to its new slot: position 7 written as the third record stores 2. This
  // must come before the increment.
  positionMap[static_cast<size_t>(position)] = writtenCount;
  ++writtenCount;
  return true;
}

}  // namespace apprepo

// The record buffer's operations and the variant type that carries record buffers.
#include "schema/TableData.h"

#include <atomic>
#include <cstring>

#include "schema/SchemaMessages.h"
#include "schema/TableDataException.h"
#include "schema/TableSchema.h"

namespace apprepo {

namespace {

// The first type code the variant system hands to a custom variant type.
constexpr uint32_t kFirstCustomVariantType = 0x010F;

// Edits a record buffer through its schema. Access by name handles the ID names apart, looks other
// names up in Table and, for a write, encodes the variant and ends in SetFieldRaw, which
// overwrites a fixed value in place and rebuilds the record for other kinds. Field access needs a
// Table, set by an init call or by RecordToVariant. The variant type forwards its property calls
// to the same methods, so both routes give the same results and errors.
std::atomic<uint32_t> nextCustomVariantType{kFirstCustomVariantType};

// The value SetFieldRaw puts in: the default for an empty value, the first Size bytes for a fixed
// field, or value itself once it is known to be exactly one value of the field.
TValueBytes TakenValue(const TTableFieldProperties& field, const TValueBytes& value) {
  // An empty value skips the length checks below; RecomputeLayout gives a fixed field a default of
  // exactly Size bytes, so the caller can still copy Size bytes.
  if (value.empty()) return field.DefaultValue;
  if (field.Size >= 0) {
    if (value.size() < static_cast<size_t>(field.Size)) {
      throw ETableDataException(FormatMessage(kMsgValueTooShort, {field.Name}));
    }
    return value.substr(0, static_cast<size_t>(field.Size));
  }
  const auto* begin = reinterpret_cast<const uint8_t*>(value.data());
  // Variable values lie back to back with no stored offsets, so a spare byte here would be read as
  // the start of the next field's value.
  if (field.ValueLengthWithin(begin, begin + value.size()) != static_cast<int32_t>(value.size())) {
    throw ETableDataException(FormatMessage(kMsgNotOneValue, {field.Name}));
  }
  return value;
}

}  // namespace

void TTableData::CheckInitialized() const {
  if (Table == nullptr) throw ETableDataException(kMsgNotInitialized);
}

void TTableData::InitRecord(const TTableSchema* table, int32_t id) {
  Table = table;
  ID = id;
  Data = table != nullptr ? table->DefaultRecord : TValueBytes();
}

void TTableData::InitFromData(const TTableSchema* table, int32_t id, uint32_t length,
                              const uint8_t* data) {
  if (length != 0 && data != nullptr) {
    if (table != nullptr) table->CheckRecord(data, length);
    Data.assign(reinterpret_cast<const char*>(data), length);
    ID = id;
  } else {
    Data = table != nullptr ? table->DefaultRecord : TValueBytes();
    ID = 0;
  }
  Table = table;
}

void TTableData::SetFieldRaw(const TTableFieldProperties* field, const TValueBytes& value) {
  CheckInitialized();
  // Offset and FieldNumber only have meaning in the schema that owns the field; with another
  // table's field the write would land on the wrong value.
  Check(field != nullptr && field->Owner == Table, "TTableData.SetFieldRaw: field of another table");
  const TValueBytes taken = TakenValue(*field, value);
  // An empty buffer takes the longer path even for a fixed field, since UpdateFieldData starts
  // from DefaultRecord when the length is 0.
  if (field->Size > 0 && !Data.empty()) {
    // With Offset 4 and Size 8 the record needs 12 bytes; a 10-byte record raises here instead of
    // being written past its end.
    if (static_cast<size_t>(field->Offset) + static_cast<size_t>(field->Size) > Data.size()) {
      TFileBufferReader::RaiseInvalidContent();
    }
    // A fixed value keeps its size, so no other value moves and the record need not be rebuilt.
    std::memcpy(Data.data() + field->Offset, taken.data(), static_cast<size_t>(field->Size));
    return;
  }
  // UpdateFieldData refuses a result that holds the record's own bytes, so the new record is built
  // apart and then moved in.
  TValueBytes result;
  Table->UpdateFieldData(reinterpret_cast<const uint8_t*>(Data.data()),
                         static_cast<uint32_t>(Data.size()), field->FieldNumber, result, taken);
  Data = std::move(result);
}

void TTableData::SetFieldValue(const TTableFieldProperties* field, const Variant& v) {
  CheckInitialized();
  Check(field != nullptr, "TTableData.SetFieldValue: no field");
  SetFieldRaw(field, field->EncodeVariant(v));
}

void TTableData::GetFieldVariant(std::string_view name, Variant& v) const {
  if (IsIDName(name)) {
    v = Variant::Int32(ID);
    return;
  }
  CheckInitialized();
  const TTableFieldProperties* field = Table->FindField(name);
  if (field == nullptr) {
    throw ETableDataException(FormatMessage(kMsgUnknownProperty, {name}));
  }
  const auto* record = reinterpret_cast<const uint8_t*>(Data.data());
  field->ValueToVariant(Table->FieldValueAt(record, static_cast<uint32_t>(Data.size()), field), v);
}

void TTableData::SetFieldVariant(std::string_view name, const Variant& v) {
  CheckInitialized();
  if (IsIDName(name)) {
    ID = VariantToInt32(v);
    return;
  }
  const TTableFieldProperties* field = Table->FindField(name);
  if (field == nullptr) {
    throw ETableDataException(FormatMessage(kMsgUnknownProperty, {name}));
  }
  SetFieldValue(field, v);
}

uint32_t TTableVariantType::VarType() {
  // The static is initialised once, even when threads race to the first call: that call takes the
  // counter's value, and later calls return the same code without advancing it.
  static const uint32_t code = nextCustomVariantType.fetch_add(1);
  return code;
}

void TTableVariantType::GetProperty(const TTableData& v, std::string_view name, Variant& result) {
  v.GetFieldVariant(name, result);
}

void TTableVariantType::SetProperty(TTableData& v, std::string_view name, const Variant& value) {
  v.SetFieldVariant(name, value);
}

void TTableSchema::RecordToVariant(int32_t id, const uint8_t* record, TTableData& v,
                                   uint32_t length) const {
  // Checked before v is reset, so a malformed record raises while v still holds its old value.
  if (record != nullptr && length != 0) CheckRecord(record, length);
  v = TTableData();
  v.VariantTag = TTableVariantType::VarType();
  v.ID = id;
  v.Table = this;
  if (record == nullptr) {
    v.Data = DefaultRecord;
  } else if (length != 0) {
    v.Data.assign(reinterpret_cast<const char*>(record), length);
  } else {
    v.Data.assign(reinterpret_cast<const char*>(record), RecordLength(record));
  }
}

}  // namespace apprepo

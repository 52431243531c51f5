// The record buffer: the working copy of one record, its ID and the schema its bytes follow.
#pragma once

#include <cstdint>
#include <string_view>

#include "schema/FieldKind.h"
#include "schema/FieldProperties.h"
#include "schema/Variant.h"

namespace apprepo {

class TTableSchema;

// A plain value. Once initialised, Data is a complete record of Table (every field has a value);
// copies are independent, so a change never alters the bytes another copy sees.
struct TTableData {
  // The variant type code when the record travels as a TTableVariantType value; the record
  // operations neither read nor set it.
  uint32_t VariantTag = 0;
  // The record ID; 0 for a record not stored yet.
  int32_t ID = 0;
  // The schema the bytes follow; not owned; nullptr until initialised.
  const TTableSchema* Table = nullptr;
  // The record's bytes.
  TValueBytes Data;

  // Table = table, ID = id, Data = the table's DefaultRecord.
  void InitRecord(const TTableSchema* table, int32_t id);
  // With bytes (length not 0 and data given): ID = id and Data = a copy of them, checked to hold
  // every field (invalid content otherwise, the buffer unchanged); without: ID = 0 and Data =
  // DefaultRecord. Table = table in both cases.
  void InitFromData(const TTableSchema* table, int32_t id, uint32_t length, const uint8_t* data);
  // Replaces the field's value. A fixed field takes the first Size bytes of value, or its default
  // value when value is empty; a shorter value raises ETableDataException. Any other field takes
  // value (its default value when empty), which must be exactly one value of the field's kind,
  // else ETableDataException. Raises "TTableData non initialized" without a Table. Requires: field
  // belongs to Table.
  void SetFieldRaw(const TTableFieldProperties* field, const TValueBytes& value);
  // SetFieldRaw(field, field->EncodeVariant(v)); conversion errors pass through, the record
  // unchanged.
  void SetFieldValue(const TTableFieldProperties* field, const Variant& v);
  // v = ID for ID and RowID (any letter case, even without a Table); otherwise the named field's
  // value. Raises "TTableData non initialized" or "Unknown <name> property".
  void GetFieldVariant(std::string_view name, Variant& v) const;
  // ID = v as a 32-bit integer for ID and RowID; otherwise SetFieldValue of the named field.
  // Raises as GetFieldVariant (also for ID without a Table).
  void SetFieldVariant(std::string_view name, const Variant& v);
  // Raises ETableDataException "TTableData non initialized" when Table is nullptr.
  void CheckInitialized() const;
};

// The custom variant type whose values are record buffers: a value is a TTableData whose
// VariantTag is VarType(). Properties are read and set by name as GetFieldVariant and
// SetFieldVariant do; copying a value copies its bytes.
class TTableVariantType {
 public:
  // The type code, registered on first use.
  static uint32_t VarType();
  // v.GetFieldVariant(name, result).
  static void GetProperty(const TTableData& v, std::string_view name, Variant& result);
  // v.SetFieldVariant(name, value).
  static void SetProperty(TTableData& v, std::string_view name, const Variant& value);
};

}  // namespace apprepo

// The schema of a record table: its fields in order, where each value lies in a record, the record
// of default values, changes of one value, added fields and the conversion of stored records, and
// the schema block of the table file.
//
// Record pointers. The operations that take only a record pointer require a complete record of
// this schema: one whose every value lies wholly inside its bytes. Records that come from a file
// or from a caller are checked first, once: CheckRecord, or the forms that take a length, which
// raise EStoreException "TFileBufferReader: invalid content" for a value that runs past the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/FileBufferReader.h"
#include "buffers/FileBufferWriter.h"
#include "buffers/IntArray.h"
#include "schema/FieldKind.h"
#include "schema/FieldProperties.h"

namespace apprepo {

struct TTableData;

// A stored schema holds at most this many fields; AddField refuses more, and the two position
// sets of the layout cover every field.
inline constexpr int32_t kMaxFieldCount = 63;
static_assert(kMaxFieldCount <= 64, "PrefixedSet and OutsideSet hold one bit per field");
// A rewrite that converts records stops above this many bytes (1 GiB).
inline constexpr uint64_t kMaxConvertedBytes = 0x40000000;

// A name that may name a table or a field: an ASCII letter or '_', then letters, digits or '_'.
bool IsIdentifier(std::string_view name);
// True for the names of the record ID: ID and RowID in any ASCII letter case.
bool IsIDName(std::string_view name);
// FindField's name comparison: the same length and equal bytes once bit 0x20 is cleared in both.
bool SameFieldName(std::string_view a, std::string_view b);

// The record getter: the data of the record at position and its length through length, using
// scratch when the data must be copied; nullptr (length 0) when there is none. The record table
// binds it to its own reading by position.
using TRecordGetter =
    std::function<const uint8_t*(int32_t position, std::string& scratch, uint32_t& length)>;

class TTableSchema {
 public:
  // A table with no fields. Raises ETableDataException "Invalid TTableSchema.Create(<name>)"
  // when the name is not an identifier.
  explicit TTableSchema(const RawText& tableName);
  // Destroys the fields, their rules and their indexes.
  ~TTableSchema();
  TTableSchema(const TTableSchema&) = delete;
  TTableSchema& operator=(const TTableSchema&) = delete;

  // --- fields (TableSchema.cpp) ---

  // Number of fields.
  int32_t FieldCount() const { return static_cast<int32_t>(FieldList.size()); }
  // The field at position, or nullptr outside 0 .. FieldCount - 1.
  TTableFieldProperties* FieldByIndex(int32_t position) const;
  // The first field whose name equals name (SameFieldName), or nullptr.
  TTableFieldProperties* FindField(std::string_view name) const;
  // Defines a field and places it by the placement rule; nullptr (nothing changed) for fkNone, a
  // code above 16, a reserved or non-identifier name, a name already used, or a 64th field.
  // FieldUnique adds FieldIndexed and a uniqueness rule; fkBytesOutside loses both options.
  // Stored records are not touched: the record table converts them afterwards.
  TTableFieldProperties* AddField(const RawText& name, FieldKind kind, FieldOptions options);
  // Destroys every field (NewFields is emptied too).
  void ClearFields();
  // True when AddField defined fields since the last DropNewFields.
  bool HasNewFields() const { return !NewFields.empty(); }
  // Bit i set for every field i that is not in NewFields: the old-field set of a conversion.
  uint64_t OldFieldSet() const;
  // Forgets NewFields; the fields stay.
  void DropNewFields() { NewFields.clear(); }
  // Derives FieldNumber, Owner, Size, Offset and the defaults of every field, the two position
  // sets, VariableStart, FirstVariableField and DefaultRecord. Raises EAssertionFailed when a fixed
  // field follows one that is not fixed.
  void RecomputeLayout();

  // --- records (RecordLayout.cpp) ---

  // The field's value inside a complete record; nullptr for a missing record or field.
  const uint8_t* FieldValueAt(const uint8_t* record, const TTableFieldProperties* field) const;
  // As above for a record of length bytes that may be malformed: the value (and every one before
  // it) must end within the record, or invalid content is raised. nullptr without a record.
  const uint8_t* FieldValueAt(const uint8_t* record, uint32_t length,
                              const TTableFieldProperties* field) const;
  // The field's value in the record at position, read through RecordGetter into scratch (checked
  // as above); nullptr without a getter or without data at that position.
  const uint8_t* FieldValueAtPosition(int32_t position, const TTableFieldProperties& field,
                                      std::string& scratch) const;
  // The sum of the value lengths of a complete record; 0 for a missing record.
  uint32_t RecordLength(const uint8_t* record) const;
  // RecordLength of a record of length bytes, raising invalid content when a value runs past its
  // end. Bytes after the last value are allowed and not counted.
  uint32_t CheckRecord(const uint8_t* record, uint32_t length) const;
  // result = the record with the value of the field at position replaced by newValue (its default
  // value when newValue is empty). A missing record or length 0 stands for DefaultRecord; a
  // position outside the fields copies the record. The record is checked as FieldValueAt does.
  // Raises ETableDataException "In-place call of TTableSchema.UpdateFieldData" when result holds
  // the record's bytes. newValue is taken as it is. Requires: newValue is one value of the field.
  void UpdateFieldData(const uint8_t* record, uint32_t length, int32_t position,
                       TValueBytes& result, const TValueBytes& newValue) const;
  // result = the old record in the current layout: for field i with bit i of oldFieldSet set the
  // next value of the old record, for every other field its default value. Raises invalid content
  // when the old values run past oldLength.
  void ConvertRecordData(const uint8_t* oldRecord, uint32_t oldLength, uint64_t oldFieldSet,
                         TValueBytes& result) const;
  // The record visitor of a rewrite that converts records. False (nothing written) when newIDs
  // has no entry at writtenCount. Otherwise writes the converted record (as ConvertRecordData) to
  // the writer, raises ETableDataException "TTableSchema: File size too big (>1GB)" when the
  // writer's WrittenTotal passes kMaxConvertedBytes, records the end offset, the ID and the
  // position map entry of position, adds 1 to writtenCount and answers true. Raises invalid
  // content as ConvertRecordData. Requires: newEnds as long as newIDs; position inside positionMap.
  bool ConvertRecord(TFileBufferWriter& writer, uint64_t oldFieldSet, int32_t& writtenCount,
                     TIntegerDynArray& newIDs, std::vector<uint64_t>& newEnds,
                     TIntegerDynArray& positionMap, int32_t recordID, int32_t position,
                     const uint8_t* data, uint32_t length) const;

  // --- schema block (SchemaBlock.cpp) ---

  // Writes the schema block: table name, field count, then each field's name, kind, options and
  // the first OrderedCount entries of its ordered index (akVarUInt32).
  void SaveSchema(TFileBufferWriter& writer) const;
  // Replaces every field by those of the schema block at the reader's position. Index entries must
  // be distinct positions from 0 to positionLimit - 1 (the entries stored in the file); each
  // FieldUnique field gets its uniqueness rule. Raises invalid content on a malformed block, a
  // fixed field after one that is not fixed included (the fields are then partly read and the
  // table must not be used). NewFields is emptied: the fields
  // it named are gone.
  void LoadSchema(TFileBufferReader& reader, int32_t positionLimit);

  // --- validation and indexes (SchemaIndexes.cpp) ---

  // The first error of any field's rules for a record of length bytes at position (-1 for a
  // record being added); empty when every rule accepts. Raises invalid content for a malformed
  // record.
  RawText ValidateRecord(const uint8_t* data, uint32_t length, int32_t position);
  // OrderedIndexUpdate on every field with FieldIndexed, in field order. Either record may be
  // absent (nullptr); a present one is checked first, before any index changes.
  void UpdateIndexes(int32_t oldPosition, int32_t newPosition, const uint8_t* recordA,
                     uint32_t lengthA, const uint8_t* recordB, uint32_t lengthB);

  // --- record buffer (TableData.cpp) ---

  // v becomes a TTableVariantType value holding id, this table and a copy of the record: length
  // bytes (checked as CheckRecord does), RecordLength bytes of a complete record when length is 0,
  // DefaultRecord without a record.
  void RecordToVariant(int32_t id, const uint8_t* record, TTableData& v, uint32_t length) const;

  // --- state ---

  // An identifier.
  RawText TableName;
  // Owned fields in field order; FieldList[i]->FieldNumber is i. Every fixed field comes first.
  // Change it only through AddField, ClearFields and LoadSchema.
  std::vector<std::unique_ptr<TTableFieldProperties>> FieldList;
  // Set by RecomputeLayout: the byte offset of the variable part (the sum of the fixed sizes).
  int32_t VariableStart = 0;
  // Set by RecomputeLayout: the position of the first field that is not fixed, -1 when none.
  int32_t FirstVariableField = -1;
  // Set by RecomputeLayout: bit i for each length-prefixed field i.
  uint64_t PrefixedSet = 0;
  // Set by RecomputeLayout: bit i for each outside field i.
  uint64_t OutsideSet = 0;
  // How the index operations read records by position; empty until the record table sets it.
  TRecordGetter RecordGetter;
  // Set by RecomputeLayout: the record of default values (all 00) and its length.
  int32_t DefaultRecordLength = 0;
  TValueBytes DefaultRecord;
  // Fields AddField created since the last DropNewFields; not owned.
  std::vector<TTableFieldProperties*> NewFields;
};

}  // namespace apprepo

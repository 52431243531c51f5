// TBigTableTable: a big table whose records follow a schema. It owns the schema and holds the
// operations that do not depend on how a record is stored: defining fields, checking a record
// against the schema's rules, searching by field value, adding a record buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bigtable/BigTable.h"
#include "bigtable/RecordIndexSort.h"
#include "buffers/IntArray.h"
#include "schema/FieldKind.h"
#include "schema/FieldProperties.h"
#include "schema/TableData.h"
#include "schema/TableSchema.h"

namespace apprepo {

// Refusal of DefineField: a unique field cannot be checked against records already stored.
inline constexpr const char* kMsgUniqueWithData =
    "Impossible to create an UNIQUE %s field with existing data";

class TBigTableTable : public TBigTable {
 public:
  // Stores the path and open mode and creates the schema named tableName; opens nothing (use
  // TBigTable::Create). Raises ETableDataException "Invalid TTableSchema.Create(<name>)" when
  // tableName is not an identifier. The schema reads records through DataPointerAt.
  TBigTableTable(std::string path, const RawText& tableName, uint32_t openMode);
  ~TBigTableTable() override;

  // --- Virtual operations, slots 11 to 15 ---
  // Walks the live records in the order (0 .. 3) with their data (slot 11).
  virtual void WalkRecords(uint8_t order, void* opaque, const RecordVisitor& visitor) = 0;
  // Converts the stored records to the schema after DefineField (slot 12).
  virtual void ApplyFieldChanges() = 0;
  // v becomes the record as a record-buffer variant; an empty TTableData when there is none
  // (slot 13).
  virtual void RecordAsVariant(int32_t id, TTableData& v) = 0;
  // record holds the stored record, or ID 0 and the default record when id is not live (slot 14).
  virtual void ReadRecord(int32_t id, TTableData& record) = 0;
  // True when the record with record.ID got record.Data (slot 15).
  virtual bool UpdateRecord(const TTableData& record) = 0;

  // Empties the field list, then deletes the file and starts an empty table (slot 6).
  void EraseAll() override;

  // ReadRecord through the virtual slot, answering the buffer.
  TTableData ReadRecord(int32_t id);
  // Defines a field in the schema; true when the schema took it. Stored records are not touched:
  // ApplyFieldChanges must follow before any record is read or written. Raises Exception
  // "Impossible to create an UNIQUE <name> field with existing data" for FieldUnique while the
  // table holds records.
  bool DefineField(const RawText& name, FieldKind kind, FieldOptions options);
  // Adds record.Data as a new record (forcedID 0 for the next ID); the new ID, 0 when the data is
  // empty or refused. record.ID is left as it was.
  int32_t AddRecord(const TTableData& record, int32_t forcedID = 0);
  // True when every rule of the schema accepts data for the record at position (-1 for a new
  // record); false for empty data. Raises invalid content when data is not a record of the
  // schema.
  bool CheckConstraint(std::string_view data, int32_t position);
  // Merges the IDs of the live records whose field equals value (a binary value of the field)
  // into ids' first count entries, ascending and without repeats; at most limit of them on the
  // scan path (0: no limit). An indexed field with order 0 or 3 is searched through its index,
  // anything else by a walk in that order. An ids without storage starts at count 0. False for a
  // missing or foreign field, a value that is not one value of the field, an order above 3, or
  // (index path) no match. Requires: 0 <= count <= ids.size().
  bool Search(TTableFieldProperties* field, std::string_view value, TIntegerDynArray& ids,
              int32_t& count, int32_t limit, uint8_t order);

  // The table's name, equal to the schema's.
  const RawText& GetTableName() const { return TableName; }
  // True when field's index is in order by value, seeing it once when it was read from a file.
  // Raises what reading a record raises.
  bool EnsureOrderChecked(TTableFieldProperties& field);
  // Every index read from a file is to be seen in order again.
  void ForgetSeenOrders();
  // The schema; its field objects are replaced whenever the index is read again.
  TTableSchema& Schema() { return *Table; }
  const TTableSchema& Schema() const { return *Table; }

 protected:
  // Takes fields out of the schema again and forgets the list of added fields. Only fields whose
  // values no stored record holds yet may go: the others keep their relative order, so the layout
  // is the one before they were added.
  void RemoveFields(std::vector<TTableFieldProperties*> fields);

  RawText TableName;
  std::unique_ptr<TTableSchema> Table;
  // What is known about the sorted part of each index; every change of the indexes reports here.
  TIndexSortTracker IndexSorting;
  // An order seen holds for the records only while the file is unwritten since (its index bytes
  // alone do not show that): the stamp the file had when the indexes marked OrderChecked were
  // seen in order, and whether this opening, which carried them over, has yet to compare it with
  // the file. Unset when nothing is carried over.
  std::optional<FileStamp> orderStamp_;
  bool orderStampUnseen_ = false;
  // This table wrote its file since orderStamp_ was taken.
  bool wroteSinceOrderStamp_ = false;
};

}  // namespace apprepo

// A cursor over one record table file: select by a field value or all, walk, create, change,
// post, delete and flush. Lives for one exported call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bigtable/BigTableRecord.h"
#include "buffers/IntArray.h"
#include "schema/TableData.h"
#include "schema/Variant.h"

namespace apprepo {

// What Post will do.
enum EditState : int32_t { EditNone = 0, EditInsert = 1, EditUpdate = 2, EditDelete = 3 };

class TBigTableQuery {
 public:
  // Opens (or creates) the record table file with the open mode; exceptions of the table pass through.
  TBigTableQuery(const std::string& fileName, const std::string& tableName, uint32_t openMode);
  // Destroys the table, which flushes what is pending and closes the file.
  virtual ~TBigTableQuery();

  // Selects the records whose field equals value; true when at least one was found and loaded.
  // False for a field name the schema does not hold.
  bool FindBy(const std::string& fieldName, const Variant& value);
  // Selects every record, ascending IDs or (reverse) descending; true when there is one.
  bool SelectAll(bool reverse);
  // True when the walk is past the last selected record.
  bool AtEnd() const;
  // Moves to the next selected record and loads it.
  void Next();
  // The record ID held in Current (0 for none).
  int32_t CurrentID() const;
  // Current becomes a record of default values bound to the schema; Post will insert it.
  void NewRecord();
  // Post will update Current's record.
  void EditRecord();
  // Stores Current as EditState says; the answers of the table are not looked at.
  void Post();
  // Deletes the record with the ID (and takes it out of the field indexes).
  virtual void DeleteRecord(int32_t id);
  // Writes pending changes to the file, pushed to the disk when asked, and maps it again.
  void Flush(bool forceToDisk);

  TBigTableRecord& Table() { return *table_; }
  const TBigTableRecord& Table() const { return *table_; }
  TTableData& Current() { return current_; }
  const TTableData& Current() const { return current_; }
  int32_t ResultCount() const { return resultCount_; }
  EditState State() const { return editState_; }
  const std::string& FileName() const { return fileName_; }

 protected:
  // The table's ApplyFieldChanges, with Current carried over into the new layout: every value it
  // held stays, new fields read their default value. Requires: Current, when bound to the schema,
  // was filled before the new fields were defined.
  void ApplyFieldChangesKeepingCurrent();

 private:
  // Loads ResultIDs[ResultIndex] into Current unless Current already holds that ID.
  void LoadCurrent();

  EditState editState_ = EditNone;
  std::unique_ptr<TBigTableRecord> table_;
  TTableData current_;
  int32_t resultCount_ = 0;
  TIntegerDynArray resultIDs_;
  int32_t resultIndex_ = 0;
  std::string fileName_;
};

}  // namespace apprepo

// TBigTableMetaData: a big table that keeps, for each record, a small record of the schema's
// fields (its metadata) in the index, while the record's own data lies in the data area like that
// of any other big table.
//
// Section of the index (written right after the three counts):
//   the schema block, with the field indexes
//   MetaRecords  string list of MetaCount strings, each a record of the schema (empty: none)
//   MetaIDs      32-bit integer array, kind akSortedTokens, MetaCount values (ascending IDs)
// The field indexes hold indexes into MetaRecords (0 .. MetaCount-1), not positions of the data
// area, and the schema reads them through MetaRecords.
// Invariant: MetaCount equals the number of live records, and MetaIDs holds exactly their IDs.
// A file whose section breaks it raises "TFileBufferReader: invalid content" when opened.
//
// Open it through the factory:
//   auto t = TBigTable::Create<TBigTableMetaData>(path, tableName, openMode);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bigtable/BigTableTable.h"
#include "bigtable/TableMagics.h"

namespace apprepo {

class TBigTableMetaData : public TBigTableTable {
 public:
  // Stores the arguments and creates the schema (see TBigTableTable); opens nothing. A non-empty
  // table name replaces the one the file holds, as for the record table.
  TBigTableMetaData(std::string path, const RawText& tableName, uint32_t openMode);
  // Flushes and closes while the overrides still exist.
  ~TBigTableMetaData() override;

  // --- Overridden virtual operations ---
  // kMetaDataTableMagic (slot 0).
  uint32_t InternalMagic() const override { return kMetaDataTableMagic; }
  // MetaCount; 0 when closed (slot 1).
  int32_t RecordCount() const override;
  // MetaIDs[index]; 0 outside 0 .. MetaCount-1 (slot 3).
  int32_t IDAt(int32_t index) override;
  // As IDAt: field indexes hold indexes into MetaRecords; mapCopies is not used (slot 4).
  int32_t IDAtPosition(int32_t index, bool mapCopies) const override;
  // 0: reads the schema, MetaRecords and MetaIDs; 1: sorts the indexes; 2: writes them; 3: checks
  // what was read and rebuilds every index that does not hold one entry per metadata record,
  // marking the table Dirty. Raises "TFileBufferReader: invalid content" for a section that
  // disagrees with the live records (slot 5).
  void ExtraSection(uint8_t action, TFileBufferWriter* writer) override;
  // No fields, no records, no metadata, an empty file (slot 6).
  void EraseAll() override;
  // Only the copies that ReplaceData stores (oldPosition >= 0) are taken; a new record needs its
  // metadata, so every other call (AddRecord too) answers 0 and stores nothing: use
  // AddDataWithMeta (slot 7).
  int32_t AddData(std::string_view data, int32_t forcedID = 0, int32_t* positionOut = nullptr,
                  int32_t oldPosition = -1) override;
  // The core's Delete (the position reported as it reports it), then the record's metadata goes
  // and every field index keeps naming the same records. False for an ID without metadata
  // (slot 10).
  bool Delete(int32_t id, int32_t* positionOut = nullptr) override;

  // Visits every metadata record by ascending ID: (table, opaque, ID, index into MetaRecords,
  // bytes, length; nullptr and 0 for an empty one). The order is not used (slot 11).
  void WalkRecords(uint8_t order, void* opaque, const RecordVisitor& visitor) override;
  // Converts every metadata record to the current layout after DefineField (added fields take
  // their defaults; an empty one stays empty) and fills the indexes of added indexed fields; no
  // rewrite. When a stored record is malformed, the added fields are removed again and invalid
  // content is raised, the table as before (slot 12).
  void ApplyFieldChanges() override;
  // v becomes id's metadata record as a record-buffer variant; an empty TTableData when id has
  // none or it is empty (slot 13).
  void RecordAsVariant(int32_t id, TTableData& v) override;
  using TBigTableTable::ReadRecord;
  // record holds id's metadata record, or ID 0 and the default record when there is none or it is
  // empty (slot 14).
  void ReadRecord(int32_t id, TTableData& record) override;
  // Replaces the metadata record of record.ID by record.Data when the schema's rules accept it;
  // false for an ID without metadata, empty data or a refusal. Raises invalid content for data
  // that is not a record of the schema (slot 15).
  bool UpdateRecord(const TTableData& record) override;

  // --- Adding ---
  // Adds a record holding a copy of data, with metaRecord (a record of the schema; empty stands
  // for the default record) as its metadata. The new ID, or 0 (nothing stored) when the table is
  // closed, IDs are exhausted, or the schema's rules refuse metaRecord. Raises invalid content
  // for a metaRecord that is not a record of the schema.
  int32_t AddDataWithMeta(std::string_view data, std::string_view metaRecord);
  // AddDataWithMeta(data, meta.Data).
  int32_t AddRecordWithData(const TTableData& meta, std::string_view data);

  // --- Reads, for callers and a dump or check tool ---
  // The index of id's metadata record in MetaRecords, or -1.
  int32_t MetaIndexOf(int32_t id) const;
  // The metadata record of id (empty when it has none).
  std::string_view MetaRecordOf(int32_t id) const;
  // Only the first GetMetaCount() entries mean anything.
  int32_t GetMetaCount() const { return IsOpen() ? MetaCount : 0; }
  const std::vector<RawText>& GetMetaRecords() const { return MetaRecords; }
  const TIntegerDynArray& GetMetaIDs() const { return MetaIDs; }

 protected:
  // --- Fields, in the design's order ---
  int32_t MetaCount = 0;            // number of metadata records
  std::vector<RawText> MetaRecords;  // in the order of MetaIDs; size at least MetaCount
  TIntegerDynArray MetaIDs;         // ascending record IDs, one per metadata record

 private:
  // Forgets every metadata record.
  void ReleaseMeta();
  // Raises invalid content unless MetaIDs are exactly the live records.
  void CheckMetaAgainstRecords();
  // Gives every indexed field whose index does not hold MetaCount entries the entries 0 ..
  // MetaCount-1, sorted by value, and marks the table Dirty.
  void RebuildInconsistentIndexes();
  // Every entry above index in every field index moves down by one, after index was taken out.
  void CloseIndexGap(int32_t index);
  // Takes the metadata record at index out (and out of every index).
  void RemoveMetaAt(int32_t index);
  // Forgets the slot a refused uniqueness check left behind.
  void ForgetPendingInserts();

  bool sectionRead_ = false;        // kSectionRead ran in the LoadIndex now going on
};

}  // namespace apprepo

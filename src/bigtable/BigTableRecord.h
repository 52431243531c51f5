// TBigTableRecord: the record table. Every record is a whole encoded record of the schema, which
// the file keeps in its subclass section together with the field indexes. The indexes hold
// positions and follow every add, replace and delete, and every move of positions (a flush that
// drops deleted pending entries, a rewrite).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bigtable/BigTableTable.h"
#include "bigtable/TableMagics.h"

namespace apprepo {

class TBigTableRecord : public TBigTableTable {
 public:
  // Stores the arguments and creates the schema (see TBigTableTable); opens nothing. Open it with
  // TBigTable::Create<TBigTableRecord>(path, tableName, openMode). A non-empty table name replaces
  // the one the file holds.
  TBigTableRecord(std::string path, const RawText& tableName, uint32_t openMode);
  // Flushes and closes; a failure of that last flush is lost (flush first to see it).
  ~TBigTableRecord() override;

  // The trailer's magic of record table files (slot 0).
  uint32_t InternalMagic() const override { return kRecordTableMagic; }
  // 0: reads the schema; 1: sorts the indexes; 2: writes the schema; 3: rebuilds every index that
  // does not hold one entry per live record, marking the table Dirty (slot 5).
  void ExtraSection(uint8_t action, TFileBufferWriter* writer) override;
  // Stores data when the schema's rules accept it and updates the indexes; 0 when refused. With
  // oldPosition >= 0 the data supersedes the entry there (a replacement copy) (slot 7).
  int32_t AddData(std::string_view data, int32_t forcedID = 0, int32_t* positionOut = nullptr,
                  int32_t oldPosition = -1) override;
  // Replaces a live record's data when the rules accept it, keeping the indexes up to date;
  // 0 when refused (slot 9).
  int32_t ReplaceData(int32_t id, std::string_view data,
                      TReplacePositions* positionsOut = nullptr) override;
  // Deletes a live record and takes its position out of every index (slot 10).
  bool Delete(int32_t id, int32_t* positionOut = nullptr) override;

  // Slots 11 to 15 (see TBigTableTable).
  void WalkRecords(uint8_t order, void* opaque, const RecordVisitor& visitor) override;
  // Nothing without new fields; forgets them on a table without records; otherwise rewrites the
  // file with every record in the new layout. Every field object is replaced: look fields up
  // again. When the rewrite fails, the new fields are removed again and the error propagates:
  // the table then stays as it was, consistent with its file.
  void ApplyFieldChanges() override;
  // Rewrites the file with only the live records, their IDs, data and order kept (what replaced
  // and removed copies took is given back). Pending changes are written with them. Nothing on a
  // closed table. Raises what Rewrite raises; the table then stays as it was.
  void Compact();
  // True when the file is worth compacting: its dead copies take more than its live data, and
  // more than kCompactFloorBytes. Cheap while dead entries are fewer than live ones.
  bool IsWasteful() const;
  void RecordAsVariant(int32_t id, TTableData& v) override;
  using TBigTableTable::ReadRecord;
  void ReadRecord(int32_t id, TTableData& record) override;
  bool UpdateRecord(const TTableData& record) override;

  // Each of the first OrderedCount entries p of every index becomes positionMap[p]; nothing for
  // the identity. The reverse maps are rebuilt. Raises EAssertionFailed for an entry outside the
  // map or mapped to no position.
  void RemapIndexes(const TIntegerDynArray& positionMap);

 protected:
  void OnPositionsMoved(const TIntegerDynArray& positionMap) override;
  // The schema's fields, index included, as the file holds them; null after a change in memory.
  std::unique_ptr<TKeptSection> KeepSection() override;
  bool RestoreSection(TKeptSection& section) override;

 private:
  // Every field's index sorted, as a flush needs it.
  void SortIndexes();
  // Rewrites the file with every record converted from the layout of heldFields (the fields its
  // stored records hold) to the schema's. Raises what Rewrite raises.
  void RewriteRecords(uint64_t heldFields);
  // Raises invalid content when an index kept from the file (one that holds an entry per live
  // record) names a position that holds no live record's current data.
  void CheckKeptIndexes();
  // Raises invalid content, before a flush writes anything, when an index of one entry per live
  // record does not hold every live record's position once.
  void CheckIndexesBeforeWrite();
  // The index rebuild of ExtraSection(3).
  void RebuildInconsistentIndexes();
  // Forgets the slot a refused uniqueness check left behind.
  void ForgetPendingInserts();

  // The table name the file holds (the schema may carry the one the table was created with).
  RawText fileTableName_;
  // Counts schema reads, so that a failed ApplyFieldChanges knows whether its fields still exist.
  uint64_t schemaLoads_ = 0;
  // Set while ApplyFieldChanges rewrites the file: the index its reopening rebuilds belongs to
  // that change and is stored with it, whatever the sharing.
  bool applyingFieldChanges_ = false;
  // Set when fields were defined on a table without records: the schema then holds fields its
  // file does not (until a flush writes the schema), so the state is not what reading it gives.
  bool fieldsUnwritten_ = false;
};

}  // namespace apprepo

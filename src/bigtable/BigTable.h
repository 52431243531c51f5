// TBigTable: the single-file record store. Records are opaque byte strings named by positive
// record IDs that the table hands out. Changes stay in memory until FlushToFile appends them and
// writes a new index behind them; Rewrite packs the live records into a new file.
//
// Life of a table (every class of the family follows it):
//  1. The constructor only stores the path and the open mode; it does no I/O, because a C++
//     constructor cannot reach the overrides of the class being built. A table that was
//     constructed but not opened behaves as a closed table.
//  2. Open() checks the class magic and calls LoadIndex, after the most-derived object exists.
//     Use the factory, which does both steps:  auto t = TBigTable::Create<TMyTable>(args...);
//     A subclass constructor must not call Open() itself (a further subclass would then open
//     with the wrong overrides).
//  3. Close() flushes (FlushToFile(false, true)) and closes the file; errors propagate. A subclass
//     that overrides ExtraSection or InternalMagic must call Close() first in its destructor: by
//     the time ~TBigTable runs, its overrides are gone. ~TBigTable itself closes; it flushes only
//     when the overrides it sees are those the table was opened with, and swallows errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bigtable/BigTableTypes.h"
#include "bigtable/DecodedIndexCache.h"
#include "bigtable/TableMagics.h"
#include "buffers/FileBufferReader.h"
#include "buffers/FileBufferWriter.h"
#include "buffers/IntArray.h"
#include "platform/Platform.h"

namespace apprepo {

// ExtraSection actions: when the core calls the subclass section hook.
enum TExtraSectionAction : uint8_t {
  kSectionRead = 0,     // LoadIndex: the counts were read; read the section with Reader
  kSectionPrepare = 1,  // FlushToFile, before anything is written
  kSectionWrite = 2,    // FlushToFile, after the counts: write the section with the writer
  kSectionOpened = 3,   // LoadIndex ended with the table open (new empty files too)
};

// Record IDs never pass this: AddData and ReplaceData answer 0 once LastID has reached it.
inline constexpr int32_t kMaxRecordID = 2147483647;
// Pending data above this is flushed by AddData at once (256 MiB).
inline constexpr int64_t kAutoFlushBytes = 0x10000000;
// Data areas above this use 64-bit end offsets (1 GiB).
inline constexpr uint64_t kOffsets64Threshold = 0x40000000;
// The temporary file of a rewrite: the table path with this appended.
inline constexpr const char* kRewriteSuffix = ".~new";
// A shorter existing file is replaced by an empty one when opened.
inline constexpr int64_t kMinTableFileSize = 16;
// Rounds of opening before an open that keeps finding the name changed gives up (held).
inline constexpr int kOpenRounds = 16;
// Files below this much dead data are never compacted (64 KiB).
inline constexpr uint64_t kCompactFloorBytes = 65536;
// Buffer of the writer that appends to the open table file (64 KiB).
inline constexpr int32_t kFlushBufferSize = 65536;
// Buffer asked for the writer of a rewrite (16 MiB; the writer holds it to 4 MiB).
inline constexpr int32_t kRewriteBufferSize = 16777216;
// Bytes of the trailer: the index length and the magic, 4 bytes each.
inline constexpr int64_t kTrailerSize = 8;

// The sharing that an open mode asks for (OpenMode & 0xF0). Raises EStoreException for a high
// nibble above 0x40.
FileShare ShareOfOpenMode(uint32_t openMode);
// True when the open mode lets others write the file as well. Such a table writes nothing it was
// not asked to: what opening repairs (a rebuilt index) stays in memory, for the next changing
// open, which holds the file alone, to store.
inline bool OthersMayWrite(uint32_t openMode) {
  return (static_cast<uint8_t>(ShareOfOpenMode(openMode)) & static_cast<uint8_t>(FileShare::Write)) != 0;
}

class TBigTable {
 public:
  // Stores path and open mode; opens nothing (see the life of a table above).
  TBigTable(std::string path, uint32_t openMode);
  virtual ~TBigTable();
  TBigTable(const TBigTable&) = delete;
  TBigTable& operator=(const TBigTable&) = delete;

  // Constructs a T from args, then opens it (magic check and LoadIndex). Raises what the
  // construction check, the open mode check or LoadIndex raise.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto table = std::make_unique<T>(std::forward<Args>(args)...);
    static_cast<TBigTable*>(table.get())->Open();
    return table;
  }

  // The class name of the object, for messages: its C++ class name without namespace.
  virtual std::string ClassName() const;

  // --- Virtual operations, in slot order ---
  // The class's file magic (slot 0).
  virtual uint32_t InternalMagic() const { return kBigTableMagic; }
  // Number of live records; 0 when closed (slot 1).
  virtual int32_t RecordCount() const;
  // Size of the table file in bytes; 0 when closed (slot 2).
  virtual int64_t DiskSize() const;
  // Record ID of the index-th live record in OrderByID order; 0 outside 0 .. RecordCount-1
  // (slot 3).
  virtual int32_t IDAt(int32_t index);
  // Storage ID at the position, with mapCopies the record ID when it is a current copy; 0 outside
  // the table. Removed entries are not screened (slot 4).
  virtual int32_t IDAtPosition(int32_t position, bool mapCopies) const;
  // The subclass's part of the index; writer is given with kSectionWrite only. Nothing here
  // (slot 5).
  virtual void ExtraSection(uint8_t action, TFileBufferWriter* writer);
  // Deletes the file and starts an empty table. Raises EOSError when the file cannot be deleted;
  // the table then holds the file as it was (slot 6).
  virtual void EraseAll();
  // Adds a record holding a copy of data. forcedID 0 takes LastID + 1; another forced ID is
  // taken only above LastID. Reports the new entry's position. oldPosition is the entry the data
  // supersedes (-1 for none), for subclasses. The new ID, or 0 when the table is closed, the
  // forced ID is refused or IDs are exhausted (slot 7).
  virtual int32_t AddData(std::string_view data, int32_t forcedID = 0,
                          int32_t* positionOut = nullptr, int32_t oldPosition = -1);
  // Writes the live record IDs in the order (0 .. 3) into ids' first entries (growing it by the
  // growth rule); answers their number (slot 8).
  virtual int32_t ListIDs(TIntegerDynArray& ids, uint8_t order);
  // Replaces a live record's data: the storage ID of the new copy when the data was stored, the
  // ID itself when it was pending (replaced in place); 0 on failure (slot 9).
  virtual int32_t ReplaceData(int32_t id, std::string_view data,
                              TReplacePositions* positionsOut = nullptr);
  // Deletes a live record (not a copy's storage ID); reports the position of its current data.
  // True when it was live and is now deleted (slot 10).
  virtual bool Delete(int32_t id, int32_t* positionOut = nullptr);

  // --- Reads ---
  // The current data of a live record, or nullptr (table closed, ID not live). The pointer lies in
  // the mapped file, in the pending string or in scratch, and stays valid until the table is next
  // changed, flushed or closed, or scratch is reused. An empty record gives nullptr, length 0.
  const uint8_t* ReadData(int32_t id, std::string& scratch, int32_t* length = nullptr);
  // The data at a position (stored or pending), or nullptr outside the table; as ReadData.
  const uint8_t* ReadDataAt(int32_t position, std::string& scratch, int32_t* length = nullptr);
  // ReadDataAt without the length: the record-data getter that a schema is given.
  const uint8_t* DataPointerAt(int32_t position, std::string& scratch);
  // Position of a storage ID (or, with followMap, of a record's current copy); -1 when absent.
  // Removed IDs are not screened.
  int32_t PositionOf(int32_t id, bool followMap) const;
  // Fills positions with exactly RecordCount entries: the positions of the current data of all
  // live records, ascending. Answers the count.
  int32_t ListPositions(TIntegerDynArray& positions);
  // Walks the live records in the order, calling visitor for each (orders 0 .. 3). With noData the
  // visitor gets position 0, no data and length 0. Orders 4 and 5 are internal (IDAt,
  // ListPositions): opaque then points at an int32_t n, or at a TPositionList.
  void ForEachRecord(uint8_t order, void* opaque, const RecordVisitor& visitor, bool noData);

  // What ForEachRecord(OrderPositions) fills. Requires: positions has room for every live record.
  struct TPositionList {
    TIntegerDynArray* positions = nullptr;
    int32_t count = 0;
  };

  // --- File ---
  // Appends the pending records, writes a new index and trailer and truncates the file there;
  // forceToDisk pushes the file to the disk, stayDetached leaves Reader detached. Nothing when the
  // table is closed or clean. Raises EOSError (or the writer's errors); the in-memory state is
  // then as before the call, still Dirty, and Reader stays detached.
  void FlushToFile(bool forceToDisk, bool stayDetached);
  // Writes every live record through visitor (which gets a TUpdateFieldEvent as opaque) into the
  // ".~new" file, which then replaces the table file in one step, and reopens it. Nothing when
  // visitor is empty or the table closed. On any failure the old file stays in use, unchanged,
  // and the table's state is as before; the error propagates.
  void Rewrite(uint64_t userParam, const RecordVisitor& visitor);
  // From now on the next Rewrite's new file becomes the table only at CommitStagedRewrite: until
  // then the table works on that file, held with the old one and unseen by others, and flushes
  // it without a journal; Abandon or Close drops it with everything done since. For a change that must
  // define fields and store records all or nothing. Only one rewrite may be staged at a time.
  void StageNextRewrite() { stageRewrites_ = true; }
  // Puts the staged file in the table file's place (as an unstaged rewrite does), then goes on
  // as usual. Nothing when nothing is staged. Raises EOSError; the old file then stays the table.
  void CommitStagedRewrite();
  // Puts a file of these bytes (a backup, checked by the caller) in the table file's place as a
  // rewrite does: written beside it as ".~new" and pushed, the journal retired, then renamed over
  // it in one step, and read again. Raises EOSError; the old file then stays the table, unchanged.
  // Requires: the table open without sharing, nothing pending, no rewrite staged.
  void ReplaceFileWith(std::string_view bytes);
  // Flushes (FlushToFile(false, true)), then releases Reader and closes the file. The table is
  // closed afterwards, also when the flush raises.
  void Close();
  // Closes the file without writing what is pending: the file stays as the last flush left it.
  // For a change of many records that must be given up part-way (all or nothing).
  void Abandon();

  // Called after Rewrite wrote every record, with the PositionMap (old position -> new position).
  // When the rewrite then fails it is called once more with the inverse map (new -> old), to put
  // things back. TBigTableRecord sets it to its RemapIndexes.
  std::function<void(const TIntegerDynArray& positionMap)> OnAfterRewrite;

  // --- State, for callers and a dump or check tool ---
  bool IsOpen() const { return FileHandle.IsOpen(); }
  bool IsDirty() const { return Dirty; }
  // Why the last open left the table closed: SharingViolation while another process holds the
  // file in a way the open mode (or a recovery) cannot share, NotFound, Other; None when it opened
  // or the file was opened but found invalid.
  OpenFailure LastOpenFailure() const { return openFailure_; }
  const std::string& GetTablePath() const { return TablePath; }
  uint32_t GetOpenMode() const { return OpenMode; }
  int32_t GetStoredCount() const { return StoredCount; }
  int32_t GetPendingCount() const { return PendingCount; }
  int64_t GetPendingBytes() const { return PendingBytes; }
  int32_t GetRemovedCount() const { return RemovedCount; }
  int32_t GetReplacedCount() const { return ReplacedCount; }
  int32_t GetLastID() const { return LastID; }
  // Bytes of stored data that live records' current copies take (pending data not counted).
  uint64_t LiveStoredBytes() const;
  // The counted arrays: only the first Get*Count() entries mean anything.
  const TIntegerDynArray& GetStoredIDs() const { return StoredIDs; }
  const TIntegerDynArray& GetPendingIDs() const { return PendingIDs; }
  const TIntegerDynArray& GetRemovedIDs() const { return RemovedIDs; }
  const TIntegerDynArray& GetReplacedIDs() const { return ReplacedIDs; }
  const TIntegerDynArray& GetCopyIDs() const { return CopyIDs; }
  // True when the end offsets are 64-bit (the width byte 1 in the file).
  bool Uses64BitOffsets() const { return Ends64InUse; }
  // End offset of stored entry position. Requires: 0 <= position < StoredCount.
  uint64_t StoredEnd(int32_t position) const;
  // End of the data area: the end offset of the last stored entry, 0 when there is none.
  uint64_t DataAreaEnd() const { return StoredCount > 0 ? StoredEnd(StoredCount - 1) : 0; }

 protected:
  // Checks the magic ("%s shall have its own InternalMagic"), the open mode, then LoadIndex.
  void Open();
  // Reads the file's index (creating the file when it is missing); the table ends open or closed.
  void LoadIndex();
  // Position of the record's current data, or -1; mapSlot gets its index in ReplacedIDs or -1.
  int32_t PositionForReplace(int32_t id, int32_t& mapSlot) const;
  // Stores data as the record's new data (see ReplaceData); reports the new position.
  int32_t StoreReplacement(std::string_view data, int32_t id, int32_t oldPosition, int32_t mapSlot,
                           int32_t* newPositionOut);
  // A flush dropped pending entries deleted before they were written, moving later ones down.
  // positionMap gives, for each old position, its new position or -1 for a dropped entry. Called
  // only when a kept entry moved, before the subclass section is written. When the flush then
  // fails it is called once more with the inverse map (new -> old).
  virtual void OnPositionsMoved(const TIntegerDynArray& positionMap);
  // Storage ID at a position. Requires: 0 <= position < StoredCount + PendingCount.
  int32_t StorageIDAt(int32_t position) const {
    return position < StoredCount ? StoredIDs[position] : PendingIDs[position - StoredCount];
  }

  // Flushes and closes as Close does, first leaving the decoded state for the process to keep
  // (see DecodedIndexCache.h) when it is still what the file's index holds. For a destructor.
  void CloseKeepingIndex();
  // The subclass's decoded section, moved out for the process to keep; null when the class keeps
  // none or its section is not what the file holds (then nothing is kept).
  virtual std::unique_ptr<TKeptSection> KeepSection() { return nullptr; }
  // Takes back what KeepSection gave, in place of reading the section from the file; false (and
  // nothing taken) for a section of another class.
  virtual bool RestoreSection(TKeptSection& /*section*/) { return false; }
  // The table's state is no longer what the file's index holds (opening repaired it in memory).
  void ForgetKeptIndex() { keptIndex_.reset(); }
  // Set by a class whose decoded state the process may keep: opening and flushing then note the
  // index bytes the state stands for.
  bool keepsDecodedIndex_ = false;

  // Test seam: the data-area size above which flushes and rewrites switch to 64-bit end offsets,
  // and the pending bytes above which AddData flushes. Tests only; 0 restores the default.
  static void SetThresholdsForTesting(uint64_t offsets64Threshold, int64_t autoFlushBytes);

  // --- Fields, in the design's order ---
  std::string TablePath;
  int32_t StoredCount = 0;          // entries in the file's ID and offset tables
  int32_t LastID = 0;               // highest storage ID handed out
  int64_t PendingBytes = 0;         // length of the pending data
  int32_t PendingCount = 0;         // pending entries
  std::vector<std::string> PendingData;  // capacity (size) at least PendingCount
  TIntegerDynArray PendingIDs;      // ascending storage IDs of the pending entries; as PendingData
  int32_t RemovedCount = 0;
  int32_t ReplacedCount = 0;
  bool Dirty = false;
  apprepo::FileHandle FileHandle;   // the open table file; not open means the table is closed
  TIntegerDynArray StoredIDs;       // storage ID of each stored entry, ascending
  TIntegerDynArray StoredEnds32;    // end offsets, unsigned 32-bit, when !Ends64InUse
  std::vector<uint64_t> StoredEnds64;  // end offsets when Ends64InUse
  TIntegerDynArray RemovedIDs;      // sorted: dead storage IDs (deleted, superseded copies)
  TIntegerDynArray ReplacedIDs;     // sorted: record IDs replaced while stored
  TIntegerDynArray CopyIDs;         // companion of ReplacedIDs: storage ID of the current copy
  mutable TIntegerDynArray SortedCopyIDs;  // ascending CopyIDs: built when first needed, then kept current
  uint32_t OpenMode = 0;
  TFileBufferReader Reader;         // maps the file while the table is open and attached
  bool Ends64InUse = false;         // which end-offset array is in use

 private:
  struct TSavedState;
  friend struct TFlushUndo;

  // Forgets every record: counts 0, arrays empty, pending released.
  void ResetState();
  void SwapState(TSavedState& saved);
  // Makes the table closed: reader detached, file closed, state reset.
  void CloseAsInvalid();
  // Opens the table file with OpenMode's sharing, creating it (or taking a finished rewrite's
  // file) as LoadIndex says; a sharing mode opens read-only where writing is denied. A closed
  // handle when there is no usable file; created tells whether the file is new and empty.
  apprepo::FileHandle OpenTableFile(bool& created);
  // OpenTableFile for a user who may only read the file.
  apprepo::FileHandle OpenReadOnly(bool& created);
  // Retires the journal, then puts the held ".~new" file in the table file's place while the old
  // one is still held. Raises EOSError; the old file then stays the table.
  void PutRewrittenFileInPlace();
  // Closes the file and forgets everything, as a table that was never opened.
  void StartOver();
  // Takes file (held by this process) as the table file and reads its index, as LoadIndex.
  void AdoptFile(apprepo::FileHandle file);
  // LoadIndex after the file is open (FileHandle) or not: reads the index unless empty.
  void ReadOpenedFile(bool empty);
  // The flush's new end of the file: the kept pending records (indexes into data), the index and
  // the trailer. Reads the table's state and changes nothing, so a flush may run it twice.
  void WriteNewEnd(TFileBufferWriter& writer, const std::vector<int32_t>& kept,
                   const std::vector<std::string>& data);
  // Reads and checks the index of the attached file (see IndexDecoder.h); false when it is invalid.
  bool ReadIndex();
  // Takes the state of the attached file's index from what the process kept, when its bytes are
  // the same; false when nothing fits (the index must then be read).
  bool TakeKeptState();
  // Notes the index bytes of the attached file as those the state stands for.
  void NoteIndexBytes();
  // The attached file's index bytes when the class keeps its decoded state and the file is
  // mapped as itself; empty otherwise.
  std::string_view KeepableIndexBytes() const;
  // Exchanges the decoded lists, counts and end offsets with kept's.
  void SwapDecodedState(TKeptIndex& kept);
  // The thresholds in force (see SetThresholdsForTesting).
  static uint64_t Offsets64Threshold();
  static int64_t AutoFlushBytes();
  // Builds SortedCopyIDs and the owner of each, when the map has entries and they are not built.
  void BuildSortedCopies() const;
  // Forgets SortedCopyIDs; the next use builds it again.
  void DropSortedCopies();
  // Keeps a built SortedCopyIDs current: oldCopy (0 for none) left the map, newCopy (0 for none)
  // of record owner entered it.
  void NoteCopyChanged(int32_t oldCopy, int32_t newCopy, int32_t owner);
  // The record ID whose current copy has storage ID id, or 0 when id is no current copy.
  int32_t CopyOwner(int32_t id) const;
  // ForEachRecord's walk; true when it was stopped (a visitor said false, or the n-th record of
  // OrderNthRecord was found).
  bool Walk(uint8_t order, void* opaque, const RecordVisitor& visitor, bool noData);
  // Second half of Rewrite: describes newFile in memory, writes its index, puts it in the table
  // file's place and reopens. On failure everything is put back and the error propagates.
  void InstallRewrittenFile(TUpdateFieldEvent& event, apprepo::FileHandle& newFile,
                            const TIntegerDynArray& visitedPositions);

  mutable TIntegerDynArray sortedCopyOwners_;  // record ID of each SortedCopyIDs entry
  mutable bool sortedCopiesValid_ = false;     // SortedCopyIDs holds all ReplacedCount copies
  uint32_t openedMagic_ = 0;           // InternalMagic when Open() ran (0: never opened)
  OpenFailure openFailure_ = OpenFailure::None;  // see LastOpenFailure
  bool journalFlushes_ = true;   // false while a rewrite flushes its new file
  bool flushFailed_ = false;     // a flush raised: Close and the destructor write nothing more
  bool recoveryPending_ = false;  // a failed flush's journal still awaits its rollback
  bool folderPushPending_ = false;  // the table file was made by this open; its name is not pushed
  std::string readOnlyImage_;  // read-only, an unfinished change: the state its rollback would leave
  bool stageRewrites_ = false;  // see StageNextRewrite
  apprepo::FileHandle stagedOldFile_;  // open while a rewrite is staged: the table file, still in place
  // While the state is what the file's index holds: the key it is kept under (its lists empty).
  std::unique_ptr<TKeptIndex> keptIndex_;
};

}  // namespace apprepo

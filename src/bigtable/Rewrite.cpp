// Rewrite: every live record, through the caller's visitor, into the ".~new" file, which then
// takes the table file's place in one step.
#include <utility>

#include "bigtable/BigTable.h"
#include "bigtable/Journal.h"
#include "bigtable/TableFile.h"

namespace apprepo {

// The in-memory description of a table file, kept aside while a rewrite installs the new one.
struct TBigTable::TSavedState {
  int32_t StoredCount = 0, LastID = 0, PendingCount = 0, RemovedCount = 0, ReplacedCount = 0;
  int64_t PendingBytes = 0;
  bool Dirty = false, Ends64InUse = false, sortedCopiesValid = false;
  std::vector<std::string> PendingData;
  TIntegerDynArray PendingIDs, StoredIDs, StoredEnds32, RemovedIDs, ReplacedIDs, CopyIDs,
      SortedCopyIDs, sortedCopyOwners;
  std::vector<uint64_t> StoredEnds64;
};

void TBigTable::SwapState(TSavedState& saved) {
  using std::swap;
  swap(StoredCount, saved.StoredCount);
  swap(LastID, saved.LastID);
  swap(PendingCount, saved.PendingCount);
  swap(RemovedCount, saved.RemovedCount);
  swap(ReplacedCount, saved.ReplacedCount);
  swap(PendingBytes, saved.PendingBytes);
  swap(Dirty, saved.Dirty);
  swap(Ends64InUse, saved.Ends64InUse);
  swap(PendingData, saved.PendingData);
  swap(PendingIDs, saved.PendingIDs);
  swap(StoredIDs, saved.StoredIDs);
  swap(StoredEnds32, saved.StoredEnds32);
  swap(StoredEnds64, saved.StoredEnds64);
  swap(RemovedIDs, saved.RemovedIDs);
  swap(ReplacedIDs, saved.ReplacedIDs);
  swap(CopyIDs, saved.CopyIDs);
  swap(SortedCopyIDs, saved.SortedCopyIDs);
  swap(sortedCopyOwners_, saved.sortedCopyOwners);
  swap(sortedCopiesValid_, saved.sortedCopiesValid);
}

void TBigTable::Rewrite(uint64_t userParam, const RecordVisitor& visitor) {
  if (!visitor || !IsOpen()) return;
  Check(!stagedOldFile_.IsOpen(), "TBigTable.Rewrite: a rewrite is staged already");
  const int32_t n = RecordCount();
  const std::string newPath = TablePath + kRewriteSuffix;
  tablefile::Discard(newPath);
  apprepo::FileHandle newFile = tablefile::Create(newPath);
  // The new file is the table from now on: it keeps the old one's owner and mode.
  CopyOwnerAndMode(FileHandle, newFile);

  TUpdateFieldEvent event;
  event.NewIDs.resize(static_cast<size_t>(n));
  event.NewEnds.resize(static_cast<size_t>(n));
  event.PositionMap.resize(static_cast<size_t>(StoredCount) + static_cast<size_t>(PendingCount));
  event.UserParam = userParam;
  // Old position of each written record, in writing order: the inverse of PositionMap.
  TIntegerDynArray writtenFrom;
  writtenFrom.reserve(static_cast<size_t>(n));
  try {
    TTableFileStream stream(newFile);
    TFileBufferWriter writer(stream, kRewriteBufferSize);
    event.Writer = &writer;
    ForEachRecord(
        OrderByID, &event,
        [&](TBigTable& table, void* opaque, int32_t id, int32_t position, const uint8_t* data,
            int32_t length) {
          const int32_t before = event.WrittenCount;
          const bool goOn = visitor(table, opaque, id, position, data, length);
          if (event.WrittenCount == before + 1) writtenFrom.push_back(position);
          return goOn;
        },
        false);
    Check(event.WrittenCount == n && writtenFrom.size() == static_cast<size_t>(n),
          "TBigTable.Rewrite: not every record was written");
    for (int32_t i = 0; i < n; ++i) {
      Check(event.NewIDs[i] > 0 && (i == 0 || (event.NewIDs[i] > event.NewIDs[i - 1] &&
                                                 event.NewEnds[i] >= event.NewEnds[i - 1])),
            "TBigTable.Rewrite: record IDs or end offsets out of order");
    }
    Check(n == 0 || event.NewEnds[n - 1] == writer.WrittenTotal(),
          "TBigTable.Rewrite: end offsets differ from the data written");
    writer.FlushBuffer();
    event.Writer = nullptr;
  } catch (...) {
    newFile.Close();
    tablefile::Discard(newPath);
    throw;
  }
  InstallRewrittenFile(event, newFile, writtenFrom);
}

void TBigTable::InstallRewrittenFile(TUpdateFieldEvent& event, apprepo::FileHandle& newFile,
                                     const TIntegerDynArray& writtenFrom) {
  const std::string newPath = TablePath + kRewriteSuffix;
  const int32_t n = event.WrittenCount;
  Reader.Detach();
  apprepo::FileHandle oldFile = std::move(FileHandle);
  TSavedState saved;
  bool remapped = false, swapped = false;
  const bool failedBefore = flushFailed_;
  try {
    if (OnAfterRewrite) {
      OnAfterRewrite(event.PositionMap);
      remapped = true;
    }
    SwapState(saved);
    swapped = true;
    StoredCount = n;
    LastID = n > 0 ? event.NewIDs[n - 1] : 0;
    StoredIDs = std::move(event.NewIDs);
    if (n > 0 && event.NewEnds[n - 1] > Offsets64Threshold()) {
      StoredEnds64 = std::move(event.NewEnds);
      Ends64InUse = true;
    } else {
      StoredEnds32.resize(static_cast<size_t>(n));
      IntArrayFromOffsets64(event.NewEnds, StoredEnds32, n);
    }
    FileHandle = std::move(newFile);
    Dirty = true;
    // The new file is complete and on the disk before it takes the table's place; it needs no
    // journal of its own, and the table's journal must not outlive the file it describes.
    journalFlushes_ = false;
    FlushToFile(true, true);
    newFile = std::move(FileHandle);
    if (stageRewrites_) {
      // Not the table yet: it goes on without a journal, and the old file stays held in place.
      stagedOldFile_ = std::move(oldFile);
      AdoptFile(std::move(newFile));
      if (!IsOpen()) throw EOSError("Rewrite", newPath, "the rewritten file could not be read again");
      return;
    }
    journalFlushes_ = true;
    // Held as the table's file meanwhile: the replacement renames it by its handle.
    FileHandle = std::move(newFile);
    PutRewrittenFileInPlace();
    newFile = std::move(FileHandle);
  } catch (...) {
    if (stagedOldFile_.IsOpen()) oldFile = std::move(stagedOldFile_);
    journalFlushes_ = true;
    flushFailed_ = failedBefore;
    FileHandle.Close();
    newFile.Close();
    if (swapped) SwapState(saved);
    if (oldFile.IsOpen()) {
      FileHandle = std::move(oldFile);
    } else {
      FileHandle = tablefile::Open(TablePath, ShareOfOpenMode(OpenMode));
      if (!FileHandle.IsOpen()) ResetState();  // another process holds it now: closed
    }
    if (remapped) OnAfterRewrite(TIntegerDynArray(writtenFrom));
    if (FileHandle.IsOpen()) Reader.Attach(FileHandle);
    // While no file has the table's name, the rewritten file is the newest copy there is: the
    // next open takes it (or the old one, renamed aside) as the table.
    if (FileExists(TablePath)) tablefile::Discard(newPath);
    throw;
  }
  oldFile.Close();
  // The new file is still held: reading it from that handle leaves no moment in which another
  // process could take the table first (held without sharing until the table closes).
  newFile.SetPath(TablePath);
  AdoptFile(std::move(newFile));
  if (!IsOpen()) {
    throw EOSError("Rewrite", TablePath, "the rewritten file could not be read again");
  }
  // The new name lasts a power cut only once the folder is pushed. Should that fail, the table
  // goes on with the new file, and the caller learns that the change may not be on the disk.
  tablefile::PushFolder(TablePath);
}

void TBigTable::PutRewrittenFileInPlace() {
  // The table's journal must not outlive the file it describes.
  RetireJournal(TablePath);
  // Both files stay held until the new one has the table's name: no other process can open or
  // change the old one in between, which would lose its change. FileHandle holds the new one.
  if (!tablefile::ReplaceHeld(FileHandle, TablePath)) {
    throw EOSError("MoveFile", TablePath, LastErrorText());
  }
}

void TBigTable::CommitStagedRewrite() {
  if (!stagedOldFile_.IsOpen()) {
    stageRewrites_ = false;
    return;
  }
  FlushToFile(true, true);
  PutRewrittenFileInPlace();
  stagedOldFile_.Close();
  stageRewrites_ = false;
  journalFlushes_ = true;
  FileHandle.SetPath(TablePath);
  if (!Reader.Attached()) Reader.Attach(FileHandle);
  tablefile::PushFolder(TablePath);
}

}  // namespace apprepo

// Opening a table file: open or create it with the open mode's sharing, check the trailer, read
// the index and make sure the arrays agree before anything relies on them.
#include "bigtable/BigTable.h"
#include "bigtable/Journal.h"
#include "bigtable/TableFile.h"

namespace apprepo {
namespace {

uint32_t LittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

bool StrictlyAscending(const TIntegerDynArray& values, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    if (values[i] <= values[i - 1]) return false;
  }
  return true;
}

bool Contains(const TIntegerDynArray& sorted, int32_t count, int32_t value) {
  return IntArraySortedFind(sorted, count - 1, value) >= 0;
}

// True when the file at path ends with a trailer that names magic and an index inside the file:
// a rewrite that got as far as its index. held tells that another process holds the file.
bool HasTrailer(const std::string& path, uint32_t magic, bool& held) {
  OpenFailure failure = OpenFailure::None;
  FileHandle file = OpenExistingFile(path, false, FileShare::None, &failure);
  held = failure == OpenFailure::SharingViolation;
  if (!file.IsOpen()) return false;
  const int64_t size = file.Size();
  if (size < kMinTableFileSize || file.Seek(size - kTrailerSize, kSeekBegin) != size - kTrailerSize) {
    return false;
  }
  uint8_t trailer[kTrailerSize];
  if (file.Read(trailer, kTrailerSize) != kTrailerSize) return false;
  const auto indexLength = static_cast<int32_t>(LittleEndian32(trailer));
  return LittleEndian32(trailer + 4) == magic && indexLength > 0 && indexLength <= size;
}

}  // namespace

void TBigTable::ResetState() {
  std::vector<std::string>().swap(PendingData);
  TIntegerDynArray().swap(PendingIDs);
  DropSortedCopies();
  StoredIDs.clear();
  StoredEnds32.clear();
  StoredEnds64.clear();
  RemovedIDs.clear();
  ReplacedIDs.clear();
  CopyIDs.clear();
  Ends64InUse = false;
  LastID = 0;
  PendingCount = 0;
  PendingBytes = 0;
  StoredCount = 0;
  ReplacedCount = 0;
  RemovedCount = 0;
  Dirty = false;
}

void TBigTable::CloseAsInvalid() {
  Reader.Detach();
  FileHandle.Close();
  ResetState();
}

apprepo::FileHandle TBigTable::OpenTableFile(bool& created) {
  created = false;
  const FileShare share = ShareOfOpenMode(OpenMode);
  OpenFailure failure = OpenFailure::None;
  apprepo::FileHandle file = tablefile::Open(TablePath, share, &failure);
  if (!file.IsOpen() && failure == OpenFailure::NotFound) {
    // A rewrite that replaced the file by delete-then-rename may have stopped in between: its
    // finished ".~new" file holds the records.
    const std::string newPath = TablePath + kRewriteSuffix;
    bool held = false;
    if (HasTrailer(newPath, InternalMagic(), held) && tablefile::Rename(newPath, TablePath, false)) {
      file = tablefile::Open(TablePath, share, &failure);
    } else if (held) {
      // Another process is putting its rewritten file in the table's place: wait for it.
      openFailure_ = OpenFailure::SharingViolation;
      return apprepo::FileHandle();
    }
  }
  if (file.IsOpen()) {
    // Before anything is judged by the file's size or trailer: an interrupted flush is undone.
    if (!RecoverBeforeUse(file)) return apprepo::FileHandle();
    if (file.Size() >= kMinTableFileSize) return file;
    file.Close();
  } else if (failure != OpenFailure::NotFound) {
    // Held by another without sharing, or not a file we may open: never create over it.
    openFailure_ = failure;
    return apprepo::FileHandle();
  } else if (ProbeJournal(TablePath) == JournalState::AwaitsRecovery) {
    // The journal of a table that is gone: no new table is made beside it; check reports it.
    openFailure_ = OpenFailure::Other;
    return apprepo::FileHandle();
  }
  file = tablefile::TryCreate(TablePath, &failure);
  if (!file.IsOpen()) {
    openFailure_ = failure;
    return file;
  }
  created = true;
  folderPushPending_ = true;
  if (share != FileShare::None) {
    // A created file allows no sharing; open it again as the mode asks.
    file.Close();
    file = tablefile::Open(TablePath, share, &failure);
    if (!file.IsOpen()) openFailure_ = failure;
  }
  return file;
}

bool TBigTable::RecoverBeforeUse(apprepo::FileHandle& file) {
  if (ProbeJournal(TablePath) != JournalState::AwaitsRecovery) return true;
  const FileShare share = ShareOfOpenMode(OpenMode);
  OpenFailure failure = OpenFailure::None;
  if (share == FileShare::None) {
    RecoverTable(TablePath, file);
    return true;
  }
  // Recovery writes: it needs the file to itself, then the table opens as its mode asks.
  file.Close();
  apprepo::FileHandle exclusive = tablefile::Open(TablePath, FileShare::None, &failure);
  if (!exclusive.IsOpen()) {
    openFailure_ = failure;
    return false;
  }
  RecoverTable(TablePath, exclusive);
  exclusive.Close();
  file = tablefile::Open(TablePath, share, &failure);
  if (!file.IsOpen()) openFailure_ = failure;
  return file.IsOpen();
}

void TBigTable::LoadIndex() {
  Reader.Detach();
  FileHandle.Close();
  ResetState();
  openFailure_ = OpenFailure::None;
  flushFailed_ = false;
  recoveryPending_ = false;
  folderPushPending_ = false;
  bool created = false;
  FileHandle = OpenTableFile(created);
  if (!FileHandle.IsOpen()) return;
  if (created) {
    // Open and empty; Reader stays detached until the first flush attaches it.
    ExtraSection(kSectionOpened, nullptr);
    return;
  }
  bool valid = false;
  try {
    Reader.Attach(FileHandle);
    valid = ReadIndex();
  } catch (...) {
    CloseAsInvalid();
    throw;
  }
  if (!valid) {
    // The file stays exactly as it was; the table is closed.
    CloseAsInvalid();
    return;
  }
  ExtraSection(kSectionOpened, nullptr);
}

bool TBigTable::ReadIndex() {
  const int64_t size = Reader.Map().fileSize;
  if (!Reader.SeekTo(size - kTrailerSize)) return false;
  uint8_t trailer[kTrailerSize];
  if (Reader.GetBytes(trailer, kTrailerSize) != kTrailerSize) return false;
  const auto indexLength = static_cast<int32_t>(LittleEndian32(trailer));
  if (LittleEndian32(trailer + 4) != InternalMagic() || indexLength <= 0) return false;
  const int64_t indexStart = size - indexLength;
  if (!Reader.SeekTo(indexStart)) return false;

  const uint32_t stored = Reader.GetVarUInt32();
  const uint32_t removed = Reader.GetVarUInt32();
  const uint32_t replaced = Reader.GetVarUInt32();
  if (static_cast<int32_t>(stored) < 0 || stored < removed || stored < replaced) return false;
  // Every stored entry costs the file a byte at least (its data or its step), so a larger count
  // is malformed and must not size the arrays.
  if (stored > static_cast<uint64_t>(size)) return false;
  StoredCount = static_cast<int32_t>(stored);
  RemovedCount = static_cast<int32_t>(removed);
  ReplacedCount = static_cast<int32_t>(replaced);
  StoredIDs.resize(stored);
  RemovedIDs.resize(removed);
  ExtraSection(kSectionRead, nullptr);
  if (StoredCount == 0) return true;  // LastID is not restored: counting starts at 1 again

  LastID = static_cast<int32_t>(Reader.GetVarUInt32());
  if (LastID <= 0) return false;
  if (Reader.GetVarUInt32Array(StoredIDs) != StoredCount) return false;
  if (Reader.GetVarUInt32Array(RemovedIDs) != RemovedCount) return false;
  if (Reader.GetVarUInt32Array(ReplacedIDs) != ReplacedCount) return false;
  if (Reader.GetVarUInt32Array(CopyIDs) != ReplacedCount) return false;
  if (Reader.GetByte() != 0) {
    if (Reader.GetInt64Array(StoredEnds64) != StoredCount) return false;
    Ends64InUse = true;
  } else {
    if (Reader.GetVarUInt32Array(StoredEnds32) != StoredCount) return false;
  }
  return IndexConsistent(static_cast<uint64_t>(indexStart));
}

bool TBigTable::IndexConsistent(uint64_t indexStart) const {
  // Storage IDs ascend, stay within LastID, and every list names stored entries: the searches
  // and the walk depend on it.
  if (StoredIDs[0] <= 0 || !StrictlyAscending(StoredIDs, StoredCount) ||
      StoredIDs[StoredCount - 1] > LastID) {
    return false;
  }
  if (!StrictlyAscending(RemovedIDs, RemovedCount) || !StrictlyAscending(ReplacedIDs, ReplacedCount)) {
    return false;
  }
  for (int32_t i = 0; i < RemovedCount; ++i) {
    if (!Contains(StoredIDs, StoredCount, RemovedIDs[i])) return false;
  }
  for (int32_t i = 0; i < ReplacedCount; ++i) {
    const int32_t id = ReplacedIDs[i], copy = CopyIDs[i];
    if (!Contains(StoredIDs, StoredCount, id) || Contains(RemovedIDs, RemovedCount, id) ||
        !Contains(StoredIDs, StoredCount, copy) || Contains(RemovedIDs, RemovedCount, copy) ||
        Contains(ReplacedIDs, ReplacedCount, copy)) {
      return false;
    }
  }
  BuildSortedCopies();
  if (!StrictlyAscending(SortedCopyIDs, ReplacedCount)) return false;
  // End offsets never go back and the data area ends where the index begins at the latest.
  uint64_t previous = 0;
  for (int32_t position = 0; position < StoredCount; ++position) {
    const uint64_t end = StoredEnd(position);
    if (end < previous) return false;
    previous = end;
  }
  return previous <= indexStart;
}

}  // namespace apprepo

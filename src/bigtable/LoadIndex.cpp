// Opening a table file: open or create it with the open mode's sharing, check the trailer, read
// the index and make sure the arrays agree before anything relies on them.
#include "bigtable/BigTable.h"
#include "bigtable/IndexDecoder.h"
#include "bigtable/Journal.h"
#include "bigtable/TableFile.h"
#include "buffers/ChunkCodec.h"

#include <utility>

namespace apprepo {
namespace {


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
  const auto indexLength = static_cast<int32_t>(LoadLE32(trailer));
  return LoadLE32(trailer + 4) == magic && indexLength > 0 && indexLength <= size;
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
  if (!file.IsOpen() && failure == OpenFailure::AccessDenied && share != FileShare::None) {
    // A user who may read the file but not write it, as everyone but root with the machine's
    // register: a mode that lets others write is a reading one, so the table opens read-only.
    // A change then fails at its first write and the file stays as it was.
    file = tablefile::OpenForReading(TablePath, share, &failure);
    if (!file.IsOpen()) {
      openFailure_ = failure;
    } else if (ProbeJournal(TablePath) == JournalState::AwaitsRecovery) {
      // An interrupted flush that only a writer can undo: nothing is read until one has.
      file.Close();
      openFailure_ = OpenFailure::AccessDenied;
    } else if (const int64_t size = file.Size(); size < 0) {
      file.Close();
      openFailure_ = OpenFailure::Other;
    } else if (size < kMinTableFileSize) {
      created = true;  // nothing stored yet: open and empty, and nothing may be created here
    }
    return file;
  }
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
    const int64_t size = file.Size();
    if (size >= kMinTableFileSize) return file;
    file.Close();
    if (size < 0) {
      // A size the system would not tell is no reason to take the file for a short one.
      openFailure_ = OpenFailure::Other;
      return apprepo::FileHandle();
    }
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
  TDecodedIndex index;
  const std::string fault = DecodeIndex(Reader, InternalMagic(), [this](TFileBufferReader&, TDecodedIndex& counts) {
    StoredCount = counts.storedCount;
    RemovedCount = counts.removedCount;
    ReplacedCount = counts.replacedCount;
    ExtraSection(kSectionRead, nullptr);
  }, index);
  if (!fault.empty()) return false;
  // LastID is not restored when nothing is stored: counting starts at 1 again.
  LastID = index.lastID;
  StoredIDs = std::move(index.storedIDs);
  RemovedIDs = std::move(index.removedIDs);
  ReplacedIDs = std::move(index.replacedIDs);
  CopyIDs = std::move(index.copyIDs);
  Ends64InUse = index.ends64;
  StoredEnds32 = std::move(index.ends32);
  StoredEnds64 = std::move(index.ends64Values);
  return true;
}

}  // namespace apprepo

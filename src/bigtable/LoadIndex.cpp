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
  if (stagedOldFile_.IsOpen()) {
    // A staged rewrite given up: its file never became the table.
    stagedOldFile_.Close();
    tablefile::Discard(TablePath + kRewriteSuffix);
    journalFlushes_ = true;
  }
  stageRewrites_ = false;
  ResetState();
  std::string().swap(readOnlyImage_);
  keptIndex_.reset();
}

apprepo::FileHandle TBigTable::OpenReadOnly(bool& created) {
  const FileShare share = ShareOfOpenMode(OpenMode);
  OpenFailure failure = OpenFailure::None;
  apprepo::FileHandle file = tablefile::OpenWaiting(TablePath, false, share, &failure);
  if (!file.IsOpen()) {
    openFailure_ = failure;
    return file;
  }
  // An interrupted change only a writer can undo: read the state the rollback would leave, in
  // memory, and write nothing.
  if (JudgeJournal(TablePath, file, &readOnlyImage_) != JournalVerdict::RollBack) readOnlyImage_.clear();
  const int64_t size = readOnlyImage_.empty() ? file.Size() : static_cast<int64_t>(readOnlyImage_.size());
  if (size < 0) {
    file.Close();
    openFailure_ = OpenFailure::Other;
  }
  created = size < kMinTableFileSize;
  return file;
}

apprepo::FileHandle TBigTable::OpenTableFile(bool& created) {
  created = false;
  const FileShare share = ShareOfOpenMode(OpenMode);
  // Each round starts over from the name: a file that appeared, was replaced or was recovered
  // meanwhile is opened afresh.
  for (int round = 0; round < kOpenRounds; ++round) {
    OpenFailure failure = OpenFailure::None;
    // A reading mode meets a holder that shares reading only (a scanner, an indexer) as a
    // sharing violation of its write access: it reads then, without waiting for write access.
    apprepo::FileHandle file = share == FileShare::None ? tablefile::OpenWaiting(TablePath, true, share, &failure)
                                                        : tablefile::Open(TablePath, share, &failure);
    if (!file.IsOpen() && failure == OpenFailure::SharingViolation && share != FileShare::None) {
      apprepo::FileHandle reading = OpenReadOnly(created);
      // Gone meanwhile (a rewrite between its two renames): start over from the name.
      if (!reading.IsOpen() && openFailure_ == OpenFailure::NotFound) {
        openFailure_ = OpenFailure::None;
        continue;
      }
      return reading;
    }
    if (!file.IsOpen() && failure == OpenFailure::AccessDenied && share != FileShare::None) {
      // A user who may read the file but not write it, as everyone but root with the machine's
      // register: a mode that lets others write is a reading one, so the table opens read-only.
      // A change then fails at its first write and the file stays as it was.
      return OpenReadOnly(created);
    }
    if (!file.IsOpen() && failure == OpenFailure::NotFound) {
      // A rewrite that replaced the file by delete-then-rename may have stopped in between: its
      // finished ".~new" file holds the records.
      // Failing that, one that could not put the new file in place nor the old one back: the old
      // file, renamed aside, holds them.
      const std::string newPath = TablePath + kRewriteSuffix;
      const std::string oldPath = TablePath + kReplacedSuffix;
      bool held = false, oldHeld = false;
      if (HasTrailer(newPath, InternalMagic(), held)) {
        tablefile::Rename(newPath, TablePath, false);
        continue;
      }
      if (!held && HasTrailer(oldPath, InternalMagic(), oldHeld)) {
        tablefile::Rename(oldPath, TablePath, false);
        continue;
      }
      if (held || oldHeld) {
        // Another process is putting its rewritten file in the table's place: wait for it.
        openFailure_ = OpenFailure::SharingViolation;
        return apprepo::FileHandle();
      }
      // Made only where no file is, so a table another process made meanwhile is never emptied:
      // that one is opened in the next round instead. A journal left without its table belongs
      // to no file that exists; the new table's recovery retires it.
      file = tablefile::CreateExclusive(TablePath, share, &failure);
      if (!file.IsOpen() && failure == OpenFailure::Exists) continue;
      if (file.IsOpen()) folderPushPending_ = true;
    }
    if (!file.IsOpen()) {
      // Held by another without sharing, or not a file we may open: never create over it.
      openFailure_ = failure;
      return file;
    }
    // Before anything is judged by the file's size or trailer: an interrupted flush is undone.
    if (ProbeJournal(TablePath) == JournalState::AwaitsRecovery) {
      if (share == FileShare::None) {
        RecoverTable(TablePath, file);
      } else {
        // Recovery writes: it needs the file to itself, then the table opens as its mode asks.
        file.Close();
        apprepo::FileHandle exclusive = tablefile::OpenWaiting(TablePath, true, FileShare::None, &failure);
        if (!exclusive.IsOpen()) {
          openFailure_ = failure;
          return exclusive;
        }
        RecoverTable(TablePath, exclusive);
        continue;
      }
    }
    const int64_t size = file.Size();
    if (size < 0) {
      // A size the system would not tell is no reason to take the file for a short one.
      openFailure_ = OpenFailure::Other;
      return apprepo::FileHandle();
    }
    // A file too short to hold a table holds nothing yet: the first flush writes over it, so
    // opening never has to empty a file.
    created = size < kMinTableFileSize;
    return file;
  }
  openFailure_ = OpenFailure::SharingViolation;
  return apprepo::FileHandle();
}

void TBigTable::StartOver() {
  Reader.Detach();
  FileHandle.Close();
  ResetState();
  openFailure_ = OpenFailure::None;
  flushFailed_ = false;
  recoveryPending_ = false;
  folderPushPending_ = false;
  readOnlyImage_.clear();
  keptIndex_.reset();
}

void TBigTable::LoadIndex() {
  StartOver();
  bool created = false;
  FileHandle = OpenTableFile(created);
  ReadOpenedFile(created);
}

void TBigTable::AdoptFile(apprepo::FileHandle file) {
  StartOver();
  const int64_t size = file.Size();
  if (size < 0) return;
  FileHandle = std::move(file);
  ReadOpenedFile(size < kMinTableFileSize);
}

void TBigTable::ReadOpenedFile(bool empty) {
  if (!FileHandle.IsOpen()) return;
  if (empty) {
    // Open and empty; Reader stays detached until the first flush attaches it.
    ExtraSection(kSectionOpened, nullptr);
    return;
  }
  bool valid = false;
  try {
    if (readOnlyImage_.empty()) {
      Reader.Attach(FileHandle);
    } else {
      Reader.AttachBytes(reinterpret_cast<const uint8_t*>(readOnlyImage_.data()),
                         static_cast<uint32_t>(readOnlyImage_.size()));
    }
    if (TakeKeptState()) return;
    valid = ReadIndex();
    // Before opening finishes: a repair it makes in memory forgets the bytes again.
    if (valid) NoteIndexBytes();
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

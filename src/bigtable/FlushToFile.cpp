// Appending flush: the pending records after the stored ones, then a new index and trailer.
//
// The order of writes, and why (the commit point is the push of the table in step 3):
//  1. The new end of the file, from the end of the data area on, is built in memory, so that it
//     reaches the file in one write (a new end over 1 MiB is encoded straight into the journal,
//     and again into the file in step 3).
//  2. The journal saves the old end of the file and the new end, and is pushed: from here a crash
//     or power cut anywhere below is rolled back by the next open.
//  3. The new end is written, the file cut behind it, and pushed. After this push the change is
//     on the disk; recovery finds the new state complete and keeps it.
//  4. The journal is invalidated, without a push: a lost invalidation only makes the next open
//     check the table once more and find it complete.
// A rewrite's new file is not the table yet; its flush needs no journal.
#include <cstring>
#include <optional>
#include <utility>

#include "bigtable/BigTable.h"
#include "bigtable/Journal.h"
#include "bigtable/TableFile.h"
#include "buffers/StoreException.h"

namespace apprepo {

namespace {

// The flush's new end of the file, gathered in memory: appended to, never sought.
class TAppendedBytes final : public TStream {
 public:
  explicit TAppendedBytes(size_t expected) { bytes_.reserve(expected); }
  void Write(const uint8_t* data, size_t n) override { bytes_.append(reinterpret_cast<const char*>(data), n); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    Check(offset == 0 && origin != kSeekBegin, "TAppendedBytes: only appended to");
    return static_cast<int64_t>(bytes_.size());
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

void PutLittleEndian32(TFileBufferWriter& writer, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  writer.PutBytes(bytes, 4);
}

}  // namespace

// What a flush changed in memory before its last write, so that a failure can put it back.
struct TFlushUndo {
  int32_t storedCount = 0;
  TIntegerDynArray droppedIDs;  // removed pending IDs taken out of RemovedIDs
  bool switchedTo64 = false;
  TIntegerDynArray ends32;      // StoredEnds32 before the switch to 64-bit offsets
  std::vector<std::string> pendingData;
  TIntegerDynArray pendingIDs;
  int32_t pendingCount = 0;
  int64_t pendingBytes = 0;
  TIntegerDynArray inverseMap;  // new -> old position, when positions moved

  void Restore(TBigTable& table) {
    table.StoredCount = storedCount;
    for (const int32_t id : droppedIDs) IntArraySortedInsert(table.RemovedIDs, table.RemovedCount, id);
    if (switchedTo64) {
      table.StoredEnds32 = std::move(ends32);
      table.StoredEnds64.clear();
      table.Ends64InUse = false;
    }
    if (pendingCount > 0) {
      table.PendingData = std::move(pendingData);
      table.PendingIDs = std::move(pendingIDs);
      table.PendingCount = pendingCount;
      table.PendingBytes = pendingBytes;
    }
    table.Dirty = true;
    if (!inverseMap.empty()) table.OnPositionsMoved(inverseMap);
  }
};

void TBigTable::WriteNewEnd(TFileBufferWriter& writer, const std::vector<int32_t>& kept,
                            const std::vector<std::string>& data) {
  for (const int32_t i : kept) writer.PutBytes(data[i].data(), static_cast<int32_t>(data[i].size()));
  const uint64_t indexStart = writer.WrittenTotal();
  writer.PutVarUInt32(static_cast<uint32_t>(StoredCount));
  writer.PutVarUInt32(static_cast<uint32_t>(RemovedCount));
  writer.PutVarUInt32(static_cast<uint32_t>(ReplacedCount));
  ExtraSection(kSectionWrite, &writer);
  writer.PutVarUInt32(static_cast<uint32_t>(LastID));
  writer.WriteVarUInt32Array(StoredIDs, StoredCount, akSortedTokens);
  writer.WriteVarUInt32Array(RemovedIDs, RemovedCount, akSortedTokens);
  writer.WriteVarUInt32Array(ReplacedIDs, ReplacedCount, akSortedTokens);
  writer.WriteVarUInt32Array(CopyIDs, ReplacedCount, akVarUInt32);
  writer.PutByte(Ends64InUse ? 1 : 0);
  if (Ends64InUse) {
    writer.PutInt64Array(StoredEnds64, StoredCount, true);
  } else {
    writer.WriteVarUInt32Array(StoredEnds32, StoredCount, akUnsignedSteps);
  }
  const uint64_t indexLength = writer.WrittenTotal() - indexStart + kTrailerSize;
  // The trailer's length is read back as a positive signed number.
  if (indexLength > 0x7FFFFFFF) throw EStoreException("TBigTable.FlushToFile: index too large");
  PutLittleEndian32(writer, static_cast<uint32_t>(indexLength));
  PutLittleEndian32(writer, InternalMagic());
  writer.FlushBuffer();
}

void TBigTable::FlushToFile(bool forceToDisk, bool stayDetached) {
  if (!IsOpen() || !Dirty) return;
  if (recoveryPending_) {
    // An earlier flush of this table failed after its journal was written and could not be
    // rolled back then: the file's end is not what the table describes.
    RecoverTable(TablePath, FileHandle, RecoveryMode::RollBack);
    recoveryPending_ = false;
  }
  ExtraSection(kSectionPrepare, nullptr);
  Reader.Detach();
  keptIndex_.reset();

  TFlushUndo undo;
  undo.storedCount = StoredCount;
  std::optional<TJournal> journal;
  try {
    const uint64_t start = DataAreaEnd();
    uint64_t position = start;
    // About what the new end will take: the pending records and an index as long as the old one.
    const int64_t oldSize = FileHandle.Size();
    if (oldSize < 0) throw EOSError("GetFileSize", TablePath, LastErrorText());
    const auto oldLength = static_cast<uint64_t>(oldSize);
    const uint64_t oldIndex = oldLength > start ? oldLength - start : 0;
    const uint64_t expected = static_cast<uint64_t>(PendingBytes) + oldIndex + oldIndex / 8 + 4096;
    std::vector<int32_t> kept;  // the pending entries that are written, in order

    if (PendingCount > 0) {
      const auto total = static_cast<size_t>(StoredCount) + static_cast<size_t>(PendingCount);
      if (!Ends64InUse && position + static_cast<uint64_t>(PendingBytes) > Offsets64Threshold()) {
        // From here on the end offsets stay 64-bit, until a rewrite within the limit.
        StoredEnds64.resize(total);
        for (int32_t i = 0; i < StoredCount; ++i) StoredEnds64[i] = static_cast<uint32_t>(StoredEnds32[i]);
        undo.ends32 = std::move(StoredEnds32);
        StoredEnds32.clear();
        Ends64InUse = true;
        undo.switchedTo64 = true;
      } else if (Ends64InUse) {
        if (StoredEnds64.size() < total) StoredEnds64.resize(total);
      } else if (StoredEnds32.size() < total) {
        StoredEnds32.resize(total);
      }
      if (StoredIDs.size() < total) StoredIDs.resize(total);

      TIntegerDynArray positionMap;
      for (int32_t i = 0; i < PendingCount; ++i) {
        const int32_t id = PendingIDs[i];
        const int32_t removedAt = IntArraySortedFind(RemovedIDs, RemovedCount - 1, id);
        if (removedAt >= 0) {
          // Deleted before it was ever written: it disappears.
          IntArrayRemoveAt(RemovedIDs, RemovedCount, removedAt);
          undo.droppedIDs.push_back(id);
          if (positionMap.empty()) {
            positionMap.resize(total);
            for (int32_t p = 0; p < undo.storedCount + i; ++p) positionMap[p] = p;
          }
          positionMap[undo.storedCount + i] = -1;
          continue;
        }
        kept.push_back(i);
        position += PendingData[i].size();
        if (Ends64InUse) {
          StoredEnds64[StoredCount] = position;
        } else {
          StoredEnds32[StoredCount] = static_cast<int32_t>(static_cast<uint32_t>(position));
        }
        StoredIDs[StoredCount] = id;
        if (!positionMap.empty()) positionMap[undo.storedCount + i] = StoredCount;
        ++StoredCount;
      }

      undo.pendingData = std::move(PendingData);
      undo.pendingIDs = std::move(PendingIDs);
      undo.pendingCount = PendingCount;
      undo.pendingBytes = PendingBytes;
      PendingData.clear();
      PendingIDs.clear();
      PendingCount = 0;
      PendingBytes = 0;

      // Only a kept entry behind a dropped one changes its position.
      bool anyMoved = false;
      for (size_t p = 0; !anyMoved && p < positionMap.size(); ++p) {
        anyMoved = positionMap[p] >= 0 && positionMap[p] != static_cast<int32_t>(p);
      }
      if (anyMoved) {
        TIntegerDynArray inverseMap(static_cast<size_t>(StoredCount));
        for (size_t p = 0; p < positionMap.size(); ++p) {
          if (positionMap[p] >= 0) inverseMap[positionMap[p]] = static_cast<int32_t>(p);
        }
        OnPositionsMoved(positionMap);
        // Only a move the subclass took is moved back when the flush fails later.
        undo.inverseMap = std::move(inverseMap);
      }
    }
    Dirty = false;

    // A table file made by this open lasts a power cut only once its name is pushed too.
    const auto pushNewTableName = [&] {
      if (!journal) return;
      if (folderPushPending_ && !journal->PushedFolder()) tablefile::PushFolder(TablePath);
      folderPushPending_ = false;
    };
    const std::vector<std::string>& data = undo.pendingCount > 0 ? undo.pendingData : PendingData;
    const auto encode = [&](TStream& stream) {
      TFileBufferWriter writer(stream, kFlushBufferSize);
      WriteNewEnd(writer, kept, data);
    };
    if (expected <= kJournalCheckedNewBytes || !journalFlushes_) {
      // Gathered in memory: summed for the journal, then one write.
      TAppendedBytes newEnd(static_cast<size_t>(expected));
      encode(newEnd);
      if (journalFlushes_) journal.emplace(TablePath, FileHandle, oldLength, start, newEnd.Bytes());
      pushNewTableName();
      tablefile::Seek(FileHandle, static_cast<int64_t>(start), kSeekBegin);
      tablefile::Write(FileHandle, newEnd.Bytes().data(), newEnd.Bytes().size());
    } else {
      // A long new end is encoded twice rather than held: first into the journal, then into the
      // file. The encoding reads the table and changes nothing.
      journal.emplace(TablePath, FileHandle, oldLength, start, encode);
      pushNewTableName();
      tablefile::Seek(FileHandle, static_cast<int64_t>(start), kSeekBegin);
      TTableFileStream file(FileHandle);
      encode(file);
    }
    tablefile::Truncate(FileHandle);
    // Every journalled flush is pushed: a later flush's journal saves only its own start, so an
    // earlier end left unpushed could not be rolled back after a power cut.
    if (forceToDisk || journal) tablefile::PushToDisk(FileHandle);
    if (journal) journal->Commit();
  } catch (...) {
    flushFailed_ = true;
    if (journal) {
      // Put back what reached the file now; what cannot be put back waits for the next open.
      // A journal this flush made is held without sharing: recovery opens it again.
      journal.reset();
      try {
        RecoverTable(TablePath, FileHandle, RecoveryMode::RollBack);
      } catch (...) {
        recoveryPending_ = true;
      }
    }
    undo.Restore(*this);
    throw;
  }
  if (!stayDetached) {
    // The change is on the disk: a file that cannot be mapped again now does not make it fail.
    // The stored records then read as none until the table is opened again.
    try {
      Reader.Attach(FileHandle);
      // The state is what the new index holds, as reading it would give.
      NoteIndexBytes();
    } catch (...) {
      Reader.Detach();
    }
  }
}

}  // namespace apprepo

// A table's decoded state handed to the process to keep, and taken back by the next opening of
// the same index bytes (see DecodedIndexCache.h).
#include "bigtable/BigTable.h"
#include "buffers/ChunkCodec.h"

#include <utility>

namespace apprepo {
namespace {

// The attached file's index bytes as its trailer places them; empty when the trailer does not
// fit the file (decoding then says why).
std::string_view IndexBytesOf(const TMemoryMap& map) {
  if (map.view == nullptr || map.viewSize < kMinTableFileSize) return {};
  const uint32_t length = LoadLE32(map.view + map.viewSize - kTrailerSize);
  if (length < kTrailerSize || length > map.viewSize) return {};
  return {reinterpret_cast<const char*>(map.view + map.viewSize - length), length};
}

}  // namespace

void TBigTable::NoteIndexBytes() {
  keptIndex_.reset();
  if (!keepsDecodedIndex_ || !readOnlyImage_.empty() || !Reader.Mapped()) return;
  const std::string_view index = IndexBytesOf(Reader.Map());
  if (index.empty() || index.size() > kMaxKeptIndexBytes) return;
  auto key = std::make_unique<TKeptIndex>();
  key->path = TablePath;
  key->magic = InternalMagic();
  key->fileSize = Reader.Map().viewSize;
  key->indexBytes.assign(index);
  keptIndex_ = std::move(key);
}

bool TBigTable::TakeKeptState() {
  if (!keepsDecodedIndex_ || !readOnlyImage_.empty() || !Reader.Mapped()) return false;
  const std::string_view index = IndexBytesOf(Reader.Map());
  if (index.empty()) return false;
  std::unique_ptr<TKeptIndex> kept = TakeKeptIndex(TablePath, InternalMagic(), Reader.Map().viewSize, index);
  if (kept == nullptr || kept->section == nullptr || !RestoreSection(*kept->section)) return false;
  StoredCount = kept->storedCount;
  RemovedCount = kept->removedCount;
  ReplacedCount = kept->replacedCount;
  LastID = kept->lastID;
  StoredIDs = std::move(kept->storedIDs);
  RemovedIDs = std::move(kept->removedIDs);
  ReplacedIDs = std::move(kept->replacedIDs);
  CopyIDs = std::move(kept->copyIDs);
  StoredEnds32 = std::move(kept->ends32);
  StoredEnds64 = std::move(kept->ends64);
  Ends64InUse = kept->ends64InUse;
  kept->section.reset();
  keptIndex_ = std::move(kept);
  return true;
}

void TBigTable::CloseKeepingIndex() {
  if (!flushFailed_) FlushToFile(false, true);
  // Only a state that stands for the file as it is now: nothing pending, nothing unwritten.
  if (keptIndex_ != nullptr && IsOpen() && !Dirty && PendingCount == 0 && !flushFailed_ && !recoveryPending_ &&
      !stageRewrites_ && !stagedOldFile_.IsOpen()) {
    std::unique_ptr<TKeptSection> section = KeepSection();
    if (section != nullptr) {
      std::unique_ptr<TKeptIndex> kept = std::move(keptIndex_);
      kept->storedCount = StoredCount;
      kept->removedCount = RemovedCount;
      kept->replacedCount = ReplacedCount;
      kept->lastID = LastID;
      kept->storedIDs = std::move(StoredIDs);
      kept->removedIDs = std::move(RemovedIDs);
      kept->replacedIDs = std::move(ReplacedIDs);
      kept->copyIDs = std::move(CopyIDs);
      kept->ends32 = std::move(StoredEnds32);
      kept->ends64 = std::move(StoredEnds64);
      kept->ends64InUse = Ends64InUse;
      kept->section = std::move(section);
      KeepIndex(std::move(kept));
    }
  }
  CloseAsInvalid();
}

}  // namespace apprepo

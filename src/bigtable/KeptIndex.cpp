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
  const uint32_t length = LoadLE32(map.Bytes(map.viewSize - kTrailerSize, kTrailerSize));
  if (length < kTrailerSize || length > map.viewSize) return {};
  return {reinterpret_cast<const char*>(map.Bytes(map.viewSize - length, length)), length};
}

}  // namespace

std::string_view TBigTable::KeepableIndexBytes() const {
  if (!keepsDecodedIndex_ || !readOnlyImage_.empty() || !Reader.Mapped()) return {};
  return IndexBytesOf(Reader.Map());
}

void TBigTable::SwapDecodedState(TKeptIndex& kept) {
  std::swap(StoredCount, kept.storedCount);
  std::swap(RemovedCount, kept.removedCount);
  std::swap(ReplacedCount, kept.replacedCount);
  std::swap(LastID, kept.lastID);
  StoredIDs.swap(kept.storedIDs);
  RemovedIDs.swap(kept.removedIDs);
  ReplacedIDs.swap(kept.replacedIDs);
  CopyIDs.swap(kept.copyIDs);
  StoredEnds32.swap(kept.ends32);
  StoredEnds64.swap(kept.ends64);
  std::swap(Ends64InUse, kept.ends64InUse);
}

void TBigTable::NoteIndexBytes() {
  keptIndex_.reset();
  const std::string_view index = KeepableIndexBytes();
  if (index.empty() || index.size() > kMaxKeptIndexBytes) return;
  auto key = std::make_unique<TKeptIndex>();
  key->path = TablePath;
  key->magic = InternalMagic();
  key->fileSize = Reader.Map().viewSize;
  key->indexBytes.assign(index);
  keptIndex_ = std::move(key);
}

bool TBigTable::TakeKeptState() {
  const std::string_view index = KeepableIndexBytes();
  if (index.empty()) return false;
  std::unique_ptr<TKeptIndex> kept = TakeKeptIndex(TablePath, InternalMagic(), Reader.Map().viewSize, index);
  if (kept == nullptr || kept->section == nullptr || !RestoreSection(*kept->section)) return false;
  // The state the opening reset goes with the key, which keeps only the bytes from now on.
  SwapDecodedState(*kept);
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
      SwapDecodedState(*kept);
      kept->section = std::move(section);
      KeepIndex(std::move(kept));
    }
  }
  CloseAsInvalid();
}

}  // namespace apprepo

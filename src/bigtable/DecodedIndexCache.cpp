#include "bigtable/DecodedIndexCache.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/Platform.h"

namespace apprepo {
namespace {

// One entry: a program calls on one register, and memory stays bounded by one index.
struct TKeptIndexSlot {
  std::mutex mutex;
  std::unique_ptr<TKeptIndex> kept;
};

TKeptIndexSlot& Slot() {
  static auto* slot = new TKeptIndexSlot;  // never destroyed: a table may close during exit
  return *slot;
}

std::atomic<uint64_t> takes{0};

}  // namespace

uint64_t KeptIndexTakes() { return takes.load(); }

std::unique_ptr<TKeptIndex> TakeKeptIndex(const std::string& path, uint32_t magic, int64_t fileSize,
                                          std::string_view index) {
  std::unique_ptr<TKeptIndex> taken;
  {
    TKeptIndexSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (slot.kept == nullptr || slot.kept->fileSize != fileSize || slot.kept->magic != magic ||
        slot.kept->indexBytes.size() != index.size() || slot.kept->path != path) {
      return nullptr;
    }
    taken = std::move(slot.kept);
  }
  // Compared outside the lock: the entry is this caller's now.
  if (std::memcmp(taken->indexBytes.data(), index.data(), index.size()) != 0) return nullptr;
  takes.fetch_add(1);
  return taken;
}

void KeepIndex(std::unique_ptr<TKeptIndex> kept) {
  if (kept == nullptr || kept->indexBytes.size() > kMaxKeptIndexBytes) return;
  std::unique_ptr<TKeptIndex> previous;
  TKeptIndexSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  previous = std::move(slot.kept);  // freed after the lock is let go
  slot.kept = std::move(kept);
}

void DropDecodedIndexes() {
  DropKeptViews();
  std::unique_ptr<TKeptIndex> previous;
  TKeptIndexSlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  previous = std::move(slot.kept);
}

}  // namespace apprepo

// Replacing and deleting records: the replacement map and the removed IDs.
#include <limits>

#include "bigtable/BigTable.h"
#include "buffers/StoreException.h"

namespace apprepo {

int32_t TBigTable::PositionForReplace(int32_t id, int32_t& mapSlot) const {
  mapSlot = -1;
  if (id > LastID || id <= 0) return -1;
  if (IntArraySortedFind(RemovedIDs, RemovedCount - 1, id) >= 0) return -1;
  // A current copy is no record of its own: replacing it would put it into the map as one.
  if (CopyOwner(id) > 0) return -1;
  mapSlot = IntArraySortedFind(ReplacedIDs, ReplacedCount - 1, id);
  return mapSlot >= 0 ? PositionOf(CopyIDs[mapSlot], false) : PositionOf(id, false);
}

int32_t TBigTable::ReplaceData(int32_t id, std::string_view data, TReplacePositions* positionsOut) {
  int32_t mapSlot = -1;
  const int32_t oldPosition = PositionForReplace(id, mapSlot);
  if (oldPosition < 0) return 0;
  int32_t newPosition = -1;
  const int32_t result = StoreReplacement(data, id, oldPosition, mapSlot, &newPosition);
  if (positionsOut != nullptr) {
    positionsOut->OldPosition = oldPosition;
    positionsOut->NewPosition = newPosition;
  }
  return result;
}

int32_t TBigTable::StoreReplacement(std::string_view data, int32_t id, int32_t oldPosition,
                                    int32_t mapSlot, int32_t* newPositionOut) {
  Check(oldPosition >= 0, "TBigTable.StoreReplacement: negative old position");
  if (oldPosition >= StoredCount) {
    const int32_t index = oldPosition - StoredCount;
    Check(index < PendingCount, "TBigTable.StoreReplacement: position outside the table");
    if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      throw EStoreException("TBigTable.ReplaceData: record too long");
    }
    // Kept exact: the flush chooses the offset width from it.
    PendingBytes += static_cast<int64_t>(data.size()) - static_cast<int64_t>(PendingData[index].size());
    PendingData[index].assign(data);
    Dirty = true;
    if (newPositionOut != nullptr) *newPositionOut = oldPosition;
    return id;
  }
  const int32_t newID = AddData(data, 0, newPositionOut, oldPosition);
  if (newID <= 0) return newID;
  if (mapSlot >= 0) {
    const int32_t previousCopy = CopyIDs[mapSlot];
    IntArraySortedInsert(RemovedIDs, RemovedCount, previousCopy);
    CopyIDs[mapSlot] = newID;
    NoteCopyChanged(previousCopy, newID, id);
  } else {
    const int32_t slot = IntArraySortedInsert(ReplacedIDs, ReplacedCount, id, &CopyIDs);
    Check(slot >= 0, "TBigTable.StoreReplacement: record already in the replacement map");
    CopyIDs[slot] = newID;
    NoteCopyChanged(0, newID, id);
  }
  // An automatic flush inside AddData wrote the index before the map knew the copy.
  Dirty = true;
  return newID;
}

bool TBigTable::Delete(int32_t id, int32_t* positionOut) {
  if (!IsOpen() || id <= 0) return false;
  // Copies are only deleted through their record ID.
  if (CopyOwner(id) > 0) return false;
  const int32_t position = PositionOf(id, true);
  if (position < 0) return false;
  if (positionOut != nullptr) *positionOut = position;
  if (IntArraySortedInsert(RemovedIDs, RemovedCount, id) < 0) return false;
  Dirty = true;
  const int32_t slot = IntArraySortedFind(ReplacedIDs, ReplacedCount - 1, id);
  if (slot >= 0) {
    const int32_t copy = CopyIDs[slot];
    IntArraySortedInsert(RemovedIDs, RemovedCount, copy);
    int32_t copyCount = ReplacedCount;
    IntArrayRemoveAt(CopyIDs, copyCount, slot);
    IntArrayRemoveAt(ReplacedIDs, ReplacedCount, slot);
    NoteCopyChanged(copy, 0, id);
  }
  return true;
}

}  // namespace apprepo

// The walk over all live records in every order, and the lists built on it.
#include <algorithm>
#include <numeric>

#include "bigtable/BigTable.h"

namespace apprepo {

// CopyIDs runs parallel to ReplacedIDs and so is not ascending itself; this derives a pair of
// arrays ordered by copy ID, which binary search and the walk's cursor need. With ReplacedIDs {2,
// 5} and CopyIDs {9, 7} the result is SortedCopyIDs {7, 9} and owners {5, 2}. An empty result
// counts as valid too.
void TBigTable::BuildSortedCopies() const {
  if (sortedCopiesValid_) return;
  sortedCopiesValid_ = true;
  SortedCopyIDs.clear();
  sortedCopyOwners_.clear();
  if (ReplacedCount == 0) return;
  // Slot numbers are sorted instead of CopyIDs, whose pairing with ReplacedIDs must stay intact.
  TIntegerDynArray slots(static_cast<size_t>(ReplacedCount));
  std::iota(slots.begin(), slots.end(), 0);
  std::sort(slots.begin(), slots.end(), [this](int32_t a, int32_t b) { return CopyIDs[a] < CopyIDs[b]; });
  SortedCopyIDs.resize(static_cast<size_t>(ReplacedCount));
  sortedCopyOwners_.resize(static_cast<size_t>(ReplacedCount));
  for (int32_t i = 0; i < ReplacedCount; ++i) {
    SortedCopyIDs[i] = CopyIDs[slots[i]];
    sortedCopyOwners_[i] = ReplacedIDs[slots[i]];
  }
}

void TBigTable::DropSortedCopies() {
  sortedCopiesValid_ = false;
  SortedCopyIDs.clear();
  sortedCopyOwners_.clear();
}

// A copy ID of 0 means none: oldCopy 0 only inserts, newCopy 0 only erases. Continuing the example
// above, moving record 5 from copy 7 to 10 leaves {9, 10} with owners {2, 5}. If the arrays don't
// fit the change, they are dropped and the next BuildSortedCopies derives them again.
void TBigTable::NoteCopyChanged(int32_t oldCopy, int32_t newCopy, int32_t owner) {
  if (!sortedCopiesValid_) return;
  // Kept current rather than rebuilt: a bulk of replacements would otherwise cost a sort each.
  int32_t count = static_cast<int32_t>(SortedCopyIDs.size());
  if (oldCopy > 0) {
    const int32_t at = IntArraySortedFind(SortedCopyIDs, count - 1, oldCopy);
    if (at < 0) {
      DropSortedCopies();
      return;
    }
    SortedCopyIDs.erase(SortedCopyIDs.begin() + at);
    sortedCopyOwners_.erase(sortedCopyOwners_.begin() + at);
    --count;
  }
  if (newCopy > 0) {
    const int32_t at = IntArraySortedInsertPos(SortedCopyIDs, count - 1, newCopy);
    if (at < 0) {
      DropSortedCopies();
      return;
    }
    SortedCopyIDs.insert(SortedCopyIDs.begin() + at, newCopy);
    sortedCopyOwners_.insert(sortedCopyOwners_.begin() + at, owner);
  }
}

// Answers 0 when id is not a current copy. The search bound relies on the sorted arrays holding
// exactly ReplacedCount entries.
int32_t TBigTable::CopyOwner(int32_t id) const {
  if (ReplacedCount == 0 || id <= 0) return 0;
  BuildSortedCopies();
  const int32_t slot = IntArraySortedFind(SortedCopyIDs, ReplacedCount - 1, id);
  return slot >= 0 ? sortedCopyOwners_[slot] : 0;
}

// True only when the walk was cut short, by the visitor or by reaching the nth record; false after
// a full pass and for refused arguments. Take storage IDs 1, 2, 3 and 4, where 4 is the current
// copy of 2: by ID the visits are 1, 2 (at position 3), 3; by position 1, 3, 2; OrderPositions
// lists 0, 2, 3.
bool TBigTable::Walk(uint8_t order, void* opaque, const RecordVisitor& visitor, bool noData) {
  if (order > OrderPositions) return false;
  if (order <= OrderByKey && !visitor) return false;
  if (order > OrderByKey && opaque == nullptr) return false;
  BuildSortedCopies();

  // Both casts name the same pointer; only the one that matches order may be dereferenced.
  auto* nth = static_cast<int32_t*>(opaque);
  auto* list = static_cast<TPositionList*>(opaque);
  std::string scratch;
  // Handles an entry that the walk counts; false ends the walk.
  auto take = [&](int32_t id, int32_t position) -> bool {
    switch (order) {
      case OrderNthRecord:
        // The caller's number counts down to 0 and is then overwritten with the ID found: starting
        // at 2, the third live record answers.
        if (*nth > 0) {
          --*nth;
          return true;
        }
        *nth = id;
        return false;
      case OrderPositions:
        Check(static_cast<size_t>(list->count) < list->positions->size(),
              "TBigTable.ForEachRecord: more positions than live records");
        (*list->positions)[list->count++] = position;
        return true;
      default:
        if (noData) return visitor(*this, opaque, id, 0, nullptr, 0);
        int32_t length = 0;
        const uint8_t* data = ReadDataAt(position, scratch, &length);
        return visitor(*this, opaque, id, position, data, length);
    }
  };

  // Three ascending lists, each with a cursor: removed IDs, replaced record IDs (their first
  // entries) and current copies. Storage IDs ascend with the position, so a list entry is met
  // exactly when the cursor's value equals the storage ID at hand.
  const int32_t removedEnd = RemovedCount;
  // The nth record needs just an ID, so a replaced record counts at its first entry and its copy
  // is skipped.
  const int32_t replacedEnd = order == OrderNthRecord ? 0 : ReplacedCount;
  // Positions need no owner, so a copy is listed like an ordinary entry while the replaced entry
  // is skipped.
  const int32_t copiesEnd = order == OrderPositions ? 0 : ReplacedCount;
  int32_t removed = 0, replaced = 0, copies = 0;
  const int32_t total = StoredCount + PendingCount;

  for (int32_t position = 0; position < total; ++position) {
    if (removed == removedEnd && replaced == replacedEnd && copies == copiesEnd) {
      // Nothing special lies ahead: every remaining entry counts as it is.
      if (order == OrderPositions) {
        Check(static_cast<size_t>(list->count + total - position) <= list->positions->size(),
              "TBigTable.ForEachRecord: more positions than live records");
        std::iota(list->positions->begin() + list->count,
                  list->positions->begin() + list->count + (total - position), position);
        list->count += total - position;
        return false;
      }
      for (; position < total; ++position) {
        if (!take(StorageIDAt(position), position)) return true;
      }
      return false;
    }
    const int32_t id = StorageIDAt(position);
    int which = 0;
    int32_t smallest = 0;
    // Picks the smallest value under the three cursors. A cursor advances only on a match, so the
    // lists must share no ID and each value must occur among the storage IDs; otherwise a stuck
    // cursor would hide the later ones.
    if (removed < removedEnd) {
      which = 1;
      smallest = RemovedIDs[removed];
    }
    if (replaced < replacedEnd && (which == 0 || ReplacedIDs[replaced] < smallest)) {
      which = 2;
      smallest = ReplacedIDs[replaced];
    }
    if (copies < copiesEnd && (which == 0 || SortedCopyIDs[copies] < smallest)) {
      which = 3;
      smallest = SortedCopyIDs[copies];
    }
    if (id != smallest) {
      if (!take(id, position)) return true;
      continue;
    }
    if (which == 1) {
      ++removed;
    } else if (which == 2) {
      const int32_t copy = CopyIDs[replaced++];
      if (order == OrderByPosition || order == OrderPositions) continue;
      // Visited under its record ID where its current data lies.
      const int32_t copyPosition = PositionOf(copy, false);
      // A copy without a position is passed over, and the walk goes on.
      if (copyPosition >= 0 && !take(id, copyPosition)) return true;
    } else {
      // The cursor moves on in every order, though only OrderByPosition visits the copy here,
      // under its owner's ID.
      const int32_t owner = sortedCopyOwners_[copies++];
      if (order == OrderByPosition && !take(owner, position)) return true;
    }
  }
  return false;
}

void TBigTable::ForEachRecord(uint8_t order, void* opaque, const RecordVisitor& visitor, bool noData) {
  Walk(order, opaque, visitor, noData);
}

// Orders above OrderByKey are refused because Walk would read the opaque pointer as another type.
// The IDs are gathered without reading record data.
int32_t TBigTable::ListIDs(TIntegerDynArray& ids, uint8_t order) {
  if (order > OrderByKey) return 0;
  struct TCollected {
    TIntegerDynArray* ids;
    int32_t count;
  } collected{&ids, 0};
  ForEachRecord(
      order, &collected,
      [](TBigTable&, void* opaque, int32_t id, int32_t, const uint8_t*, int32_t) {
        auto* into = static_cast<TCollected*>(opaque);
        IntArrayAppend(*into->ids, into->count, id);
        return true;
      },
      true);
  return collected.count;
}

int32_t TBigTable::ListPositions(TIntegerDynArray& positions) {
  const int32_t count = RecordCount();
  // Sized beforehand because Walk stores by index and never grows the array; its checks catch too
  // many positions, the one below too few.
  positions.resize(static_cast<size_t>(count));
  TPositionList list{&positions, 0};
  Walk(OrderPositions, &list, RecordVisitor(), true);
  Check(list.count == count, "TBigTable.ListPositions: count differs from RecordCount");
  return count;
}

}  // namespace apprepo

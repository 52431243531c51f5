// Sorting only what was appended to an ordered index.
#include "bigtable/RecordIndexSort.h"

#include <algorithm>
#include <string>

#include "buffers/IntArray.h"

namespace apprepo {

void TIndexSortTracker::BeforeAppend(const TTableSchema& schema) {
  for (const auto& field : schema.FieldList) {
    // Unique indexes are skipped, so no prefix is ever noted for them and EnsureSorted gives them
    // a full sort.
    if ((field->Options & FieldIndexed) == 0 || (field->Options & FieldUnique) != 0) continue;
    // Still unsorted: the prefix noted when the unsorted run began (if any) still holds.
    if (!field->NeedsSort) sortedPrefix_[field.get()] = field->OrderedCount;
  }
}

// The note is dropped on each path, because after a sort the old prefix length means nothing; the
// next BeforeAppend notes a new one.
void TIndexSortTracker::EnsureSorted(TTableFieldProperties& field) {
  if (!field.NeedsSort) {
    sortedPrefix_.erase(&field);
    return;
  }
  const auto noted = sortedPrefix_.find(&field);
  const int32_t prefix = noted != sortedPrefix_.end() ? noted->second : 0;
  sortedPrefix_.erase(&field);
  // A prefix of 0 leaves nothing to merge into, and one beyond OrderedCount no longer fits the
  // index: both get the full sort.
  if (prefix <= 0 || prefix > field.OrderedCount || field.Owner == nullptr ||
      !field.Owner->RecordGetter) {
    field.IndexEnsureSorted();
    return;
  }
  MergeTail(field, prefix);
}

void TIndexSortTracker::MergeTail(TTableFieldProperties& field, int32_t prefix) {
  const int32_t count = field.OrderedCount;
  // Both bounds are inclusive. With the tail in order, each search below can start at taken.
  field.IndexSort(prefix, count - 1);
  const TTableSchema& schema = *field.Owner;
  std::string tailScratch;
  std::string probeScratch;
  TIntegerDynArray merged(static_cast<size_t>(count));
  int32_t taken = 0;  // prefix slots already copied
  int32_t out = 0;
  for (int32_t tail = prefix; tail < count; ++tail) {
    const int32_t position = field.OrderedIndex[static_cast<size_t>(tail)];
    // The value may live in tailScratch, so probes use their own buffer.
    const uint8_t* value = schema.FieldValueAtPosition(position, field, tailScratch);
    // The first prefix slot whose value sorts after this one: equal values keep their order.
    int32_t low = taken;
    int32_t high = prefix;
    // With prefix values 10, 20, 20, 30 and a tail value of 20, low goes 0, 3 and stops there: the
    // new entry follows both equal ones.
    while (low < high) {
      const int32_t middle = low + (high - low) / 2;
      const int32_t probe = field.OrderedIndex[static_cast<size_t>(middle)];
      if (field.CompareValues(schema.FieldValueAtPosition(probe, field, probeScratch), value) <= 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    while (taken < low) merged[static_cast<size_t>(out++)] = field.OrderedIndex[static_cast<size_t>(taken++)];
    merged[static_cast<size_t>(out++)] = position;
  }
  while (taken < prefix) merged[static_cast<size_t>(out++)] = field.OrderedIndex[static_cast<size_t>(taken++)];
  Check(out == count, "TIndexSortTracker.MergeTail: entries lost");
  // Copied back only now, since the searches read OrderedIndex while merging.
  std::copy(merged.begin(), merged.end(), field.OrderedIndex.begin());
  field.SlotOfPosition.clear();
  field.NeedsSort = false;
}

}  // namespace apprepo

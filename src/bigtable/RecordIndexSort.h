// Sorting an ordered index after appends. A non-unique index takes new entries unsorted at its
// end; when everything before them is known to be sorted, only the new entries need sorting and
// merging in, which costs a few record reads per new entry instead of a full sort.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "schema/FieldProperties.h"
#include "schema/TableSchema.h"

namespace apprepo {

class TIndexSortTracker {
 public:
  // Call right before entries are appended to the indexes of schema (a record was added): an
  // index that is sorted now has its sorted prefix noted.
  void BeforeAppend(const TTableSchema& schema);
  // Call after any other change of the indexes (moves, in-place changes, removals): the sorted
  // prefixes are no longer known.
  void Forget() { sortedPrefix_.clear(); }
  // Sorts field's index when NeedsSort: the appended tail only when the prefix before it is known
  // to be sorted, else the whole index.
  void EnsureSorted(TTableFieldProperties& field);

 private:
  // Sorts slots prefix .. OrderedCount - 1 and merges them into the sorted slots before prefix.
  static void MergeTail(TTableFieldProperties& field, int32_t prefix);

  // Per field: the index's first entries that were sorted when appending began.
  std::unordered_map<const TTableFieldProperties*, int32_t> sortedPrefix_;
};

}  // namespace apprepo

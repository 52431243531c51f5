// The ordered index of a field: record positions sorted by the field's value, with the reverse
// map from a position to its slot.
#include <algorithm>
#include <array>
#include <limits>

#include "schema/SchemaMessages.h"
#include "schema/TableDataException.h"
#include "schema/TableSchema.h"

namespace apprepo {

namespace {

constexpr int32_t kNoLimit = std::numeric_limits<int32_t>::max();
// Room added to the reverse map when a position beyond it is noted.
constexpr int32_t kSlotMapGrowth = 256;

bool HasGetter(const TTableFieldProperties& field) {
  return field.Owner != nullptr && static_cast<bool>(field.Owner->RecordGetter);
}

// The field's value in the record whose position is held at slot.
const uint8_t* ValueAtSlot(TTableFieldProperties& field, int32_t slot, std::string& scratch) {
  return field.Owner->FieldValueAtPosition(field.OrderedIndex[static_cast<size_t>(slot)], field,
                                           scratch);
}

// The reverse map made anew from the entries, at least as long as it was.
void RebuildSlotMap(TTableFieldProperties& field) {
  size_t length = std::max(field.SlotOfPosition.size(), field.OrderedIndex.size());
  for (int32_t slot = 0; slot < field.OrderedCount; ++slot) {
    const int32_t position = field.OrderedIndex[static_cast<size_t>(slot)];
    Check(position >= 0, "TTableFieldProperties: negative position in an ordered index");
    length = std::max(length, static_cast<size_t>(position) + 1);
  }
  field.SlotOfPosition.assign(length, -1);
  IntArrayInverse(field.OrderedIndex, field.OrderedCount, field.SlotOfPosition);
}

// Binary search over the sorted slots; the slot of an equal value or -1, and the last middle seen.
int32_t BinarySearch(TTableFieldProperties& field, const uint8_t* value, int32_t& lastMiddle) {
  int32_t low = 0;
  int32_t high = field.OrderedCount - 1;
  lastMiddle = -1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    lastMiddle = middle;
    const int32_t c = field.CompareValues(ValueAtSlot(field, middle, field.ScratchBuffer1), value);
    if (c == 0) return middle;
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

}  // namespace

void TTableFieldProperties::IndexNoteSlot(int32_t slot) {
  if (SlotOfPosition.empty()) {
    // Not built: the first use builds it from the entries, so there is nothing to keep current.
    if (slot >= 0 || OrderedIndex.empty()) return;
    RebuildSlotMap(*this);
    return;
  }
  if (slot < 0 || slot >= OrderedCount) return;
  if (SlotOfPosition.size() < OrderedIndex.size()) SlotOfPosition.resize(OrderedIndex.size(), -1);
  const int32_t position = OrderedIndex[static_cast<size_t>(slot)];
  Check(position >= 0, "TTableFieldProperties: negative position in an ordered index");
  if (static_cast<size_t>(position) >= SlotOfPosition.size()) {
    SlotOfPosition.resize(static_cast<size_t>(position) + kSlotMapGrowth, -1);
  }
  SlotOfPosition[static_cast<size_t>(position)] = slot;
}

int32_t TTableFieldProperties::SlotHolding(int32_t position) const {
  if (!SlotOfPosition.empty()) {
    Check(position >= 0 && static_cast<size_t>(position) < SlotOfPosition.size(),
          "TTableFieldProperties.OrderedIndexUpdate: position beyond the reverse map");
    return SlotOfPosition[static_cast<size_t>(position)];
  }
  // One change needs one slot: a pass over the entries costs less than building the whole map.
  const auto begin = OrderedIndex.begin();
  const auto end = begin + OrderedCount;
  const auto found = std::find(begin, end, position);
  return found == end ? -1 : static_cast<int32_t>(found - begin);
}

void TTableFieldProperties::IndexSort(int32_t firstSlot, int32_t lastSlot) {
  if (!HasGetter(*this)) return;
  firstSlot = std::max(firstSlot, 0);
  lastSlot = std::min(lastSlot, OrderedCount - 1);
  // Hoare quicksort; the smaller part recurses and the larger one loops, so the depth stays
  // logarithmic whatever the values.
  while (firstSlot < lastSlot) {
    int32_t i = firstSlot;
    int32_t j = lastSlot;
    SortPivot = ValueAtSlot(*this, firstSlot + (lastSlot - firstSlot) / 2, ScratchBuffer1);
    do {
      // The bounds never stop a consistent order; they keep an inconsistent one inside the range.
      while (i < lastSlot && CompareValues(ValueAtSlot(*this, i, ScratchBuffer2), SortPivot) < 0) {
        ++i;
      }
      while (j > firstSlot && CompareValues(ValueAtSlot(*this, j, ScratchBuffer2), SortPivot) > 0) {
        --j;
      }
      if (i <= j) {
        if (i < j) {
          std::swap(OrderedIndex[static_cast<size_t>(i)], OrderedIndex[static_cast<size_t>(j)]);
          IndexNoteSlot(i);
          IndexNoteSlot(j);
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - firstSlot < lastSlot - i) {
      IndexSort(firstSlot, j);
      firstSlot = i;
    } else {
      IndexSort(i, lastSlot);
      lastSlot = j;
    }
  }
  SortPivot = nullptr;
}

void TTableFieldProperties::IndexEnsureSorted() {
  if (!NeedsSort) return;
  IndexSort(0, OrderedCount - 1);
  NeedsSort = false;
}

bool TTableFieldProperties::IndexInOrder() {
  if (!HasGetter(*this) || OrderedCount < 2) return true;
  const bool strict = (Options & FieldUnique) != 0;
  // The records come in the index's order, not the file's, so each read would wait for memory:
  // the record kLookahead slots on is asked for (its first two lines: a value may cross into the
  // second) while this one is compared. Each fetched record keeps its own scratch until its value
  // and the next one's were compared.
  constexpr int32_t kLookahead = 32;
  struct TFetched {
    const uint8_t* record = nullptr;
    uint32_t length = 0;
    std::string scratch;
  };
  std::array<TFetched, kLookahead + 2> ring;
  const auto fetch = [&](int32_t slot) {
    TFetched& fetched = ring[static_cast<size_t>(slot) % ring.size()];
    fetched.record = Owner->RecordGetter(OrderedIndex[static_cast<size_t>(slot)], fetched.scratch, fetched.length);
    if (fetched.record != nullptr) {
      __builtin_prefetch(fetched.record);
      if (fetched.length > 64) __builtin_prefetch(fetched.record + 64);
    }
  };
  for (int32_t slot = 0; slot < std::min(kLookahead, OrderedCount); ++slot) fetch(slot);
  const uint8_t* previous = nullptr;
  for (int32_t slot = 0; slot < OrderedCount; ++slot) {
    if (slot + kLookahead < OrderedCount) fetch(slot + kLookahead);
    const TFetched& fetched = ring[static_cast<size_t>(slot) % ring.size()];
    const uint8_t* value =
        fetched.record != nullptr ? Owner->FieldValueAt(fetched.record, fetched.length, this) : nullptr;
    if (slot > 0) {
      const int32_t order = CompareValues(previous, value);
      if (order > 0 || (order == 0 && strict)) return false;
    }
    previous = value;
  }
  return true;
}

int32_t TTableFieldProperties::IndexLookup(const uint8_t* value) {
  if (!HasGetter(*this)) return -1;
  IndexEnsureSorted();
  int32_t lastMiddle;
  return BinarySearch(*this, value, lastMiddle);
}

int32_t TTableFieldProperties::IndexInsertSlot(const uint8_t* value) {
  if (!HasGetter(*this)) return -1;
  IndexEnsureSorted();
  if (OrderedCount == 0) {
    PendingInsertAt = 0;
    return 0;
  }
  PendingInsertAt = -1;
  int32_t slot;
  if (BinarySearch(*this, value, slot) >= 0) return -1;
  while (slot >= 0 && CompareValues(ValueAtSlot(*this, slot, ScratchBuffer1), value) >= 0) --slot;
  PendingInsertAt = slot + 1;
  return PendingInsertAt;
}

bool TTableFieldProperties::IndexCollect(const uint8_t* value, TIntegerDynArray& positions,
                                         int32_t& count, int32_t limit) {
  if (value == nullptr || !HasGetter(*this) || OrderedCount == 0 || (Options & FieldIndexed) == 0) {
    return false;
  }
  const int32_t found = IndexLookup(value);
  if (found < 0) return false;
  if ((Options & FieldUnique) != 0 || limit == 1) {
    IntArraySortedInsert(positions, count, OrderedIndex[static_cast<size_t>(found)]);
    return true;
  }
  int32_t low = found;
  while (low > 0 && CompareValues(ValueAtSlot(*this, low - 1, ScratchBuffer1), value) == 0) --low;
  int32_t high = found;
  while (high + 1 < OrderedCount &&
         CompareValues(ValueAtSlot(*this, high + 1, ScratchBuffer1), value) == 0) {
    ++high;
  }
  if (limit == 0) limit = kNoLimit;
  int32_t inserted = 0;
  for (int32_t slot = low; slot <= high && inserted < limit; ++slot) {
    if (IntArraySortedInsert(positions, count, OrderedIndex[static_cast<size_t>(slot)]) >= 0) {
      ++inserted;
    }
  }
  return true;
}

bool TTableFieldProperties::OrderedIndexUpdate(int32_t oldPosition, int32_t newPosition,
                                               const uint8_t* recordA, const uint8_t* recordB) {
  if (!HasGetter(*this)) return false;
  const bool unique = (Options & FieldUnique) != 0;
  if (oldPosition < 0 && newPosition < 0) {
    SlotOfPosition.clear();
    IndexSort(0, OrderedCount - 1);
    NeedsSort = false;
    OrderChecked = true;
  } else if (oldPosition < 0) {
    if (unique) {
      if (PendingInsertAt < 0) {
        throw ETableDataException(
            FormatMessage(kMsgCheckConstraintNeeded, {"TTableFieldProperties", Name}));
      }
      const int32_t at = IntArrayInsertAt(OrderedIndex, OrderedCount, newPosition, PendingInsertAt);
      for (int32_t slot = at; slot < OrderedCount; ++slot) IndexNoteSlot(slot);
    } else {
      IntArrayAppend(OrderedIndex, OrderedCount, newPosition);
      IndexNoteSlot(OrderedCount - 1);
      NeedsSort = true;
    }
  } else {
    const int32_t slot = SlotHolding(oldPosition);
    if (slot < 0) return false;
    if (newPosition < 0) {
      IntArrayRemoveAt(OrderedIndex, OrderedCount, slot);
      SlotOfPosition.clear();
    } else {
      OrderedIndex[static_cast<size_t>(slot)] = newPosition;
      // The old position is no longer held (unless the data changed in place).
      if (!SlotOfPosition.empty()) SlotOfPosition[static_cast<size_t>(oldPosition)] = -1;
      IndexNoteSlot(slot);
      if (recordA != nullptr || oldPosition != newPosition) {
        const uint8_t* valueA = recordA != nullptr
                                    ? Owner->FieldValueAt(recordA, this)
                                    : Owner->FieldValueAtPosition(oldPosition, *this, ScratchBuffer1);
        const uint8_t* valueB = recordB != nullptr
                                    ? Owner->FieldValueAt(recordB, this)
                                    : Owner->FieldValueAtPosition(newPosition, *this, ScratchBuffer2);
        if (CompareValues(valueA, valueB) == 0) {
          PendingInsertAt = -1;
          return true;
        }
      }
      if (!unique) {
        NeedsSort = true;
      } else if (PendingInsertAt < 0) {
        IndexSort(0, OrderedCount - 1);
      } else {
        IntArrayRemoveAt(OrderedIndex, OrderedCount, slot);
        if (slot < PendingInsertAt) --PendingInsertAt;
        IntArrayInsertAt(OrderedIndex, OrderedCount, newPosition, PendingInsertAt);
        SlotOfPosition.clear();
      }
    }
  }
  PendingInsertAt = -1;
  return true;
}

}  // namespace apprepo

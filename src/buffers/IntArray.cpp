// Operations on counted integer arrays.
#include "buffers/IntArray.h"

#include <algorithm>
#include <cstring>

#include "platform/Platform.h"

namespace apprepo {

namespace {

// Growth mixes a share of the count with a fixed part. A full array of 800 entries goes to 800 +
// 100 + 256 = 1156, and an empty one to 256, so even the first insertion gains room.
constexpr int32_t kGrowthSlack = 256;
constexpr int32_t kGrowthDivisor = 8;

// The counted-array invariant the operations rely on to stay inside the vector.
void CheckCounted(const TIntegerDynArray& values, int32_t count) {
  Check(count >= 0 && static_cast<size_t>(count) <= values.size(), "IntArray: count outside the array");
}

// Takes an index, not a count. A negative last means an empty array and passes, whatever the
// vector's size.
void CheckLast(const TIntegerDynArray& values, int32_t last) {
  Check(last < 0 || static_cast<size_t>(last) < values.size(), "IntArray: last entry outside the array");
}

// Room for one more entry, in values and its companion alike.
void GrowForOne(TIntegerDynArray& values, int32_t count, TIntegerDynArray* companion) {
  // The equality test is enough only because callers have already ruled out a count above the
  // size. Resizing may move the storage, so pointers taken before this are stale.
  if (values.size() == static_cast<size_t>(count)) values.resize(static_cast<size_t>(GrownCapacity(count)));
  if (companion != nullptr && companion->size() < values.size()) companion->resize(values.size());
}

// Moves entries position .. count-1 one place up. Requires: room for count + 1 entries.
void MoveUp(TIntegerDynArray& values, int32_t count, int32_t position) {
  std::memmove(values.data() + position + 1, values.data() + position,
               static_cast<size_t>(count - position) * sizeof(int32_t));
}

}  // namespace

int32_t GrownCapacity(int32_t count) {
  // Summed in 64 bits so that a count near INT32_MAX reaches the check below instead of
  // overflowing.
  const int64_t grown = int64_t{count} + count / kGrowthDivisor + kGrowthSlack;
  Check(grown <= INT32_MAX, "IntArray: array cannot grow further");
  return static_cast<int32_t>(grown);
}

int32_t IntArrayFind(const TIntegerDynArray& values, int32_t count, int32_t key) {
  // Comes before the check, so a positive count on an empty vector answers -1 rather than raising.
  if (count <= 0 || values.empty()) return -1;
  CheckCounted(values, count);
  const auto end = values.begin() + count;
  const auto found = std::find(values.begin(), end, key);
  return found == end ? -1 : static_cast<int32_t>(found - values.begin());
}

int32_t IntArraySortedFind(const TIntegerDynArray& values, int32_t last, int32_t key) {
  CheckLast(values, last);
  int32_t low = 0;
  int32_t high = last;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    if (values[middle] == key) return middle;
    if (values[middle] < key) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

int32_t IntArraySortedInsertPos(const TIntegerDynArray& values, int32_t last, int32_t key) {
  CheckLast(values, last);
  // Without this return the loop would be skipped and the step back below would read entry 0 of a
  // possibly empty vector.
  if (last < 0) return 0;
  int32_t low = 0;
  int32_t high = last;
  // Outlives the loop because the last probe lies next to the gap. For key 25 in 10, 20, 30 the
  // probes are 1 and 2; stepping back from 30 leaves 1, so the answer is 2. For key 5 it steps
  // down to -1, giving 0.
  int32_t middle = 0;
  while (low <= high) {
    middle = low + (high - low) / 2;
    if (values[middle] == key) return -1;
    if (values[middle] < key) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  while (middle >= 0 && values[middle] > key) --middle;
  return middle + 1;
}

int32_t IntArrayInsertAt(TIntegerDynArray& values, int32_t& count, int32_t value, int32_t position,
                         TIntegerDynArray* companion) {
  CheckCounted(values, count);
  // Checked before growing, since GrowForOne would lengthen a short companion and hide the
  // mismatch.
  if (companion != nullptr) Check(companion->size() >= static_cast<size_t>(count), "IntArray: companion too short");
  GrowForOne(values, count, companion);
  if (position >= 0 && position < count) {
    MoveUp(values, count, position);
    if (companion != nullptr) MoveUp(*companion, count, position);
  } else {
    // Nothing moves on an append, so the companion's entry here is whatever that slot already
    // held.
    position = count;
  }
  values[position] = value;
  ++count;
  return position;
}

int32_t IntArraySortedInsert(TIntegerDynArray& values, int32_t& count, int32_t value, TIntegerDynArray* companion) {
  // With a count of 0, last is -1 and the position 0, which IntArrayInsertAt treats as an append.
  // A duplicate returns before any growth.
  const int32_t position = IntArraySortedInsertPos(values, count - 1, value);
  if (position < 0) return -1;
  return IntArrayInsertAt(values, count, value, position, companion);
}

void IntArrayAppend(TIntegerDynArray& values, int32_t& count, int32_t value) {
  CheckCounted(values, count);
  GrowForOne(values, count, nullptr);
  values[count++] = value;
}

void IntArrayRemoveAt(TIntegerDynArray& values, int32_t& count, int32_t position) {
  if (position < 0 || position >= count) return;
  CheckCounted(values, count);
  // Removing the last entry moves 0 bytes. The slot at the new count keeps its old value.
  std::memmove(values.data() + position, values.data() + position + 1,
               static_cast<size_t>(count - position - 1) * sizeof(int32_t));
  --count;
}

void IntArrayFillSequence(TIntegerDynArray& values, int32_t start, int32_t n) {
  if (n <= 0) return;
  CheckCounted(values, n);
  // Wraps like the 32-bit arithmetic it stands for.
  for (int32_t index = 0; index < n; ++index) {
    values[index] = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(index));
  }
}

int32_t IntArrayMax(const TIntegerDynArray& values, int32_t n, int32_t start) {
  // Also keeps max_element from an empty range, whose result must not be dereferenced.
  if (n <= 0) return start;
  CheckCounted(values, n);
  return std::max(start, *std::max_element(values.begin(), values.begin() + n));
}

void IntArrayInverse(const TIntegerDynArray& values, int32_t n, TIntegerDynArray& inverse) {
  if (n <= 0) return;
  CheckCounted(values, n);
  for (int32_t index = 0; index < n; ++index) {
    const int32_t value = values[index];
    Check(value >= 0 && static_cast<size_t>(value) < inverse.size(), "IntArrayInverse: value outside the inverse");
    // Values 2, 0, 1 give the inverse 1, 2, 0. For a duplicate value the later index wins, and
    // slots that no value names keep their contents.
    inverse[value] = index;
  }
}

void IntArraySort(TIntegerDynArray& values, int32_t first, int32_t last) {
  // Ranges of one entry or none return before the bounds check.
  if (first >= last) return;
  Check(first >= 0 && static_cast<size_t>(last) < values.size(), "IntArraySort: range outside the array");
  // last is inclusive, hence the extra 1 for the end iterator.
  std::sort(values.begin() + first, values.begin() + last + 1);
}

void IntArrayCopySorted(const TIntegerDynArray& source, int32_t n, TIntegerDynArray& destination) {
  if (n <= 0) return;
  CheckCounted(source, n);
  // Grows to exactly n, without the slack of GrownCapacity. Entries from n on in a longer
  // destination stay as they were.
  if (destination.size() < static_cast<size_t>(n)) destination.resize(static_cast<size_t>(n));
  std::copy(source.begin(), source.begin() + n, destination.begin());
  std::sort(destination.begin(), destination.begin() + n);
}

void IntArrayFromOffsets64(const std::vector<uint64_t>& source, TIntegerDynArray& destination, int32_t n) {
  if (n <= 0) return;
  Check(static_cast<size_t>(n) <= source.size() && static_cast<size_t>(n) <= destination.size(),
        "IntArrayFromOffsets64: n outside the arrays");
  for (int32_t index = 0; index < n; ++index) {
    // 4294967301 becomes 5, and 2147483648 becomes -2147483648. Unlike IntArrayCopySorted, the
    // destination is never grown here.
    destination[index] = static_cast<int32_t>(static_cast<uint32_t>(source[index]));
  }
}

bool StringArrayRemoveAt(std::vector<std::string>& strings, int32_t& count, int32_t position,
                         TIntegerDynArray* companion) {
  if (position < 0 || position >= count) return false;
  Check(static_cast<size_t>(count) <= strings.size(), "StringArrayRemoveAt: count outside the array");
  if (companion != nullptr) Check(companion->size() >= static_cast<size_t>(count), "IntArray: companion too short");
  // Lowered only after both checks, so a raise leaves everything unchanged. From here on, count +
  // 1 is the old count.
  --count;
  std::move(strings.begin() + position + 1, strings.begin() + count + 1, strings.begin() + position);
  // A moved-from string has unspecified content, and removing the last string moves nothing, so
  // the slot is emptied explicitly.
  std::string().swap(strings[count]);
  if (companion != nullptr) {
    std::memmove(companion->data() + position, companion->data() + position + 1,
                 static_cast<size_t>(count - position) * sizeof(int32_t));
  }
  return true;
}

}  // namespace apprepo

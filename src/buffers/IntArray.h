// Operations on counted arrays of signed 32-bit integers. Only entries 0 .. count-1 mean
// anything; the vector's size is its capacity and is never below the count.
// Growth rule: an operation adding one entry grows only when size == count, to
// count + count / 8 + 256 entries. Nothing shrinks an array. None of these raise, except
// EAssertionFailed where a caller breaks the invariant (a count above the size, a last entry
// outside the array), which would otherwise reach outside the vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace apprepo {

using TIntegerDynArray = std::vector<int32_t>;

// The capacity the growth rule gives an array holding count entries.
int32_t GrownCapacity(int32_t count);

// Position of the first entry equal to key among entries 0 .. count-1, or -1.
int32_t IntArrayFind(const TIntegerDynArray& values, int32_t count, int32_t key);
// Binary search over entries 0 .. last of an ascending array; position or -1.
int32_t IntArraySortedFind(const TIntegerDynArray& values, int32_t last, int32_t key);
// Where key goes to keep entries 0 .. last ascending (0 .. last+1); -1 when already present.
int32_t IntArraySortedInsertPos(const TIntegerDynArray& values, int32_t last, int32_t key);
// Inserts value at position (any position outside 0 .. count-1 appends), moving later entries up,
// in the companion too when given (it grows with values). Answers the position used; the
// companion's entry there still holds the moved value: the caller sets it.
int32_t IntArrayInsertAt(TIntegerDynArray& values, int32_t& count, int32_t value, int32_t position,
                         TIntegerDynArray* companion = nullptr);
// Inserts value into an ascending array; its position, or -1 (nothing changed) when present.
int32_t IntArraySortedInsert(TIntegerDynArray& values, int32_t& count, int32_t value,
                             TIntegerDynArray* companion = nullptr);
// Appends value at position count.
void IntArrayAppend(TIntegerDynArray& values, int32_t& count, int32_t value);
// Removes the entry at position (0 .. count-1 only), moving later entries down.
void IntArrayRemoveAt(TIntegerDynArray& values, int32_t& count, int32_t position);
// Sets entry i to start + i for i in 0 .. n-1. Requires: n entries.
void IntArrayFillSequence(TIntegerDynArray& values, int32_t start, int32_t n);
// The greatest of start and entries 0 .. n-1.
int32_t IntArrayMax(const TIntegerDynArray& values, int32_t n, int32_t start);
// inverse[values[i]] = i for i ascending. Requires: inverse larger than every value.
void IntArrayInverse(const TIntegerDynArray& values, int32_t n, TIntegerDynArray& inverse);
// Sorts entries first .. last ascending in place.
void IntArraySort(TIntegerDynArray& values, int32_t first, int32_t last);
// Copies source entries 0 .. n-1 over the destination's (growing it when shorter) and sorts them.
void IntArrayCopySorted(const TIntegerDynArray& source, int32_t n, TIntegerDynArray& destination);
// destination[i] = low 32 bits of source[i]. Requires: n entries in both.
void IntArrayFromOffsets64(const std::vector<uint64_t>& source, TIntegerDynArray& destination,
                           int32_t n);
// Removes the string at position (0 .. count-1), moving later strings (and companion entries)
// down and leaving the slot at the new count empty. False, with nothing changed, elsewhere.
bool StringArrayRemoveAt(std::vector<std::string>& strings, int32_t& count, int32_t position,
                         TIntegerDynArray* companion = nullptr);

}  // namespace apprepo

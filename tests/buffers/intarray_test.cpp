/*
 * Checks free functions that keep a list of integers in a vector with spare room, where the caller
 * holds the number of used entries apart from the vector's size. A change to the list goes through
 * both: the vector grows when it is full, the count moves by one, and slots past the count hold
 * leftovers or zeros. The sorted lookups take the index of the last entry instead of a count, so
 * -1 stands for an empty list. The tests use small literal lists and compare contents as well as
 * return values.
 */
#include <gtest/gtest.h>

#include "buffers/IntArray.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

// The three results fit capacity + capacity / 8 + 256 with the division rounded down: 800 + 100 +
// 256 = 1156, while 3 adds nothing for the eighth and gives 259.
TEST(IntArray, GrowthRule) {
  EXPECT_EQ(GrownCapacity(0), 256);
  EXPECT_EQ(GrownCapacity(3), 259);
  EXPECT_EQ(GrownCapacity(800), 1156);
}

// Find and insert position answer opposite questions, so for the same key one of them is -1: 5 is
// found at 1 and has no insert position, 4 is not found and would go in at 1.
TEST(IntArray, SortedFindAndInsertPosition) {
  const TIntegerDynArray values = {3, 5, 9};
  struct Case {
    int32_t key;
    int32_t found;
    int32_t insertAt;
  };
  const Case cases[] = {{1, -1, 0}, {3, 0, -1}, {4, -1, 1}, {5, 1, -1}, {7, -1, 2}, {9, 2, -1}, {12, -1, 3}};
  for (const auto& c : cases) {
    // The 2 is the index of the last entry, not the count of 3.
    EXPECT_EQ(IntArraySortedFind(values, 2, c.key), c.found) << c.key;
    EXPECT_EQ(IntArraySortedInsertPos(values, 2, c.key), c.insertAt) << c.key;
  }
  // A last index of -1 searches nothing, even though the vector holds 3 at slot 0, and the insert
  // position is then 0.
  EXPECT_EQ(IntArraySortedFind(values, -1, 3), -1);
  EXPECT_EQ(IntArraySortedInsertPos(values, -1, 3), 0);
  EXPECT_EQ(IntArraySortedFind({}, -1, 3), -1);
  // Only entries up to last count.
  EXPECT_EQ(IntArraySortedFind(values, 1, 9), -1);
  // With last index 1 only 3 and 5 count, so 9 is taken as new and belongs at 2, although slot 2
  // already holds it.
  EXPECT_EQ(IntArraySortedInsertPos(values, 1, 9), 2);
}

TEST(IntArray, SortedInsertGrowsAndRefusesDuplicates) {
  TIntegerDynArray values = {3, 5, 9};
  int32_t count = 3;
  EXPECT_EQ(IntArraySortedInsert(values, count, 7), 2);
  // The vector was full at 3, so the insert first grew it to GrownCapacity(3). The size is now
  // capacity and no longer tells how many entries are in use.
  EXPECT_EQ(values.size(), 259u);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(TIntegerDynArray(values.begin(), values.begin() + 4), (TIntegerDynArray{3, 5, 7, 9}));
  // Slots gained by growing are zero.
  EXPECT_EQ(values[4], 0);
  // A duplicate returns -1 and leaves the count alone, so a caller can tell it from an insert at
  // 0.
  EXPECT_EQ(IntArraySortedInsert(values, count, 7), -1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(IntArraySortedInsert(values, count, 1), 0);
  EXPECT_EQ(IntArraySortedInsert(values, count, 10), 5);
  EXPECT_EQ(TIntegerDynArray(values.begin(), values.begin() + count), (TIntegerDynArray{1, 3, 5, 7, 9, 10}));
}

TEST(IntArray, InsertAtMovesTheCompanion) {
  TIntegerDynArray values = {3, 5, 9};
  TIntegerDynArray companion = {30, 50, 90};
  int32_t count = 3;
  EXPECT_EQ(IntArrayInsertAt(values, count, 7, 2, &companion), 2);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(companion.size(), values.size());
  EXPECT_EQ(TIntegerDynArray(values.begin(), values.begin() + 4), (TIntegerDynArray{3, 5, 7, 9}));
  // The companion grows and shifts along with the values, but its opened slot is not filled: 90
  // moved from 2 to 3 and its old copy stays at 2 until the caller writes the new partner.
  EXPECT_EQ(TIntegerDynArray(companion.begin(), companion.begin() + 4), (TIntegerDynArray{30, 50, 90, 90}));
  // Any position outside 0 .. count-1 appends.
  for (int32_t position : {-1, 4, 100}) {
    int32_t appendCount = 4;
    TIntegerDynArray appendTo = {3, 5, 7, 9};
    EXPECT_EQ(IntArrayInsertAt(appendTo, appendCount, 11, position), 4) << position;
    EXPECT_EQ(TIntegerDynArray(appendTo.begin(), appendTo.begin() + 5), (TIntegerDynArray{3, 5, 7, 9, 11}));
  }
}

TEST(IntArray, AppendAndRemove) {
  TIntegerDynArray values;
  int32_t count = 0;
  IntArrayAppend(values, count, 4);
  EXPECT_EQ(values.size(), 256u);
  EXPECT_EQ(count, 1);
  IntArrayAppend(values, count, 5);
  IntArrayAppend(values, count, 6);
  // Positions -1 and 3 lie outside the three used entries; both calls are ignored, and the count
  // stays 3.
  IntArrayRemoveAt(values, count, -1);
  IntArrayRemoveAt(values, count, 3);
  EXPECT_EQ(count, 3);
  IntArrayRemoveAt(values, count, 2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values[2], 6);  // the old last slot keeps its value
  // Removing the first entry shifts the rest down: {4, 5} becomes 5 at slot 0.
  IntArrayRemoveAt(values, count, 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(values[0], 5);
}

// For a repeated value the lowest index wins, as 7 is found at 1 and not 2. A count of zero or
// less finds nothing, and a count of 3 hides the 2 in slot 3.
TEST(IntArray, FindLooksOnlyBelowTheCount) {
  const TIntegerDynArray values = {4, 7, 7, 2};
  EXPECT_EQ(IntArrayFind(values, 4, 7), 1);
  EXPECT_EQ(IntArrayFind(values, 4, 8), -1);
  EXPECT_EQ(IntArrayFind(values, 0, 4), -1);
  EXPECT_EQ(IntArrayFind(values, -3, 4), -1);
  EXPECT_EQ(IntArrayFind(values, 3, 2), -1);
  EXPECT_EQ(IntArrayFind({}, 0, 0), -1);
}

TEST(IntArray, SequenceMaxInverse) {
  TIntegerDynArray values(4, -1);
  IntArrayFillSequence(values, 10, 3);
  EXPECT_EQ(values, (TIntegerDynArray{10, 11, 12, -1}));
  EXPECT_EQ(IntArrayMax(values, 3, 0), 12);
  // The last argument is a floor for the result: it wins over smaller entries and is returned as
  // it is when the count is 0.
  EXPECT_EQ(IntArrayMax(values, 3, 50), 50);
  EXPECT_EQ(IntArrayMax(values, 0, -7), -7);
  TIntegerDynArray inverse(4, -1);
  // Each value becomes an index and its position the content. The value 2 occurs at 0 and 2, and
  // the later position stays; 1 and 3 do not occur, so their slots keep the -1 that was put there
  // beforehand.
  IntArrayInverse({2, 0, 2}, 3, inverse);
  EXPECT_EQ(inverse, (TIntegerDynArray{1, -1, 2, -1}));
}

TEST(IntArray, SortAndCopySorted) {
  TIntegerDynArray values = {5, 9, 3, 1, -4, 8};
  // Both bounds are inclusive: slots 1 to 4 are sorted, while 5 and 8 at the ends stay in place.
  IntArraySort(values, 1, 4);
  EXPECT_EQ(values, (TIntegerDynArray{5, -4, 1, 3, 9, 8}));
  // A range of one entry, or one whose end lies before its start, changes nothing.
  IntArraySort(values, 3, 3);
  IntArraySort(values, 4, 2);
  EXPECT_EQ(values, (TIntegerDynArray{5, -4, 1, 3, 9, 8}));

  TIntegerDynArray destination;
  IntArrayCopySorted({9, 3, 5}, 3, destination);
  EXPECT_EQ(destination, (TIntegerDynArray{3, 5, 9}));
  TIntegerDynArray longer = {0, 0, 0, 0, 42};
  // A destination that is too short is enlarged, but a longer one is not cut, so slots 3 and 4
  // keep 0 and 42.
  IntArrayCopySorted({9, 3, 5}, 3, longer);
  EXPECT_EQ(longer, (TIntegerDynArray{3, 5, 9, 0, 42}));
  TIntegerDynArray empty;
  IntArrayCopySorted({}, 0, empty);
  EXPECT_TRUE(empty.empty());
}

TEST(IntArray, OffsetsToThirtyTwoBits) {
  TIntegerDynArray destination(2);
  // Only the low 32 bits are kept: 2^32 + 5 becomes 5 without an error.
  IntArrayFromOffsets64({7, (uint64_t{1} << 32) + 5}, destination, 2);
  EXPECT_EQ(destination, (TIntegerDynArray{7, 5}));
}

TEST(IntArray, StringRemoveAt) {
  std::vector<std::string> strings = {"a", "b", "c"};
  TIntegerDynArray companion = {1, 2, 3};
  int32_t count = 3;
  EXPECT_FALSE(StringArrayRemoveAt(strings, count, 3, &companion));
  EXPECT_FALSE(StringArrayRemoveAt(strings, count, -1, &companion));
  EXPECT_TRUE(StringArrayRemoveAt(strings, count, 0, &companion));
  EXPECT_EQ(count, 2);
  // The vacated last string is emptied, while the integer companion keeps its old last value, 3.
  EXPECT_EQ(strings, (std::vector<std::string>{"b", "c", ""}));
  EXPECT_EQ(companion, (TIntegerDynArray{2, 3, 3}));

  std::vector<std::string> one = {"only"};
  int32_t oneCount = 1;
  // The companion may be left out.
  EXPECT_TRUE(StringArrayRemoveAt(one, oneCount, 0));
  EXPECT_EQ(oneCount, 0);
  EXPECT_EQ(one, (std::vector<std::string>{""}));
}

// The used entries must fit in the vector. Here the vector holds two, and a count of 5, a last
// index of 4 and a count of 3 each break that rule and throw before an answer is given.
TEST(IntArray, BrokenInvariantsAreAssertionsNotStrayReads) {
  TIntegerDynArray values = {1, 2};
  int32_t count = 5;
  EXPECT_THROW(IntArrayAppend(values, count, 3), EAssertionFailed);
  EXPECT_THROW(IntArraySortedFind(values, 4, 1), EAssertionFailed);
  EXPECT_THROW(IntArrayFind(values, 3, 1), EAssertionFailed);
}

}  // namespace
}  // namespace apprepo

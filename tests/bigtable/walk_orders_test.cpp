// ForEachRecord in every order, ListIDs and ListPositions over a table with removed, replaced,
// stored and pending entries.
#include <tuple>

#include "TableTestUtil.h"

namespace apprepo::testing {
namespace {

// One call of a walk's visitor. All three fields are compared, so a right ID with an old position
// or old bytes still fails.
struct Visit {
  int32_t id, position;
  std::string data;
  bool operator==(const Visit& other) const {
    return std::tie(id, position, data) == std::tie(other.id, other.position, other.data);
  }
};

// Lets GoogleTest print visits readably when a comparison fails; argument-dependent lookup finds
// it because it shares the namespace of Visit.
std::ostream& operator<<(std::ostream& out, const Visit& v) {
  return out << "{" << v.id << " @" << v.position << " '" << v.data << "'}";
}

class WalkOrders : public TableTest {
 protected:
  // Stored: 1 2 3 4 5 (positions 0-4), then 2 replaced (copy 6, stored at 5) and 4 deleted;
  // pending: 7 at 6, copy 8 of 3 at 7, 9 at 8 (deleted while pending).
  void SetUp() override {
    TableTest::SetUp();
    table_ = OpenTable(PathOf("walk.bt"));
    for (int i = 1; i <= 5; ++i) table_->AddData(Numbered("r", i));
    table_->FlushToFile(false, false);
    // The copy uses up ID 6, which is why the AddData after the next flush gets 7.
    ASSERT_EQ(table_->ReplaceData(2, "r2'"), 6);
    ASSERT_TRUE(table_->Delete(4));
    table_->FlushToFile(false, false);
    ASSERT_EQ(table_->AddData("r7"), 7);
    ASSERT_EQ(table_->ReplaceData(3, "r3'"), 8);
    ASSERT_EQ(table_->AddData("r9"), 9);
    ASSERT_TRUE(table_->Delete(9));
  }

  // The lambda captures nothing, so the vector travels through the opaque pointer. A null data
  // pointer is recorded as an empty string.
  std::vector<Visit> Walk(uint8_t order, bool noData = false) {
    std::vector<Visit> visits;
    table_->ForEachRecord(
        order, &visits,
        [](TBigTable&, void* opaque, int32_t id, int32_t position, const uint8_t* data, int32_t length) {
          static_cast<std::vector<Visit>*>(opaque)->push_back(
              {id, position, data ? std::string(reinterpret_cast<const char*>(data), length) : ""});
          return true;
        },
        noData);
    return visits;
  }

  std::unique_ptr<TBigTable> table_;
};

// Replaced records keep their own IDs but report the place and bytes of their copies: 2 is seen at
// 5 and 3 at 7. The copies' IDs 6 and 8 do not appear, nor do the deleted 4 and 9.
TEST_F(WalkOrders, ByIDVisitsTheCurrentDataWhereItLies) {
  const std::vector<Visit> expected{{1, 0, "r1"}, {2, 5, "r2'"}, {3, 7, "r3'"}, {5, 4, "r5"}, {7, 6, "r7"}};
  EXPECT_EQ(Walk(OrderByID), expected);
  EXPECT_EQ(Walk(OrderUnspecified), expected);
  EXPECT_EQ(Walk(OrderByKey), expected);
  EXPECT_EQ(IDs(*table_, OrderByID), (std::vector<int32_t>{1, 2, 3, 5, 7}));
}

TEST_F(WalkOrders, ByPositionVisitsCopiesUnderTheirRecordID) {
  const std::vector<Visit> expected{{1, 0, "r1"}, {5, 4, "r5"}, {2, 5, "r2'"}, {7, 6, "r7"}, {3, 7, "r3'"}};
  EXPECT_EQ(Walk(OrderByPosition), expected);
  EXPECT_EQ(IDs(*table_, OrderByPosition), (std::vector<int32_t>{1, 5, 2, 7, 3}));
}

TEST_F(WalkOrders, NoDataPassesPositionZeroAndNoBytes) {
  for (const Visit& visit : Walk(OrderByID, true)) {
    EXPECT_EQ(visit.position, 0);
    EXPECT_EQ(visit.data, "");
  }
  // Needed because the loop above would also pass on a walk that visits nothing.
  EXPECT_EQ(Walk(OrderByID, true).size(), 5u);
}

TEST_F(WalkOrders, ListPositionsGivesTheCurrentDataAscending) {
  // Starts longer than the answer, so the whole-array comparison also shows that the call cuts it
  // to the 5 entries found.
  TIntegerDynArray positions(100, -7);
  EXPECT_EQ(table_->ListPositions(positions), 5);
  EXPECT_EQ(positions, (TIntegerDynArray{0, 4, 5, 6, 7}));
  EXPECT_EQ(table_->RecordCount(), 5);
}

TEST_F(WalkOrders, VisitorStopsTheWalk) {
  int calls = 0;
  table_->ForEachRecord(
      OrderByID, &calls,
      [](TBigTable&, void* opaque, int32_t, int32_t, const uint8_t*, int32_t) {
        // True at the first call (1 < 2), false at the second, so the other three records are not
        // visited.
        return ++*static_cast<int*>(opaque) < 2;
      },
      false);
  EXPECT_EQ(calls, 2);
}

TEST_F(WalkOrders, IDAtCountsInIDOrder) {
  const std::vector<int32_t> expected{1, 2, 3, 5, 7};
  for (int32_t index = 0; index < 5; ++index) EXPECT_EQ(table_->IDAt(index), expected[index]);
  EXPECT_EQ(table_->IDAt(5), 0);
}

TEST_F(WalkOrders, FlushKeepsEveryOrderAndReopensTheSame) {
  const auto byID = Walk(OrderByID);
  table_->FlushToFile(false, false);
  // 9 was dropped: 7 stays at 6, the copy 8 stays at 7.
  EXPECT_EQ(Walk(OrderByID), byID);
  // Only 4 is listed: 9 was deleted before it was ever stored.
  EXPECT_EQ(Counted(table_->GetRemovedIDs(), table_->GetRemovedCount()), (std::vector<int32_t>{4}));
  table_.reset();
  table_ = OpenTable(PathOf("walk.bt"));
  EXPECT_EQ(Walk(OrderByID), byID);
  EXPECT_EQ(IDs(*table_, OrderByPosition), (std::vector<int32_t>{1, 5, 2, 7, 3}));
}

TEST_F(WalkOrders, ListIDsGrowsByTheGrowthRule) {
  TIntegerDynArray ids;
  EXPECT_EQ(table_->ListIDs(ids, OrderByID), 5);
  // The array may be longer than the result, so callers must go by the returned 5 and not by
  // size().
  EXPECT_EQ(ids.size(), 256u);
  EXPECT_EQ(table_->ListIDs(ids, OrderNthRecord), 0);
}

}  // namespace
}  // namespace apprepo::testing

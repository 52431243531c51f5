// A flush that drops a deleted pending entry tells the subclass that later positions moved. When
// the subclass refuses that move (it raises and changes nothing), the flush fails; its undo must
// not then move the positions back, or a record table's indexes would name the wrong records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bigtable/TableTestUtil.h"
#include "platform/Platform.h"

namespace apprepo::testing {
namespace {

class TRefusingMoves : public TBigTable {
 public:
  using TBigTable::TBigTable;
  ~TRefusingMoves() override { Close(); }
  // Its files are plain big table files.
  std::string ClassName() const override { return "TBigTable"; }
  std::vector<std::vector<int32_t>> maps;  // every map the table was told about

 protected:
  void OnPositionsMoved(const TIntegerDynArray& positionMap) override {
    maps.emplace_back(positionMap.begin(), positionMap.end());
    if (maps.size() == 1) throw EAssertionFailed("refused");
  }
};

class RefusedPositionMove : public TableTest {};

TEST_F(RefusedPositionMove, IsNotUndoneAndTheFlushCanBeRepeated) {
  auto table = TBigTable::Create<TRefusingMoves>(PathOf("t.bt"), 2u);
  table->AddData("a");
  table->AddData("b");
  table->AddData("c");
  ASSERT_TRUE(table->Delete(2));
  EXPECT_THROW(table->FlushToFile(false, false), EAssertionFailed);
  ASSERT_EQ(table->maps.size(), 1u);
  EXPECT_EQ(table->GetPendingCount(), 3);
  EXPECT_TRUE(table->IsDirty());

  table->FlushToFile(false, false);
  ASSERT_EQ(table->maps.size(), 2u);
  EXPECT_EQ(table->maps[1], (std::vector<int32_t>{0, -1, 1}));
  EXPECT_EQ(Read(*table, 3), "c");
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{1, 3}));
}

}  // namespace
}  // namespace apprepo::testing

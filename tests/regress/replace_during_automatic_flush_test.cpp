// A replacement whose new copy fills the pending data past the automatic-flush limit: the flush
// runs inside the add, before the replacement map knows the copy. The map must still reach the
// file, or the copy reopens as a record of its own beside the old data.
#include <gtest/gtest.h>

#include "bigtable/TableTestUtil.h"

namespace apprepo::testing {
namespace {

struct Seam : TBigTable {
  using TBigTable::SetThresholdsForTesting;
};

class ReplaceDuringAutomaticFlush : public TableTest {
 protected:
  void TearDown() override {
    Seam::SetThresholdsForTesting(0, 0);
    TableTest::TearDown();
  }
};

TEST_F(ReplaceDuringAutomaticFlush, ReplacementReachesTheFile) {
  const std::string path = PathOf("t.bt");
  {
    auto table = OpenTable(path);
    table->AddData("old");
    table->FlushToFile(false, false);
    Seam::SetThresholdsForTesting(0, 8);
    EXPECT_EQ(table->ReplaceData(1, "new record data"), 2);
    Seam::SetThresholdsForTesting(0, 0);
    EXPECT_TRUE(table->IsDirty());
    EXPECT_EQ(table->RecordCount(), 1);
  }
  auto reopened = OpenTable(path);
  EXPECT_EQ(reopened->RecordCount(), 1);
  EXPECT_EQ(IDs(*reopened, OrderByID), std::vector<int32_t>{1});
  EXPECT_EQ(Read(*reopened, 1), "new record data");
}

}  // namespace
}  // namespace apprepo::testing

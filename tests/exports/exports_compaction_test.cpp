// The file does not grow without end: a changing call compacts a register whose dead copies
// outweigh its live data, and the register reads as before.
#include <filesystem>

#include "apprepo/AppRepoTable.h"
#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

class CompactingCallTest : public RepositoryTest {};

TEST_F(CompactingCallTest, AChangeOnAWastefulRegisterLeavesItAtMostTwiceItsLiveDataAndTheFloor) {
  ASSERT_EQ(Install("updater", "1", "C:\\Updater"), 0);
  ASSERT_EQ(Install("other", "1", "C:\\Other", "Name=Other"), 0);
  {
    // An updater that registers itself at every start, written without a push each time.
    TAppRepoTable table(path_, kAppRepoTableName, 2);
    for (int n = 0; n < 4000; ++n) {
      ASSERT_TRUE(table.FindBy("PID", Variant("updater")));
      table.EditRecord();
      table.SetVer("1." + std::to_string(n));
      table.Post();
      table.Flush(false);
    }
  }
  const uintmax_t grown = std::filesystem::file_size(host_);
  const std::string listed = PIDList().text;
  ASSERT_GT(grown, 65536u);
  ASSERT_EQ(Install("updater", "2.0", "C:\\Updater"), 0);
  EXPECT_LT(std::filesystem::file_size(host_) * 20, grown);
  EXPECT_EQ(Query("updater").version, "2.0");
  EXPECT_EQ(Query("other").info.find("Name=Other") != std::string::npos, true);
  EXPECT_EQ(PIDList().text, listed);
  EXPECT_EQ(listed, "other;updater;");
}

}  // namespace
}  // namespace apprepo::exports_test

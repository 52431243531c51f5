// A file whose PID index held the right positions in the wrong order was used as it was: the
// binary search missed registered applications, a reading call answered "not registered" for
// them, and a changing call wrote its own change onto the damaged file (a second copy of an
// application it did not find). Only the order by value was wrong, which no check of the
// positions sees.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "apprepo/repo_test_util.h"
#include "bigtable/DecodedIndexCache.h"
#include "buffers/StoreException.h"
#include "schema/Variant.h"

namespace apprepo::testing {
namespace {

constexpr uint32_t kReadingMode = 0x40;
constexpr int kApps = 24;

std::string PidOf(int n) { return "app" + std::to_string(100 + n); }

class IndexOrder : public RepoTest {
 protected:
  // Registers kApps applications, then stores the PID index with its first and last entries
  // swapped, as a damaged or foreign file might hold it.
  void MakeMisorderedRegister() const {
    for (int n = 0; n < kApps; ++n) Install(PidOf(n), "1.0");
    {
      auto repo = OpenRepo();
      TTableFieldProperties* pid = repo->Table().Schema().FindField("PID");
      ASSERT_NE(pid, nullptr);
      ASSERT_EQ(pid->OrderedCount, kApps);
      std::swap(pid->OrderedIndex[0], pid->OrderedIndex[kApps - 1]);
      pid->SlotOfPosition.clear();
      // A change that keeps the value does not sort; the file is written as if the order held.
      ASSERT_TRUE(repo->FindBy("PID", Variant(PidOf(5))));
      repo->EditRecord();
      repo->SetVer("2.0");
      repo->Post();
      repo->Table().Schema().FindField("PID")->OrderChecked = true;
      repo->Flush(true);
    }
    // What this process believes of the file it wrote goes: another process reads the file.
    DropDecodedIndexes();
  }

  // What a reading call answers for pid: 1 found, 0 not registered, -1 the file refused.
  int Lookup(const std::string& pid) const {
    try {
      auto repo = OpenRepo(kReadingMode);
      if (!repo->Table().IsOpen()) return -1;
      return repo->FindBy("PID", Variant(pid)) && repo->GetPID() == pid ? 1 : 0;
    } catch (const EStoreException&) {
      return -1;
    }
  }
};

TEST_F(IndexOrder, AReadingCallRefusesRatherThanMissARegisteredApplication) {
  MakeMisorderedRegister();
  int refused = 0;
  for (int n = 0; n < kApps; ++n) {
    const int answer = Lookup(PidOf(n));
    EXPECT_NE(answer, 0) << PidOf(n) << " answered as not registered";
    refused += answer < 0 ? 1 : 0;
  }
  EXPECT_GT(refused, 0);
  EXPECT_EQ(Lookup("app999"), -1);
}

TEST_F(IndexOrder, AChangingCallLeavesTheFileAsItWas) {
  MakeMisorderedRegister();
  const std::vector<uint8_t> damaged = FileBytes();
  // A new application: the search that finds no copy of it refuses the file.
  EXPECT_THROW(Install("app999", "1.0"), EStoreException);
  EXPECT_EQ(FileBytes(), damaged);
  // A registered one the search does find: its flush refuses the index it would write again.
  {
    auto repo = OpenRepo();
    ASSERT_TRUE(repo->FindBy("PID", Variant(PidOf(kApps / 2))));
    repo->EditRecord();
    repo->SetVer("3.0");
    repo->Post();
    EXPECT_THROW(repo->Flush(true), EStoreException);
  }
  EXPECT_EQ(FileBytes(), damaged);
}

}  // namespace
}  // namespace apprepo::testing

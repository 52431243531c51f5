// Compaction: a file that replaced and removed copies have filled is written anew with its live
// records only, their IDs, values and order kept.
#include <filesystem>

#include "repo_test_util.h"

namespace apprepo::testing {
namespace {

class CompactionTest : public RepoTest {
 protected:
  // Every application as the list gives them, with its record ID and version.
  std::vector<std::string> Listing() const {
    std::vector<std::string> rows;
    auto repo = OpenRepo();
    for (repo->SelectAll(true); !repo->AtEnd(); repo->Next()) {
      rows.push_back(std::to_string(repo->CurrentID()) + " " + repo->GetPID() + " " + repo->GetVer() + " " +
                     repo->GetAppName() + " " + repo->GetExtValue("Channel"));
    }
    return rows;
  }

  // The pattern of an updater that registers itself at every start: the same PID again and again.
  void UpdateOften(const std::string& pid, int times) const {
    auto repo = OpenRepo();
    for (int n = 0; n < times; ++n) {
      ASSERT_TRUE(repo->FindBy("PID", Variant(pid)));
      repo->EditRecord();
      repo->SetVer("1." + std::to_string(n));
      repo->Post();
      repo->Flush(false);
    }
  }

  uint64_t FileSize() const { return std::filesystem::file_size(path_); }
};

TEST_F(CompactionTest, AWastefulFileIsWrittenAnewWithItsLiveRecordsAsTheyWere) {
  for (int i = 0; i < 20; ++i) Install("app" + std::to_string(i), "1", "Name " + std::to_string(i));
  {
    auto repo = OpenRepo();
    repo->AddExtField("Channel");
    ASSERT_TRUE(repo->FindBy("PID", Variant("app3")));
    repo->EditRecord();
    repo->SetExtValue("Channel", "beta");
    repo->Post();
    ASSERT_TRUE(repo->FindBy("PID", Variant("app5")));
    repo->DeleteRecord(repo->CurrentID());
    repo->Flush(true);
  }
  {
    auto repo = OpenRepo();
    EXPECT_FALSE(repo->Table().IsWasteful()) << "a few dead copies are no reason to rewrite";
  }
  UpdateOften("app7", 2500);
  const std::vector<std::string> before = Listing();
  const uint64_t wasteful = FileSize();
  {
    auto repo = OpenRepo();
    ASSERT_TRUE(repo->Table().IsWasteful());
    repo->Table().Compact();
    EXPECT_FALSE(repo->Table().IsWasteful());
  }
  EXPECT_LT(FileSize() * 20, wasteful);
  EXPECT_EQ(Listing(), before);
  // The register goes on as before: new IDs above every old one.
  const int32_t id = Install("new", "1");
  EXPECT_GT(id, 20);
  EXPECT_EQ(Listing().front().substr(Listing().front().find(' ') + 1, 3), "new");
}

TEST_F(CompactionTest, AFileWithFewDeadCopiesOrLittleWasteIsLeftAlone) {
  Install("only", "1");
  UpdateOften("only", 100);  // 100 dead copies of a few bytes: far below the floor
  auto repo = OpenRepo();
  EXPECT_FALSE(repo->Table().IsWasteful());
}

}  // namespace
}  // namespace apprepo::testing

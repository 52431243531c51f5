// A field defined on a register without records reaches the file only with a flush that has a
// record to write. The process kept the decoded schema with that field for its next opening,
// whose first install then wrote the field: a second process would not have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apprepo/repo_test_util.h"
#include "bigtable/DecodedIndexCache.h"
#include "schema/Variant.h"

namespace apprepo::testing {
namespace {

class FieldDefinedOnAnEmptyRegister : public RepoTest {
 protected:
  // Two applications installed, both removed, the file rewritten, then a new field defined;
  // the next install. fresh: every opening reads the file, as separate processes would.
  std::vector<std::string> FieldsAfterTheNextInstall(bool fresh) {
    const auto step = [&] {
      if (fresh) DropDecodedIndexes();
    };
    step();
    Install("A", "1.0");
    step();
    Install("B", "1.0");
    for (const char* pid : {"A", "B"}) {
      step();
      auto repo = OpenRepo();
      EXPECT_TRUE(repo->FindBy("PID", Variant(std::string(pid))));
      repo->DeleteRecord(repo->CurrentID());
      repo->Flush(true);
    }
    step();
    OpenRepo()->Table().Compact();
    const std::vector<uint8_t> before = FileBytes();
    step();
    {
      auto repo = OpenRepo();
      EXPECT_TRUE(repo->AddExtField("Color"));
      repo->Flush(true);
    }
    EXPECT_EQ(FileBytes(), before) << "a field on an empty register is written only with a record";
    step();
    Install("C", "1.0");
    DropDecodedIndexes();
    return FieldNames(*OpenRepo());
  }
};

TEST_F(FieldDefinedOnAnEmptyRegister, OneProcessWritesWhatTwoWould) {
  const std::vector<std::string> separate = FieldsAfterTheNextInstall(true);
  std::filesystem::remove(path_);
  DropDecodedIndexes();
  EXPECT_EQ(FieldsAfterTheNextInstall(false), separate);
}

}  // namespace
}  // namespace apprepo::testing

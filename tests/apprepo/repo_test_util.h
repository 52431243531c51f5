// Scratch repository files for the cursor and application table tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apprepo/AppRepoTable.h"
#include "bigtable/BigTableRecord.h"
#include "bigtable/TableFile.h"
#include "support/FailingFileOps.h"

namespace apprepo::testing {

// A folder of its own for every test; removed afterwards.
class RepoTest : public ::testing::Test {
 protected:
  // Names the folder after the suite, the test and the low 24 bits of the fixture's address, which
  // keeps tests running at once apart. What an earlier run left under the same name is cleared
  // before the folder is made.
  void SetUp() override {
    const char* root = std::getenv("APPREPO_TEST_TMP");
    const std::filesystem::path base = root != nullptr && *root != 0
                                           ? std::filesystem::path(root)
                                           : std::filesystem::temp_directory_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("apprepo-") + info->test_suite_name() + "-" + info->name();
    // Names of parameterized tests contain slashes, which would otherwise turn into nested
    // folders.
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    folder_ = base / (name + "-" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "AppRepo.info").string();
  }
  void TearDown() override {
    // The hook outlives the fixture, so a test that stopped early would pass its failures on to
    // the next one.
    SetFailingFileOps(nullptr);
    std::error_code ignored;
    // The overload with an error code keeps a file that cannot be removed from throwing out of the
    // teardown.
    std::filesystem::remove_all(folder_, ignored);
  }

  std::unique_ptr<TAppRepoTable> OpenRepo(uint32_t mode = 2) const {
    return std::make_unique<TAppRepoTable>(path_, kAppRepoTableName, mode);
  }

  // Registers an application as InstallAppToRepo does: PID, Ver, AppPath and AppName.
  int32_t Install(const std::string& pid, const std::string& ver, const std::string& name = "") const {
    auto repo = OpenRepo();
    repo->NewRecord();
    repo->SetPID(pid);
    repo->SetVer(ver);
    repo->SetAppPath("C:\\Apps\\" + pid);
    repo->SetAppName(name);
    repo->Post();
    repo->Flush(true);
    // The record was the last one added, so the highest ID is its own. The cursor cannot be asked,
    // as its CurrentID stays 0 after a new record is posted.
    return repo->Table().GetLastID();
  }

  std::vector<uint8_t> FileBytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Names come in schema order, so a test can compare the whole list.
  static std::vector<std::string> FieldNames(const TBigTableQuery& query) {
    std::vector<std::string> names;
    const TTableSchema& schema = query.Table().Schema();
    for (int32_t i = 0; i < schema.FieldCount(); ++i) names.push_back(schema.FieldByIndex(i)->Name);
    return names;
  }

  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace apprepo::testing

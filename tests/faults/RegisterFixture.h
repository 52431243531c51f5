// A register of the test's own (see exports/exports_fixture.h), the gate on a clock that does not
// sleep, and the register's files saved and put back whole, so that every crash point starts from
// the same bytes.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "exports/RepositoryCall.h"
#include "exports/exports_fixture.h"

namespace apprepo::faulttest {

// The files of the register's folder (the table, its journal, a rewrite's leftover), by name.
using FolderFiles = std::map<std::string, std::string>;

class RegisterTest : public exports_test::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    ClearFolder();
  }
  void TearDown() override {
    ClearFolder();
    RepositoryTest::TearDown();
  }

  std::filesystem::path HostFolder() const { return std::filesystem::path(HostPath(folder_)); }

  // Removes every file of the register's folder.
  void ClearFolder() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(HostFolder(), ignored)) {
      if (entry.is_regular_file(ignored)) std::filesystem::remove(entry.path(), ignored);
    }
  }
  FolderFiles SaveFolder() const;
  void RestoreFolder(const FolderFiles& files) const;

  exports_test::CountingClock clock_;
  ScopedExportGateClock gateClock_{clock_};
};

}  // namespace apprepo::faulttest

// What the command line says when the library refused the register's folder.
#include <gtest/gtest.h>

#include <string>

#include "CliText.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"
#include "support/WindowsFaultModel.h"

namespace apprepo::cli {
namespace {

#ifdef _WIN32
TEST(RegisterDiagnosisTest, ARefusedFolderIsNamedWithItsReason) {
  if (!faults::Available()) GTEST_SKIP() << "no fault seam in this build";
  const std::string path = GetRepositoryPath();
  const std::string folder = path.substr(0, path.rfind('\\'));
  ASSERT_TRUE(CreateFolders(folder));
  if (CheckFolderForWriting(path).refusal != FolderRefusal::None) GTEST_SKIP() << "the register's folder is refused";
  struct Case {
    bool junction;
    const char* reason;
  };
  for (const Case& c : {Case{false, "owned by neither the Administrators nor SYSTEM"},
                        Case{true, "is a junction, link or mount point"}}) {
    SCOPED_TRACE(c.reason);
    testing::WindowsFaultModel::Settings settings;
    (c.junction ? settings.reparsePointFolder : settings.foreignOwnedFolder) = folder;
    testing::WindowsFaultModel model(settings);
    const std::string problem = RegisterProblem();
    EXPECT_NE(problem.find("\"" + AnsiToUtf8(folder) + "\""), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
}
#endif

}  // namespace
}  // namespace apprepo::cli

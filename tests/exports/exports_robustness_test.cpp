// What the exported functions do with null pointers and with a repository they cannot use: no
// crash, no exception across the boundary, and never a success for a change that was not made.
#include <array>
#include <filesystem>

#include "bigtable/BigTableRecord.h"
#include "schema/TableSchema.h"
#include "exports/RepositoryCall.h"
#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

// On a clock that only counts: a call on a repository it cannot use answers at once, since no
// holder letting go would change the answer.
class RobustnessTest : public RepositoryTest {
 protected:
  CountingClock clock_;
  ScopedExportGateClock gateClock_{clock_};
};

// Every export called once with plain arguments; answers the ten result codes in ordinal order.
std::array<int32_t, 10> CallEveryExport() {
  OutBuffer a, b, c;
  int32_t count = 0;
  const WString pid = W("ed"), name = W("Color"), value = W("red"), info = W("Name=Editor");
  const WCHAR* infoPointer = info.c_str();
  return {
      DeleteAppRepoExt(pid.c_str(), name.c_str()),
      GetAppRepoExtCount(pid.c_str(), &count),
      GetAppRepoExtA(pid.c_str(), 0, a.Address(), b.Address()),
      GetAppRepoExt(pid.c_str(), name.c_str(), a.Address()),
      SetAppRepoExt(pid.c_str(), name.c_str(), value.c_str()),
      GetAppRepoPIDList(a.Address()),
      QueryAppRepo(pid.c_str(), a.Address(), b.Address(), c.Address()),
      DeleteAppRepo(pid.c_str()),
      UpdateAppRepo(pid.c_str(), value.c_str(), value.c_str()),
      InstallAppToRepo(pid.c_str(), value.c_str(), value.c_str(), &infoPointer),
  };
}

constexpr std::array<int32_t, 10> kAllNotAccessible = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

TEST_F(RobustnessTest, NullPointersAreEmptyTextsAndUnwrittenOutputs) {
  const WString ed = W("ed");
  // Null inputs: the empty version and path, and no info string at all.
  ASSERT_EQ(InstallAppToRepo(ed.c_str(), nullptr, nullptr, nullptr), 0);
  const WCHAR* nullInfo = nullptr;
  ASSERT_EQ(InstallAppToRepo(ed.c_str(), nullptr, nullptr, &nullInfo), 0);
  EXPECT_EQ(PIDList().text, "ed;");
  EXPECT_EQ(UpdateAppRepo(ed.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(SetAppRepoExt(ed.c_str(), nullptr, nullptr), 0);  // the field "ext_"
  // A null PID is the empty PID, which no application has and no change takes.
  EXPECT_EQ(InstallAppToRepo(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(UpdateAppRepo(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(QueryAppRepo(nullptr, nullptr, nullptr, nullptr), 1);

  // Null output addresses, and variables that point nowhere, are not written.
  WCHAR* nowhere = nullptr;
  EXPECT_EQ(QueryAppRepo(ed.c_str(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(QueryAppRepo(ed.c_str(), &nowhere, &nowhere, &nowhere), 0);
  EXPECT_EQ(GetAppRepoPIDList(nullptr), 0);
  EXPECT_EQ(GetAppRepoPIDList(&nowhere), 0);
  EXPECT_EQ(GetAppRepoExt(ed.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(GetAppRepoExt(ed.c_str(), nullptr, &nowhere), 0);
  EXPECT_EQ(GetAppRepoExtA(ed.c_str(), 0, nullptr, &nowhere), 0);
  EXPECT_EQ(GetAppRepoExtCount(ed.c_str(), nullptr), 0);
  EXPECT_EQ(nowhere, nullptr);

  // One output may be null while the others are written.
  OutBuffer path;
  EXPECT_EQ(QueryAppRepo(ed.c_str(), nullptr, path.Address(), nullptr), 0);
  EXPECT_EQ(path.Text(), "");
  EXPECT_TRUE(path.VariableKept());

  EXPECT_EQ(DeleteAppRepoExt(ed.c_str(), nullptr), 0);
  EXPECT_EQ(DeleteAppRepo(ed.c_str()), 0);
  EXPECT_EQ(PIDList().text, "");
}

// A repository file that is not a valid repository: every call answers -1 and leaves it as it was.
TEST_F(RobustnessTest, InvalidRepositoryFileAnswersMinusOneAtOnceAndStaysUnchanged) {
  // A plain big table (another class's magic): the 18 bytes of an empty one.
  const std::string otherClass("\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x12\x00\x00\x00\x06\x00\xAB\xAB", 18);
  // The record table's magic behind an index length that reaches outside the file.
  const std::string outside = std::string(24, 'x') + std::string("\xFF\xFF\x00\x00\x01\x00\xA5\xA5", 8);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", std::string(100, 'x')},
      {"other class", otherClass},
      {"index outside the file", outside},
  };
  for (const Case& c : cases) {
    WriteFileBytes(c.bytes);
    EXPECT_EQ(CallEveryExport(), kAllNotAccessible) << c.what;
    EXPECT_EQ(clock_.waits, 0) << c.what << ": waited on a file that is no repository";
    EXPECT_EQ(FileBytes(), c.bytes) << c.what;
  }
}

TEST_F(RobustnessTest, DamagedIndexAnswersMinusOneAtOnceAndStaysUnchanged) {
  ASSERT_EQ(Install("ed", "1", "p", "Name=Editor"), 0);
  std::string bytes = FileBytes();
  ASSERT_GT(bytes.size(), 16u);
  // Overwrite the whole index between the records and the trailer, which stays valid.
  const auto* trailer = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - 8);
  const size_t indexLength = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | size_t{trailer[3]} << 24;
  ASSERT_LE(indexLength, bytes.size());
  for (size_t at = bytes.size() - indexLength; at < bytes.size() - 8; ++at) bytes[at] = '\x7F';
  WriteFileBytes(bytes);
  EXPECT_EQ(CallEveryExport(), kAllNotAccessible);
  EXPECT_EQ(clock_.waits, 0) << "waited on a damaged repository";
  EXPECT_EQ(FileBytes(), bytes);
}

TEST_F(RobustnessTest, MissingFoldersAnswerMinusOneAtOnceAndCreateNothing) {
  std::filesystem::remove_all(std::filesystem::path(HostPath(folder_)));
  EXPECT_EQ(CallEveryExport(), kAllNotAccessible);
  EXPECT_EQ(clock_.waits, 0) << "waited on a missing folder";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(HostPath(folder_))));
}

TEST_F(RobustnessTest, FolderInPlaceOfTheFileAnswersMinusOneAtOnce) {
  ASSERT_TRUE(CreateFolders(path_));
  EXPECT_EQ(CallEveryExport(), kAllNotAccessible);
  EXPECT_EQ(clock_.waits, 0) << "waited on a folder in place of the file";
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(host_)));
  std::filesystem::remove(std::filesystem::path(host_));
}

// A repository made by another program may carry rules of its own; a change the table refuses is
// no success.
TEST_F(RobustnessTest, ChangeTheTableRefusesAnswersMinusOne) {
  {
    auto table = TBigTable::Create<TBigTableRecord>(path_, "AppRepoTable", 2);
    ASSERT_TRUE(table->DefineField("PID", fkUTF8Text, FieldIndexed));
    ASSERT_TRUE(table->DefineField("AppPath", fkUTF8Text, FieldUnique));
    table->ApplyFieldChanges();
    // The schema reaches the file with the first record.
    TTableData record;
    record.InitRecord(&table->Schema(), 0);
    record.SetFieldValue(table->Schema().FindField("PID"), Variant("Z"));
    record.SetFieldValue(table->Schema().FindField("AppPath"), Variant("z"));
    ASSERT_GT(table->AddRecord(record), 0);
    table->FlushToFile(false, false);
  }
  ASSERT_EQ(Install("A", "1", "same"), 0);
  EXPECT_EQ(Install("B", "1", "same"), -1);
  EXPECT_EQ(Query("B").result, 1);
  ASSERT_EQ(Install("B", "1", "other"), 0);
  EXPECT_EQ(Update("B", "2", "same"), -1);
  const QueryAnswer b = Query("B");
  EXPECT_EQ(b.version, "1");
  EXPECT_EQ(b.path, "other");
  EXPECT_EQ(PIDList().text, "B;A;Z;");
}

// A schema made elsewhere that is full without "EventPlan" cannot keep an application: no call may
// answer 0 for a value it dropped.
TEST_F(RobustnessTest, FullSchemaWithoutARepositoryFieldAnswersMinusOne) {
  {
    auto table = TBigTable::Create<TBigTableRecord>(path_, "AppRepoTable", 2);
    for (const char* name : {"PID", "Ver", "AppName", "AppPath", "Main", "Exccmd", "SvcID", "SvcBin"}) {
      ASSERT_TRUE(table->DefineField(name, fkUTF8Text, 0));
    }
    for (int i = 0; table->Schema().FieldCount() < kMaxFieldCount; ++i) {
      ASSERT_TRUE(table->DefineField("Other" + std::to_string(i), fkUTF8Text, 0));
    }
    table->ApplyFieldChanges();
    TTableData record;
    record.InitRecord(&table->Schema(), 0);
    record.SetFieldValue(table->Schema().FindField("PID"), Variant("ed"));
    ASSERT_GT(table->AddRecord(record), 0);
    table->FlushToFile(false, false);
  }
  const std::string before = FileBytes();
  EXPECT_EQ(CallEveryExport(), kAllNotAccessible);
  EXPECT_EQ(FileBytes(), before);
}

TEST_F(RobustnessTest, CountIsZeroWhenTheRepositoryCannotBeUsed) {
  WriteFileBytes(std::string(100, 'x'));
  int32_t count = 5;
  EXPECT_EQ(GetAppRepoExtCount(W("ed").c_str(), &count), -1);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace apprepo::exports_test

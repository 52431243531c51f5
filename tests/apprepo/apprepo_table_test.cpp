// The application repository table: its nine fields on new and old files, typed text access, and
// extension fields.
#include <algorithm>

#include "repo_test_util.h"

namespace apprepo::testing {
namespace {

// The order counts, since tests compare it with the schema's field order. EventPlan must stay
// last: the tests on older files take the first eight names or drop the final one.
const std::vector<std::string> kNineFields = {"PID",  "Ver",   "AppName", "AppPath", "Main",
                                              "Exccmd", "SvcID", "SvcBin", "EventPlan"};

using AppRepoTableTest = RepoTest;

// Turns pairs of hex digits into bytes and skips blanks between them: "03 61" gives 0x03 and 0x61.
// A single character left at the end is ignored.
std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

TEST_F(AppRepoTableTest, NewFileGetsTheNineFieldsAndStaysEmptyUntilTheFirstRecord) {
  {
    auto repo = OpenRepo();
    EXPECT_EQ(FieldNames(*repo), kNineFields);
    EXPECT_EQ(repo->ExtFieldCount(), 0);
    EXPECT_EQ(repo->GetPID(), "");  // no record loaded
  }
  // The repo has been closed by the end of its scope, so this sees what opening alone leaves
  // behind: a file of zero length, although the nine fields were already visible in memory.
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(FileBytes().size(), 0u);

  {
    auto repo = OpenRepo();
    repo->NewRecord();
    repo->SetPID("abc");
    repo->Post();
    repo->Flush(true);
  }
  const std::vector<uint8_t> expected = Hex(
      "03 61 62 63 00 00 00 00 00 00 00 00 01 00 00 "
      "0C 41 70 70 52 65 70 6F 54 61 62 6C 65 09 "
      "03 50 49 44 0D 01 01 01 01 00 00 00 00 "
      "03 56 65 72 0D 00 00 "
      "07 41 70 70 4E 61 6D 65 0D 00 00 "
      "07 41 70 70 50 61 74 68 0D 00 00 "
      "04 4D 61 69 6E 0D 00 00 "
      "06 45 78 63 63 6D 64 0D 00 00 "
      "05 53 76 63 49 44 0D 00 00 "
      "06 53 76 63 42 69 6E 0D 00 00 "
      "09 45 76 65 6E 74 50 6C 61 6E 0D 00 00 "
      "01 01 03 04 00 00 00 01 00 00 00 00 00 00 00 01 04 0C "
      "87 00 00 00 01 00 A5 A5");
  // Compares the whole file, so a change of the stored layout fails here even when the new code
  // could read its own output back.
  EXPECT_EQ(FileBytes(), expected);
}

TEST_F(AppRepoTableTest, EveryFieldRoundTripsItsBytes) {
  const std::string pid = "\xE9t\xE9-1";  // 8-bit text, not UTF-8: stored as it is
  {
    auto repo = OpenRepo();
    repo->NewRecord();
    repo->SetPID(pid);
    repo->SetVer("1.2");
    repo->SetAppPath("%WinDrive%\\App");
    repo->SetAppName("Name");
    repo->SetMain("main.exe");
    repo->SetExccmd("run;now");
    repo->SetSvcID("svc");
    repo->SetSvcBin("svc.exe");
    // The explicit length keeps the zero byte and the "b" after it; a plain literal would end at
    // the zero.
    repo->SetEventPlan(std::string("a\0b", 3));
    repo->Post();
    repo->Flush(false);
  }
  // A new object reads the values back, so they must have come through the file and not from the
  // first repo's memory.
  auto repo = OpenRepo(64);
  ASSERT_TRUE(repo->FindBy("PID", Variant(pid)));
  EXPECT_EQ(repo->GetPID(), pid);
  EXPECT_EQ(repo->GetVer(), "1.2");
  EXPECT_EQ(repo->GetAppPath(), "%WinDrive%\\App");
  EXPECT_EQ(repo->GetAppName(), "Name");
  EXPECT_EQ(repo->GetMain(), "main.exe");
  EXPECT_EQ(repo->GetExccmd(), "run;now");
  EXPECT_EQ(repo->GetSvcID(), "svc");
  EXPECT_EQ(repo->GetSvcBin(), "svc.exe");
  EXPECT_EQ(repo->GetEventPlan(), std::string("a\0b", 3));
  EXPECT_FALSE(repo->FindBy("PID", Variant("\xC9T\xC9-1")));  // exact bytes, case included
}

// A file written before EventPlan existed: eight fields and records.
void WriteEightFieldFile(const std::string& path) {
  // Goes through TBigTable directly because a changing open of the repository would add EventPlan.
  auto table = TBigTable::Create<TBigTableRecord>(path, "AppRepoTable", 2);
  for (size_t i = 0; i < 8; ++i) {
    table->DefineField(kNineFields[i], fkUTF8Text, i == 0 ? FieldIndexed : 0);
  }
  table->ApplyFieldChanges();
  const TTableSchema& schema = table->Schema();
  for (const char* pid : {"p1", "p2", "p3"}) {
    TTableData record;
    record.InitRecord(&schema, 0);
    record.SetFieldRaw(schema.FindField("PID"), schema.FindField("PID")->EncodeText(pid));
    record.SetFieldRaw(schema.FindField("SvcBin"), schema.FindField("SvcBin")->EncodeText(std::string(pid) + ".exe"));
    table->AddRecord(record);
  }
  table->FlushToFile(false, false);
  // Leaves a gap in the record IDs, so the tests can tell whether a rewrite keeps IDs 1 and 3 or
  // renumbers them.
  table->Delete(2);
}

// A reading open shares the file with writers, so it must not rewrite it: the missing field reads
// as empty and the file stays byte for byte; the next changing open adds the field.
TEST_F(AppRepoTableTest, FileWithoutEventPlanIsReadAsItIsAndRewrittenByAChangingOpen) {
  WriteEightFieldFile(path_);
  const std::vector<uint8_t> before = FileBytes();
  // Runs against both the old and the extended file, which must give the same records and an empty
  // EventPlan.
  const auto readAll = [](TAppRepoTable& repo) {
    EXPECT_TRUE(repo.HasRepositoryFields());
    EXPECT_TRUE(repo.SelectAll(false));
    std::vector<int32_t> ids;
    for (; !repo.AtEnd(); repo.Next()) {
      ids.push_back(repo.CurrentID());
      EXPECT_EQ(repo.GetSvcBin(), repo.GetPID() + ".exe");
      EXPECT_EQ(repo.GetEventPlan(), "");
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3}));
  };
  {
    auto repo = OpenRepo(64);
    // Dropping the last expected name leaves the list without EventPlan: the reading open must not
    // add the field even in memory.
    EXPECT_EQ(FieldNames(*repo), std::vector<std::string>(kNineFields.begin(), kNineFields.end() - 1));
    readAll(*repo);
    ASSERT_TRUE(repo->FindBy("PID", Variant("p3")));
    EXPECT_EQ(repo->CurrentID(), 3);
  }
  // Checked after the scope has closed the repo, so a write made on closing would show up as well.
  EXPECT_EQ(FileBytes(), before);
  {
    auto repo = OpenRepo();
    EXPECT_EQ(FieldNames(*repo), kNineFields);
    readAll(*repo);
  }
  const std::vector<uint8_t> after = FileBytes();
  EXPECT_NE(after, before);
  // The rewrite works through a file with this suffix, which must be gone once it has finished.
  EXPECT_FALSE(std::filesystem::exists(path_ + ".~new"));
  OpenRepo(64).reset();
  EXPECT_EQ(FileBytes(), after);  // the schema is complete now: nothing more to do
  auto repo = OpenRepo();
  // The lookup by PID must still lead to ID 3 after the rewrite, across the gap left by the
  // deleted record.
  ASSERT_TRUE(repo->FindBy("PID", Variant("p3")));
  EXPECT_EQ(repo->CurrentID(), 3);
  EXPECT_EQ(repo->GetSvcBin(), "p3.exe");
}

// A reading open rebuilds the index in memory only; the next changing open stores it.
TEST_F(AppRepoTableTest, StoredPidIndexWithFewerPositionsIsRebuiltOnOpenAndStoredByAChangingOpen) {
  // The PIDs are installed out of alphabetical order, so record order and index order differ and a
  // lookup cannot succeed merely because the two agree.
  Install("c", "1");
  Install("a", "2");
  Install("b", "3");
  {
    auto table = TBigTable::Create<TBigTableRecord>(path_, "AppRepoTable", 2);
    // Makes the stored index claim two ordered positions although the table has three records.
    table->Schema().FindField("PID")->OrderedCount = 2;
    table->Delete(table->AddData(table->Schema().DefaultRecord));  // anything that writes the index
  }
  const std::vector<uint8_t> before = FileBytes();
  const auto findAll = [](TAppRepoTable& repo) {
    for (const auto& [pid, ver] : std::vector<std::pair<std::string, std::string>>{{"a", "2"}, {"b", "3"}, {"c", "1"}}) {
      // A failed ASSERT inside a lambda leaves only the lambda, so the checks after the call still
      // run.
      ASSERT_TRUE(repo.FindBy("PID", Variant(pid))) << pid;
      EXPECT_EQ(repo.GetVer(), ver);
    }
  };
  {
    auto repo = OpenRepo(64);
    // The lookups below need the rebuilt index, yet the table must not count as changed, or
    // closing it could write to the file.
    EXPECT_FALSE(repo->Table().IsDirty());
    findAll(*repo);
  }
  EXPECT_EQ(FileBytes(), before);
  {
    auto repo = OpenRepo();
    // Here the rebuilt index is a pending change, which is stored when the scope closes the repo.
    EXPECT_TRUE(repo->Table().IsDirty());
    findAll(*repo);
  }
  EXPECT_NE(FileBytes(), before);
  // Opens the file as a plain table to look at the stored result: nothing is pending and all three
  // records count as ordered.
  auto table = TBigTable::Create<TBigTableRecord>(path_, "AppRepoTable", 64);
  EXPECT_FALSE(table->IsDirty());
  EXPECT_EQ(table->Schema().FindField("PID")->OrderedCount, 3);
}

TEST_F(AppRepoTableTest, ExtensionNamesIgnoreLetterCase) {
  auto repo = OpenRepo();
  EXPECT_TRUE(repo->AddExtField("Color"));
  EXPECT_TRUE(repo->ExtFieldExists("color"));
  // Asking again in another letter case succeeds without adding a field, and the first spelling
  // stays the stored name.
  EXPECT_TRUE(repo->AddExtField("COLOR"));
  EXPECT_EQ(repo->ExtFieldCount(), 1);
  EXPECT_EQ(repo->ExtNameAt(0), "ext_Color");
}

TEST_F(AppRepoTableTest, ExtensionsAreNumberedInSchemaOrder) {
  auto repo = OpenRepo();
  repo->AddExtField("A");
  repo->AddExtField("B");
  EXPECT_EQ(repo->ExtFieldCount(), 2);
  struct Case {
    int32_t index;
    const char* name;
  };
  // Covers both valid positions and the first invalid one on either side; out of range gives an
  // empty name, not an error. The values are empty even for valid positions because no record is
  // loaded.
  for (const Case& c : {Case{0, "ext_A"}, Case{1, "ext_B"}, Case{2, ""}, Case{-1, ""}}) {
    EXPECT_EQ(repo->ExtNameAt(c.index), c.name) << c.index;
    EXPECT_EQ(repo->ExtValueAt(c.index), "") << c.index;
  }
  EXPECT_FALSE(repo->ExtFieldExists(repo->ExtNameAt(1)));  // looks for ext_ext_B
}

TEST_F(AppRepoTableTest, ExtensionNamesThatAreNoIdentifierDefineNothing) {
  auto repo = OpenRepo();
  repo->NewRecord();
  // True does not mean that the field exists: the name is passed over quietly, so callers who need
  // to know must ask ExtFieldExists.
  EXPECT_TRUE(repo->AddExtField("a-b"));
  EXPECT_FALSE(repo->ExtFieldExists("a-b"));
  // Setting a field that does not exist has no effect and raises nothing.
  repo->SetExtValue("a-b", "x");
  EXPECT_EQ(repo->GetExtValue("a-b"), "");
  EXPECT_EQ(repo->ExtFieldCount(), 0);
  EXPECT_TRUE(repo->AddExtField(""));  // the prefix alone is a name
  EXPECT_TRUE(repo->ExtFieldExists(""));
  EXPECT_EQ(repo->ExtFieldCount(), 1);
  EXPECT_EQ(repo->ExtNameAt(0), "ext_");
}

TEST_F(AppRepoTableTest, ExtensionValuesOnATableWithRecords) {
  Install("p1", "1");
  Install("p2", "2");
  { EXPECT_TRUE(OpenRepo()->AddExtField("Color")); }
  {
    auto repo = OpenRepo();
    ASSERT_TRUE(repo->FindBy("PID", Variant("p2")));
    // Records written before the field was added read it as empty.
    EXPECT_EQ(repo->GetExtValue("Color"), "");
    repo->EditRecord();
    // Set under "color" and read back under "Color": values are found without regard to letter
    // case, just like names.
    repo->SetExtValue("color", "red");
    repo->Post();
    repo->Flush(false);
  }
  auto repo = OpenRepo(64);
  ASSERT_TRUE(repo->FindBy("PID", Variant("p2")));
  EXPECT_EQ(repo->GetExtValue("Color"), "red");
  EXPECT_EQ(repo->ExtValueAt(0), "red");
  EXPECT_EQ(repo->GetVer(), "2");
  // The other record must not have picked up the value.
  ASSERT_TRUE(repo->FindBy("PID", Variant("p1")));
  EXPECT_EQ(repo->GetExtValue("Color"), "");
  EXPECT_EQ(repo->ExtFieldCount(), 1);
}

TEST_F(AppRepoTableTest, AddingAnExtensionKeepsTheLoadedRecordAndTheFieldHandles) {
  Install("p1", "1", "One");
  Install("p2", "2", "Two");
  {
    // Everything up to the flush runs on one open object, so the getters and setters must keep
    // working across the rewrite that AddExtField causes, without the help of a fresh open.
    auto repo = OpenRepo();
    ASSERT_TRUE(repo->FindBy("PID", Variant("p1")));
    repo->EditRecord();
    repo->SetVer("1.1");  // changed before the rewrite, posted after it
    EXPECT_TRUE(repo->AddExtField("Color"));
    EXPECT_EQ(repo->GetPID(), "p1");
    EXPECT_EQ(repo->GetVer(), "1.1");
    EXPECT_EQ(repo->GetExtValue("Color"), "");
    repo->SetExtValue("Color", "blue");
    repo->Post();
    repo->Flush(false);
    // Loading another record shows that the rewritten table can still be searched and that its
    // fields still match their data.
    ASSERT_TRUE(repo->FindBy("PID", Variant("p2")));
    EXPECT_EQ(repo->GetAppName(), "Two");
  }
  auto repo = OpenRepo(64);
  ASSERT_TRUE(repo->FindBy("PID", Variant("p1")));
  // The edited record was posted to its old place and not added as a new one.
  EXPECT_EQ(repo->CurrentID(), 1);
  EXPECT_EQ(repo->GetVer(), "1.1");
  EXPECT_EQ(repo->GetAppName(), "One");
  EXPECT_EQ(repo->GetExtValue("Color"), "blue");
}

TEST_F(AppRepoTableTest, ExtensionCountNamesAndValuesFollowTheSchemasFieldOrder) {
  {
    auto repo = OpenRepo();
    repo->AddExtField("B");
    // Another program's indexed extension: placed right behind PID, before ext_B.
    repo->Table().DefineField("EXT_A", fkUTF8Text, FieldIndexed);
    repo->Table().ApplyFieldChanges();
    repo->NewRecord();
    repo->SetPID("p");
    // "a" must find EXT_A: the prefix is matched without regard to letter case too.
    repo->SetExtValue("a", "va");
    repo->SetExtValue("b", "vb");
    // There is no Flush, so the record must reach the file when the scope closes the repo.
    repo->Post();
  }
  auto repo = OpenRepo();
  ASSERT_TRUE(repo->FindBy("PID", Variant("p")));
  EXPECT_EQ(repo->Table().Schema().FieldByIndex(1)->Name, "EXT_A");
  // Extensions are counted by their place in the schema and not by when they were added, so EXT_A
  // comes before the older ext_B.
  EXPECT_EQ(repo->ExtFieldCount(), 2);
  EXPECT_EQ(repo->ExtNameAt(0), "EXT_A");
  EXPECT_EQ(repo->ExtValueAt(0), "va");
  EXPECT_EQ(repo->ExtNameAt(1), "ext_B");
  EXPECT_EQ(repo->ExtValueAt(1), "vb");
}

TEST_F(AppRepoTableTest, SeveralExtensionFieldsAreDefinedInOneRewrite) {
  Install("p1", "1");
  auto repo = OpenRepo();
  ASSERT_TRUE(repo->AddExtField("A"));
  int rewrites = 0;
  // The hook only counts: returning false lets the file operation go ahead. A rewrite ends by
  // renaming its new file into place, so one rename means one rewrite.
  SetFailingFileOps([&](faults::FileOp op, const std::string& file) {
    if (op == faults::FileOp::Rename && file.find(".~new") != std::string::npos) ++rewrites;
    return false;
  });
  // "a" is already there as A and adds nothing, so the fields come to the nine plus A, B and C.
  EXPECT_TRUE(repo->AddExtFields({"B", "a", "C"}));
  // Removed as soon as the count is taken, because the hook holds a reference to a local variable.
  SetFailingFileOps(nullptr);
  EXPECT_EQ(rewrites, 1);
  EXPECT_EQ(FieldNames(*repo).size(), kNineFields.size() + 3);
  EXPECT_EQ(repo->ExtNameAt(1), "ext_B");
  EXPECT_EQ(repo->ExtNameAt(2), "ext_C");
  ASSERT_TRUE(repo->FindBy("PID", Variant("p1")));
  EXPECT_EQ(repo->GetVer(), "1");
  // A name that cannot be a field: the others are defined all the same.
  EXPECT_FALSE(repo->AddExtFields({"D", "no-name"}));
  EXPECT_TRUE(repo->ExtFieldExists("D"));
  EXPECT_EQ(repo->ExtFieldCount(), 4);
}

TEST_F(AppRepoTableTest, FailedExtensionRewriteLeavesAUsableTable) {
  Install("p1", "1");
  auto repo = OpenRepo();
  // Returning true makes the operation fail. The rewrite is stopped while creating its new file,
  // before anything could replace the existing one.
  SetFailingFileOps([](faults::FileOp op, const std::string& file) {
    return op == faults::FileOp::Create && file.find(".~new") != std::string::npos;
  });
  EXPECT_THROW(repo->AddExtField("Color"), EOSError);
  // Cleared before going on, so that later writes are not made to fail as well.
  SetFailingFileOps(nullptr);
  EXPECT_FALSE(repo->ExtFieldExists("Color"));
  EXPECT_EQ(repo->ExtFieldCount(), 0);
  // The same object is used on purpose: after the exception it must still accept, store and find
  // records without being reopened.
  repo->NewRecord();
  repo->SetPID("p2");
  repo->SetVer("2");
  repo->Post();
  repo->Flush(false);
  ASSERT_TRUE(repo->FindBy("PID", Variant("p1")));
  EXPECT_EQ(repo->GetVer(), "1");
  // Closes the repo before the file is opened again, so the second object sees the finished file.
  repo.reset();
  auto reopened = OpenRepo(64);
  ASSERT_TRUE(reopened->FindBy("PID", Variant("p2")));
  EXPECT_EQ(reopened->GetVer(), "2");
  EXPECT_EQ(FieldNames(*reopened), kNineFields);
}

TEST_F(AppRepoTableTest, FullSchemaWithoutEventPlanLeavesThatFieldOut) {
  {
    auto table = TBigTable::Create<TBigTableRecord>(path_, "AppRepoTable", 2);
    for (size_t i = 0; i < 8; ++i) table->DefineField(kNineFields[i], fkUTF8Text, i == 0 ? FieldIndexed : 0);
    // Fills the schema up to its limit behind the eight fields, which leaves no room for EventPlan
    // when the repository opens.
    for (int i = 0; table->Schema().FieldCount() < kMaxFieldCount; ++i) {
      table->DefineField("ext_f" + std::to_string(i), fkUTF8Text, 0);
    }
    table->ApplyFieldChanges();
    table->AddRecord(table->ReadRecord(0));  // the default record: the schema reaches the file
  }
  auto repo = OpenRepo();
  EXPECT_EQ(repo->Table().Schema().FieldCount(), kMaxFieldCount);
  repo->NewRecord();
  repo->SetPID("p");
  // A standard field that is absent behaves like an absent extension: the value is dropped and
  // reads back empty.
  repo->SetEventPlan("ignored");
  EXPECT_EQ(repo->GetEventPlan(), "");
  EXPECT_TRUE(repo->AddExtField("more"));
  EXPECT_FALSE(repo->ExtFieldExists("more"));
  // The eight standard fields take their share of the limit and extensions have the rest; "more"
  // was not added although the call returned true.
  EXPECT_EQ(repo->ExtFieldCount(), kMaxFieldCount - 8);
  repo->Post();
  repo->Flush(false);
  EXPECT_TRUE(repo->FindBy("PID", Variant("p")));
  // ID 1 went to the default record added above, so the first record of the repository gets 2.
  EXPECT_EQ(repo->CurrentID(), 2);
}

}  // namespace
}  // namespace apprepo::testing

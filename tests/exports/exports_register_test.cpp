// Registering, changing, removing, reading back and listing applications.
#include <type_traits>

#include "bigtable/BigTableRecord.h"
#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

using RegisterTest = RepositoryTest;

constexpr const char* kFullInfo =
    "Name=Editor;Main=C:\\Ed\\ed.exe;Exccmd=ed --quit;SvcID=EdSvc;SvcBin=C:\\Ed\\svc.exe;EventPlan=daily";
// A template naming all six values: the answer then holds only the values that are not empty.
constexpr const char* kAllNames = "Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=";
constexpr const char* kFullInfoAnswer =
    "Name=Editor;Main=C:\\Ed\\ed.exe;Exccmd=ed --quit;SvcID=EdSvc;SvcBin=C:\\Ed\\svc.exe;EventPlan=daily";

TEST_F(RegisterTest, InstallThenQueryGivesEveryValueBack) {
  ASSERT_EQ(Install("ed", "1.0", "C:\\Ed", kFullInfo), 0);
  const QueryAnswer answer = Query("ed");
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.version, "1.0");
  EXPECT_EQ(answer.path, "C:\\Ed");
  EXPECT_EQ(answer.info, kFullInfoAnswer);
}

// The header's literal macro is WCHAR text in C++ too, and the library takes it as it is.
TEST_F(RegisterTest, HeaderTextMacroGivesWCHARLiterals) {
  static_assert(std::is_same_v<std::remove_cv_t<std::remove_reference_t<decltype(VNAPPREPO_TEXT("x")[0])>>, WCHAR>);
  const WCHAR* info = VNAPPREPO_TEXT("Name=Literal");
  ASSERT_EQ(InstallAppToRepo(VNAPPREPO_TEXT("lit"), VNAPPREPO_TEXT("1.0"), VNAPPREPO_TEXT("C:\\Lit"), &info), 0);
  EXPECT_EQ(Query("lit").info, "Name=Literal;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=");
}

TEST_F(RegisterTest, InstallingAgainOverwritesEveryValueAndKeepsOneRecord) {
  ASSERT_EQ(Install("ed", "1.0", "C:\\Ed", kFullInfo), 0);
  ASSERT_EQ(Install("ed", "2.0", "C:\\Ed2", "Name=Editor"), 0);
  const QueryAnswer answer = Query("ed");
  EXPECT_EQ(answer.version, "2.0");
  EXPECT_EQ(answer.path, "C:\\Ed2");
  // Every value missing from the second info string was emptied.
  EXPECT_EQ(answer.info, "Name=Editor;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=");
  EXPECT_EQ(PIDList().text, "ed;");
}

TEST_F(RegisterTest, WinDrivePlaceholderIsExpandedInPathMainAndSvcBinOnly) {
  const std::string drive = GetWindowsDrive();
  ASSERT_EQ(Install("ed", "1", "%WinDrive%Apps\\Ed",
                    "Main=%windrive%Apps\\Ed\\ed.exe;Exccmd=%WinDrive%x;SvcBin=%WINDRIVE%s.exe"),
            0);
  const QueryAnswer answer = Query("ed", kAllNames);
  EXPECT_EQ(answer.path, drive + "Apps\\Ed");
  EXPECT_EQ(answer.info, "Main=" + drive + "Apps\\Ed\\ed.exe;Exccmd=%WinDrive%x;SvcBin=" + drive + "s.exe;");
  // Update expands its path too.
  ASSERT_EQ(Update("ed", "2", "%WinDrive%New"), 0);
  EXPECT_EQ(Query("ed").path, drive + "New");
}

TEST_F(RegisterTest, PIDsAreCaseSensitiveAndListedNewestFirst) {
  EXPECT_EQ(PIDList().text, "");
  ASSERT_EQ(Install("A", "1", "a"), 0);
  ASSERT_EQ(Install("B", "2", "b"), 0);
  ASSERT_EQ(Install("C", "3", "c"), 0);
  ASSERT_EQ(Install("a", "4", "lower"), 0);
  EXPECT_EQ(Query("A").path, "a");
  EXPECT_EQ(Query("a").path, "lower");
  const TextAnswer list = PIDList();
  EXPECT_EQ(list.result, 0);
  EXPECT_EQ(list.text, "a;C;B;A;");
}

// The answer for a template: the six values are set into it in order, and an empty value removes
// its pair.
TEST_F(RegisterTest, QueryFillsTheCallersTemplate) {
  ASSERT_EQ(Install("ed", "1", "p", "Name=Editor;SvcID=S"), 0);
  ASSERT_EQ(Install("blank", "1", "p"), 0);
  struct Case {
    const char* pid;
    const char* infoTemplate;
    const char* answer;
  };
  const Case cases[] = {
      {"ed", "", "Name=Editor;Main=;Exccmd=;SvcID=S;SvcBin=;EventPlan="},
      {"ed", kAllNames, "Name=Editor;SvcID=S;"},
      {"ed", "Other=1;name=x", "Other=1;name=Editor;Main=;Exccmd=;SvcID=S;SvcBin=;EventPlan="},
      {"blank", kAllNames, ""},
  };
  for (const Case& c : cases) {
    const QueryAnswer answer = Query(c.pid, c.infoTemplate);
    EXPECT_EQ(answer.result, 0) << c.pid << " " << c.infoTemplate;
    EXPECT_EQ(answer.info, c.answer) << c.pid << " " << c.infoTemplate;
  }
}

TEST_F(RegisterTest, InfoValuesKeepTheirSeparatorsThroughEscapes) {
  ASSERT_EQ(Install("ed", "1", "p", "Exccmd=run &eq% 1&lim%fast"), 0);
  EXPECT_EQ(Query("ed", kAllNames).info, "Exccmd=run &eq% 1&lim%fast;");
}

TEST_F(RegisterTest, UnknownPIDAnswersOneAndTouchesNoBuffer) {
  ASSERT_EQ(Install("ed", "1", "p"), 0);
  const QueryAnswer answer = Query("other", "Name=");
  EXPECT_EQ(answer.result, 1);
  EXPECT_TRUE(answer.untouched);
  EXPECT_EQ(Update("other", "1", "p"), 1);
  EXPECT_EQ(Remove("other"), 1);
  EXPECT_EQ(PIDList().text, "ed;");
}

TEST_F(RegisterTest, UpdateChangesVersionAndPathOnly) {
  ASSERT_EQ(Install("ed", "1.0", "C:\\Ed", kFullInfo), 0);
  ASSERT_EQ(Update("ed", "", "C:\\Elsewhere"), 0);
  const QueryAnswer answer = Query("ed");
  EXPECT_EQ(answer.version, "");
  EXPECT_EQ(answer.path, "C:\\Elsewhere");
  EXPECT_EQ(answer.info, kFullInfoAnswer);
}

TEST_F(RegisterTest, RemoveTakesOnlyThatApplication) {
  ASSERT_EQ(Install("A", "1", "a"), 0);
  ASSERT_EQ(Install("B", "1", "b"), 0);
  ASSERT_EQ(Remove("A"), 0);
  EXPECT_EQ(Query("A").result, 1);
  EXPECT_EQ(Query("B").result, 0);
  EXPECT_EQ(PIDList().text, "B;");
  EXPECT_EQ(Remove("A"), 1);
}

TEST_F(RegisterTest, TextsOutsideASCIIComeBackUnchanged) {
  // Characters every ANSI code page the tests run under can hold.
  ASSERT_EQ(Install("caf\xc3\xa9", "1\xc2\xb2", "C:\\\xc3\x9c", "Name=Gr\xc3\xbc\xc3\x9f" "e"), 0);
  const QueryAnswer answer = Query("caf\xc3\xa9", kAllNames);
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.version, "1\xc2\xb2");
  EXPECT_EQ(answer.path, "C:\\\xc3\x9c");
  EXPECT_EQ(answer.info, "Name=Gr\xc3\xbc\xc3\x9f" "e;");
  EXPECT_EQ(PIDList().text, "caf\xc3\xa9;");
}

TEST_F(RegisterTest, MissingRepositoryIsCreatedEmptyByTheFirstCall) {
  ASSERT_FALSE(FileExists(path_));
  EXPECT_EQ(Query("ed").result, 1);
  ASSERT_TRUE(FileExists(path_));
  EXPECT_EQ(FileBytes(), "");  // nothing is written until the first record
  EXPECT_EQ(Update("ed", "1", "p"), 1);
  const TextAnswer list = PIDList();
  EXPECT_EQ(list.result, 0);
  EXPECT_EQ(list.text, "");
  EXPECT_EQ(FileBytes(), "");
  ASSERT_EQ(Install("ed", "1", "p"), 0);
  EXPECT_NE(FileBytes(), "");
}

// A PID the ANSI code page cannot hold exactly would become its default character or a look-alike,
// and two applications would share one record: such a PID is refused by every call and so is
// never registered. Lone surrogates fit no code page; Cyrillic and a macron letter do not fit 1252.
TEST_F(RegisterTest, PIDsTheCodePageCannotHoldAreRefusedAndChangeNothing) {
  std::vector<WString> unfit = {WString{0xD800, u'a'}, WString{0xDC00, u'a'}};
  const bool cp1252 = Utf8ToAnsi("\xC3\xA9") == "\xE9";
  if (cp1252) {
    for (const char* utf8 : {"\xD0\x96", "\xD0\xA9", "\xC4\x80"}) unfit.push_back(W(utf8));  // Ж Щ Ā
  }
  ASSERT_EQ(Install("?", "question", "q"), 0);
  ASSERT_EQ(Install("A", "letter", "a"), 0);
  ASSERT_EQ(Install("\xC3\xA9t\xC3\xA9", "1", "e"), 0) << "a PID the code page holds keeps working";
  const std::string before = FileBytes();
  const WString empty;
  const WCHAR* info = empty.c_str();
  for (const WString& pid : unfit) {
    EXPECT_EQ(InstallAppToRepo(pid.c_str(), W("2").c_str(), W("p").c_str(), &info), -1);
    EXPECT_EQ(UpdateAppRepo(pid.c_str(), W("2").c_str(), W("p").c_str()), -1);
    EXPECT_EQ(DeleteAppRepo(pid.c_str()), -1);
    EXPECT_EQ(SetAppRepoExt(pid.c_str(), W("Color").c_str(), W("red").c_str()), -1);
    EXPECT_EQ(DeleteAppRepoExt(pid.c_str(), W("Color").c_str()), -1);
    OutBuffer version, path, text;
    EXPECT_EQ(QueryAppRepo(pid.c_str(), version.Address(), path.Address(), text.Address()), 1);
    EXPECT_TRUE(version.Untouched() && path.Untouched() && text.Untouched());
    EXPECT_EQ(GetAppRepoExt(pid.c_str(), W("Color").c_str(), text.Address()), 1);
    EXPECT_EQ(GetAppRepoExtA(pid.c_str(), 0, version.Address(), text.Address()), 1);
    int32_t count = -7;
    EXPECT_EQ(GetAppRepoExtCount(pid.c_str(), &count), 1);
    EXPECT_EQ(count, 0);
  }
  EXPECT_EQ(FileBytes(), before) << "a refused call wrote the repository";
  EXPECT_EQ(Query("?").version, "question");
  EXPECT_EQ(Query("A").version, "letter");
  EXPECT_EQ(Query("\xC3\xA9t\xC3\xA9").path, "e");
  EXPECT_EQ(PIDList().text, "\xC3\xA9t\xC3\xA9;A;?;");
}

// A repository written before EventPlan existed. Reading calls share the file with other readers
// and writers, so they serve it as it is; the first changing call adds the field.
TEST_F(RegisterTest, ReadingCallsOnAFileWithoutAFieldLeaveItAsItIs) {
  {
    auto table = TBigTable::Create<TBigTableRecord>(path_, "AppRepoTable", 2);
    for (const char* name : {"PID", "Ver", "AppName", "AppPath", "Main", "Exccmd", "SvcID", "SvcBin"}) {
      table->DefineField(name, fkUTF8Text, std::string_view(name) == "PID" ? FieldIndexed : 0);
    }
    table->ApplyFieldChanges();
    TTableData record;
    record.InitRecord(&table->Schema(), 0);
    for (const auto& [field, value] : {std::pair{"PID", "ed"}, {"Ver", "1.0"}, {"AppName", "Editor"}}) {
      record.SetFieldRaw(table->Schema().FindField(field), table->Schema().FindField(field)->EncodeText(value));
    }
    ASSERT_NE(table->AddRecord(record), 0);
  }
  const std::string before = FileBytes();
  const QueryAnswer answer = Query("ed", kAllNames);
  EXPECT_EQ(answer.result, 0);
  EXPECT_EQ(answer.version, "1.0");
  EXPECT_EQ(answer.info, "Name=Editor;");
  EXPECT_EQ(PIDList().text, "ed;");
  EXPECT_EQ(ExtCount("ed").result, 0);
  EXPECT_EQ(Query("nobody").result, 1);
  EXPECT_EQ(FileBytes(), before) << "a reading call wrote the repository";

  ASSERT_EQ(Update("ed", "2.0", "C:\\Ed"), 0);
  EXPECT_NE(FileBytes(), before);
  EXPECT_EQ(Query("ed", kAllNames).info, "Name=Editor;");
  auto table = TBigTable::Create<TBigTableRecord>(path_, "AppRepoTable", 64);
  EXPECT_NE(table->Schema().FindField("EventPlan"), nullptr);
}

}  // namespace
}  // namespace apprepo::exports_test

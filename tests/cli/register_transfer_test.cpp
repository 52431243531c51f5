// The whole register read from a repository table and imported into one: the round trip, merge
// and replace, a document that does not fit, and an import interrupted at every file operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegisterTransfer.h"
#include "apprepo/repo_test_util.h"
#include "platform/Platform.h"
#include "schema/TableSchema.h"

namespace apprepo::cli {
namespace {

using apprepo::testing::RepoTest;

class RegisterTransfer : public RepoTest {
 protected:
  // Registers an application with its values and extension values, as the exports would.
  void Register_(const std::string& pid, const std::string& version,
                 const std::vector<std::pair<std::string, std::string>>& ext = {}) const {
    auto repo = OpenRepo();
    for (const auto& [name, value] : ext) repo->AddExtField(name);
    if (repo->FindBy("PID", Variant(pid))) {
      repo->EditRecord();
    } else {
      repo->NewRecord();
      repo->SetPID(pid);
    }
    repo->SetVer(version);
    repo->SetAppPath("C:\\Apps\\" + pid);
    repo->SetAppName("Name of " + pid);
    repo->SetEventPlan("plan;=" + pid);
    for (const auto& [name, value] : ext) repo->SetExtValue(name, value);
    repo->Post();
    repo->Flush(true);
  }

  // Three applications, two extension fields with values and one without.
  void Fill() const {
    Register_("ed", "1.0", {{"Color", "red"}, {"Size", ""}});
    Register_("calc", "2.0", {{"Size", "3"}});
    // U+00E9, stored as the exports store it: in the ANSI code page.
    Register_(Utf8ToAnsi("caf\xc3\xa9"), "", {{"Unused", ""}});
  }

  static std::string ExportOf(const std::string& path) {
    TAppRepoTable table(path, kAppRepoTableName, kShared);
    return RegisterText(ReadRegister(table));
  }
  std::string Export() const { return ExportOf(path_); }

  ImportResult Import(const std::string& path, const Register& content, bool replace, std::string& reason) const {
    TAppRepoTable table(path, kAppRepoTableName, kExclusive);
    return ImportRegister(table, content, replace, reason);
  }
  ImportResult Import(const Register& content, bool replace, std::string& reason) const {
    return Import(path_, content, replace, reason);
  }

  static Register Parsed(const std::string& text) {
    Register content;
    std::string reason;
    EXPECT_TRUE(ParseRegister(text, content, reason)) << reason;
    return content;
  }

  static constexpr uint32_t kExclusive = 2;
  static constexpr uint32_t kShared = 0x40;
};

std::string Doc(const std::string& applications) {
  return R"({"format":"VNAppRepo register","formatVersion":1,"applications":)" + applications + "}";
}

TEST_F(RegisterTransfer, ExportImportIntoAnEmptyRegisterExportGivesTheSameDocument) {
  Fill();
  const std::string exported = Export();
  EXPECT_NE(exported.find(R"("extensionFields": [
    "Color",
    "Size",
    "Unused"
  ])"),
            std::string::npos)
      << exported;
  // The most recently registered first.
  EXPECT_LT(exported.find("\"caf\xc3\xa9\""), exported.find("\"calc\""));
  EXPECT_LT(exported.find("\"calc\""), exported.find("\"ed\""));
  const std::string copy = (folder_ / "Copy.info").string();
  std::string reason;
  ASSERT_EQ(Import(copy, Parsed(exported), false, reason), ImportResult::Imported) << reason;
  EXPECT_EQ(ExportOf(copy), exported);
  // Once more over itself: a merge of the same applications changes none.
  ASSERT_EQ(Import(copy, Parsed(exported), false, reason), ImportResult::Imported) << reason;
  EXPECT_EQ(ExportOf(copy), exported);
}

TEST_F(RegisterTransfer, MergeOverwritesAndAddsWhileReplaceStartsFromNothing) {
  Register_("a", "1", {{"Color", "red"}, {"Size", "1"}});
  Register_("b", "1");
  const std::string doc = Doc(R"([{"pid":"c","version":"3","ext":{"Shape":"round"}},
                                 {"pid":"a","version":"2","ext":{"color":"blue"}}])");
  const std::string before = (folder_ / "Before.info").string();
  std::filesystem::copy_file(path_, before);
  std::string reason;

  ASSERT_EQ(Import(Parsed(doc), false, reason), ImportResult::Imported) << reason;
  Register merged;
  {
    TAppRepoTable table(path_, kAppRepoTableName, kShared);
    merged = ReadRegister(table);
  }
  EXPECT_EQ(merged.extensionFields, (std::vector<std::string>{"Color", "Size", "Shape"}));
  ASSERT_EQ(merged.applications.size(), 3u);
  // a keeps its place, as an install over it does; c is new.
  EXPECT_EQ(merged.applications[0].pid, "c");
  EXPECT_EQ(merged.applications[1].pid, "b");
  EXPECT_EQ(merged.applications[2].pid, "a");
  const Application& a = merged.applications[2];
  EXPECT_EQ(a.version, "2");
  EXPECT_EQ(a.path, "");     // the values the document leaves out are emptied
  EXPECT_EQ(a.info[0], "");
  EXPECT_EQ(a.ext, (std::vector<std::pair<std::string, std::string>>{{"Color", "blue"}, {"Size", "1"}, {"Shape", ""}}));
  EXPECT_EQ(merged.applications[1].version, "1");

  ASSERT_EQ(Import(before, Parsed(doc), true, reason), ImportResult::Imported) << reason;
  Register replaced;
  {
    TAppRepoTable table(before, kAppRepoTableName, kShared);
    replaced = ReadRegister(table);
  }
  ASSERT_EQ(replaced.applications.size(), 2u);
  EXPECT_EQ(replaced.applications[0].pid, "c");
  EXPECT_EQ(replaced.applications[1].pid, "a");
  // The fields stay; the values are those of the document alone.
  EXPECT_EQ(replaced.applications[1].ext,
            (std::vector<std::pair<std::string, std::string>>{{"Color", "blue"}, {"Size", ""}, {"Shape", ""}}));
  EXPECT_EQ(replaced.applications[0].ext,
            (std::vector<std::pair<std::string, std::string>>{{"Color", ""}, {"Size", ""}, {"Shape", "round"}}));
}

TEST_F(RegisterTransfer, ExtensionFieldsBeyondTheSchemasRoomAreRefusedWithTheRegisterUntouched) {
  Register_("a", "1");
  constexpr int32_t kRoom = kMaxFieldCount - 9;
  {
    auto repo = OpenRepo();
    std::vector<std::string> names;
    for (int32_t index = 0; index < kRoom - 2; ++index) names.push_back("F" + std::to_string(index));
    ASSERT_TRUE(repo->AddExtFields(names));
  }
  const auto bytes = FileBytes();
  Register three = Parsed(Doc(R"([{"pid":"b","ext":{"x":"1","y":"2","z":"3"}}])"));
  std::string reason;
  EXPECT_EQ(Import(three, false, reason), ImportResult::Refused);
  EXPECT_NE(reason.find("the document adds 3 extension fields and the register has room for 2"), std::string::npos)
      << reason;
  EXPECT_EQ(FileBytes(), bytes);
  // Two fit, and a field the register has takes no room.
  Register two = Parsed(Doc(R"([{"pid":"b","ext":{"x":"1","F0":"0","Y":"2"}}])"));
  EXPECT_EQ(Import(two, false, reason), ImportResult::Imported) << reason;
  auto repo = OpenRepo(kShared);
  EXPECT_EQ(repo->Table().Schema().FieldCount(), kMaxFieldCount);
  ASSERT_TRUE(repo->FindBy("PID", Variant("b")));
  EXPECT_EQ(repo->GetExtValue("y"), "2");
}

// Fails the n-th operation that changes a file and, on a dead disk, every one after it.
class FailingFromNth {
 public:
  FailingFromNth(int n, bool dead) : n_(n), dead_(dead) {}
  bool operator()(faults::FileOp op, const std::string&) {
    switch (op) {
      case faults::FileOp::Create:
      case faults::FileOp::Write:
      case faults::FileOp::Truncate:
      case faults::FileOp::Push:
      case faults::FileOp::Rename:
      case faults::FileOp::Delete:
      case faults::FileOp::FolderPush:
        ++*count_;
        return dead_ ? *count_ >= n_ : *count_ == n_;
      default: return false;
    }
  }

 private:
  int n_;
  bool dead_;
  std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

TEST_F(RegisterTransfer, AnImportInterruptedAtAnyFileOperationLeavesTheOldRegister) {
  // One document changes applications and adds one; the other defines new fields as well.
  const struct {
    const char* what;
    std::string doc;
  } documents[] = {
      {"values only", Doc(R"([{"pid":"new","ext":{"Color":"green"}},{"pid":"ed","version":"9"}])")},
      {"new fields", Doc(R"([{"pid":"new","ext":{"Shape":"square"}},{"pid":"ed","ext":{"Weight":"9"}}])")},
  };
  const auto freshRegister = [this] {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    Fill();
  };
  for (const auto& document : documents) {
    freshRegister();
    std::string reason;
    ASSERT_EQ(Import(Parsed(document.doc), false, reason), ImportResult::Imported) << reason;
    const std::string importedState = Export();
    for (const bool dead : {false, true}) {
      bool imported = false;
      for (int n = 1; n < 200 && !imported; ++n) {
        SCOPED_TRACE(std::string(document.what) + (dead ? ", dead disk" : ", one failure") + ", operation " +
                     std::to_string(n));
        freshRegister();
        const std::string before = Export();
        const auto bytes = FileBytes();
        SetFailingFileOps(FailingFromNth(n, dead));
        ImportResult result = ImportResult::Failed;
        try {
          result = Import(Parsed(document.doc), false, reason);
        } catch (const std::exception& error) {
          // Only the open may raise, before anything changed.
          reason = error.what();
        }
        SetFailingFileOps(nullptr);
        imported = result == ImportResult::Imported;
        if (imported) {
          EXPECT_EQ(Export(), importedState);
          continue;
        }
        EXPECT_EQ(result, ImportResult::Failed) << reason;
        // Opening recovers what the interruption left. A disk that failed for good may have kept
        // the whole new state, unpushed, as a crash there would: all of the change is as good as
        // none of it then, since recovery cannot tell the two apart.
        const std::string after = Export();
        if (dead && after == importedState) continue;
        // All or nothing, new fields too: they are defined in a file that becomes the register
        // only with the applications in it.
        EXPECT_EQ(after, before);
        EXPECT_EQ(FileBytes(), bytes);
      }
      EXPECT_TRUE(imported) << document.what << ": the import never got through";
    }
  }
}

}  // namespace
}  // namespace apprepo::cli

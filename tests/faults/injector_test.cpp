// The injector itself: what each mode leaves of a few file operations. A power cut keeps exactly
// what was pushed: a file's bytes after its push, a folder's names after the folder's push.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "FaultRun.h"
#include "platform/Platform.h"

namespace apprepo::faulttest {
namespace {

// Public: the cases' lambdas take the fixture as an argument.
class InjectorTest : public ::testing::Test {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("APPREPO_TEST_TMP");
    folder_ = std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : std::filesystem::temp_directory_path()) /
              ("injector_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_ / "files");
    std::filesystem::create_directories(folder_ / "stash");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string File(const char* name) const { return (folder_ / "files" / name).string(); }
  // The file's bytes, or "(none)" when there is no file.
  std::string Bytes(const char* name) const {
    std::ifstream in(File(name), std::ios::binary);
    if (!in) return "(none)";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A file of the bytes, pushed with its folder: what the disk holds before the call.
  void Durable(const char* name, const std::string& bytes) const {
    FileHandle file = CreateNewFile(File(name));
    file.Write(bytes.data(), bytes.size());
    file.FlushToDisk();
    ASSERT_TRUE(PushFolderToDisk(File(name)));
  }
  // Runs body with the fault at its operation at. A process that plays dead sees its failures
  // as exceptions, which stop at the body as they stop at an exported function.
  CallOutcome Run(FaultMode mode, int64_t at, const std::function<void()>& body) const {
    FaultInjector injector(mode, at);
    const auto call = [&] {
      try {
        body();
      } catch (const Exception&) {
        return -1;
      }
      return 0;
    };
    return RunUnderFault(injector, call, (folder_ / "stash").string());
  }

  std::filesystem::path folder_;
};

void Write(FileHandle& file, const std::string& bytes) { file.Write(bytes.data(), bytes.size()); }

TEST_F(InjectorTest, APowerCutKeepsWhatWasPushed) {
  if (!PowerCutAvailable()) GTEST_SKIP() << "no power cut on this platform";
  struct Case {
    const char* what;
    std::function<void(InjectorTest&)> before, body;
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"an append not pushed", [](InjectorTest& t) { t.Durable("a", "old"); },
       [](InjectorTest& t) {
         FileHandle file = OpenExistingFile(t.File("a"), true, FileShare::None);
         file.Seek(0, kSeekEnd);
         Write(file, "new");
       },
       "a", "old"},
      {"an overwrite not pushed", [](InjectorTest& t) { t.Durable("a", "abcdef"); },
       [](InjectorTest& t) {
         FileHandle file = OpenExistingFile(t.File("a"), true, FileShare::None);
         file.Seek(2, kSeekBegin);
         Write(file, "XXXXXXXX");
       },
       "a", "abcdef"},
      {"a truncation not pushed", [](InjectorTest& t) { t.Durable("a", "abcdef"); },
       [](InjectorTest& t) {
         FileHandle file = OpenExistingFile(t.File("a"), true, FileShare::None);
         file.Seek(2, kSeekBegin);
         file.Truncate();
       },
       "a", "abcdef"},
      {"a pushed write, then one not pushed", [](InjectorTest& t) { t.Durable("a", "abcdef"); },
       [](InjectorTest& t) {
         FileHandle file = OpenExistingFile(t.File("a"), true, FileShare::None);
         Write(file, "12");
         file.FlushToDisk();
         Write(file, "34");
       },
       "a", "12cdef"},
      {"a new file whose folder was not pushed", [](InjectorTest&) {},
       [](InjectorTest& t) {
         FileHandle file = CreateNewFile(t.File("b"));
         Write(file, "new");
         file.FlushToDisk();
       },
       "b", "(none)"},
      {"a new file pushed with its folder", [](InjectorTest&) {},
       [](InjectorTest& t) {
         FileHandle file = CreateNewFile(t.File("b"));
         Write(file, "new");
         file.FlushToDisk();
         PushFolderToDisk(t.File("b"));
         Write(file, "more");
       },
       "b", "new"},
      {"a file created over an old one", [](InjectorTest& t) { t.Durable("a", "old"); },
       [](InjectorTest& t) {
         FileHandle file = CreateNewFile(t.File("a"));
         Write(file, "new");
       },
       "a", "old"},
      {"a rename over, the folder not pushed",
       [](InjectorTest& t) {
         t.Durable("a", "old");
         t.Durable("b", "new");
       },
       [](InjectorTest& t) { RenameFile(t.File("b"), t.File("a"), true); }, "a", "old"},
      {"a rename over, the folder pushed",
       [](InjectorTest& t) {
         t.Durable("a", "old");
         t.Durable("b", "new");
       },
       [](InjectorTest& t) {
         RenameFile(t.File("b"), t.File("a"), true);
         PushFolderToDisk(t.File("a"));
       },
       "a", "new"},
      {"a deletion, the folder not pushed", [](InjectorTest& t) { t.Durable("a", "old"); },
       [](InjectorTest& t) { DeleteFileAt(t.File("a")); }, "a", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder_ / "files");
    std::filesystem::create_directories(folder_ / "files");
    std::filesystem::remove_all(folder_ / "stash");
    std::filesystem::create_directories(folder_ / "stash");
    c.before(*this);
    const CallOutcome outcome = Run(FaultMode::PowerCut, FaultInjector::kAfterCall, [&] { c.body(*this); });
    EXPECT_TRUE(outcome.hit && outcome.stopped && outcome.answered) << outcome.failure;
    EXPECT_EQ(Bytes(c.name), c.expected);
  }
}

TEST_F(InjectorTest, ACrashKeepsWhatWasWrittenBeforeIt) {
  Durable("a", "abcdef");
  const auto body = [&] {
    FileHandle file = OpenExistingFile(File("a"), true, FileShare::None);
    Write(file, "12");
    Write(file, "34");
  };
  // Operations: open, write, write.
  const CallOutcome outcome = Run(FaultMode::Crash, 3, body);
  EXPECT_TRUE(outcome.hit && outcome.stopped && !outcome.answered) << outcome.failure;
  EXPECT_EQ(Bytes("a"), "12cdef");
}

TEST_F(InjectorTest, ATornWriteReachesTheFileInPartThenTheProcessStops) {
  Durable("a", "abcdef");
  const auto body = [&] {
    FileHandle file = OpenExistingFile(File("a"), true, FileShare::None);
    Write(file, "1234");
    Write(file, "56");
  };
  const CallOutcome outcome = Run(FaultMode::TornWrite, 1, body);
  EXPECT_TRUE(outcome.hit && outcome.stopped && !outcome.answered) << outcome.failure;
  EXPECT_EQ(Bytes("a"), "12cdef");
}

TEST_F(InjectorTest, AFailedOperationFailsAloneAsTheSystemWould) {
  Durable("a", "abcdef");
  for (const FaultMode mode : {FaultMode::IOError, FaultMode::DiskFull}) {
    SCOPED_TRACE(FaultModeName(mode));
    bool failed = false, later = false;
    const CallOutcome outcome = Run(mode, 2, [&] {
      FileHandle file = OpenExistingFile(File("a"), true, FileShare::None);
      try {
        Write(file, "12");
      } catch (const EOSError&) {
        failed = true;
      }
      later = file.Size() == 6;
    });
    EXPECT_TRUE(outcome.hit && outcome.answered && !outcome.stopped);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(later) << "the operation after the failed one fails too";
    EXPECT_EQ(Bytes("a"), "abcdef");
  }
}

}  // namespace
}  // namespace apprepo::faulttest

// The injector itself: what each mode leaves of a few file operations. A power cut keeps exactly
// what was pushed: a file's bytes after its push, a folder's names after the folder's push.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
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
    // An empty variable counts as unset. The random number keeps test runs that share the
    // temporary folder apart, and the stash lies beside "files", not in it, so it never mixes with
    // the files under test.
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
    // Both pushes are needed: without the first the bytes could be lost, without the second the
    // file's name. Call this outside the faulted body, so that its operations are not counted as
    // points.
    FileHandle file = CreateNewFile(File(name));
    file.Write(bytes.data(), bytes.size());
    file.FlushToDisk();
    ASSERT_TRUE(PushFolderToDisk(File(name)));
  }
  // Runs body with the fault at its operation at. A process that plays dead sees its failures
  // as exceptions, which stop at the body as they stop at an exported function.
  CallOutcome Run(FaultMode mode, int64_t at, const std::function<void()>& body) const {
    // A fresh injector per run starts the count of operations again at 1. The body's outcome
    // becomes an answer as an exported function gives it: 0 when it finishes, -1 when an Exception
    // ends it.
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
    // The first function sets up the durable state with no fault active; the second runs under the
    // injector, and what it leaves unpushed is what the cut may take.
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
         // Eight bytes from offset 2 run past the old end and would make the file 10 bytes long.
         // The cut must bring back the old length of 6 as well as the old bytes.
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
         // This lands at offset 2, behind the pushed "12", and would give "1234ef". Losing it
         // alone leaves "12cdef", so a push protects what came before it and nothing after.
         Write(file, "34");
       },
       "a", "12cdef"},
      {"a new file whose folder was not pushed", [](InjectorTest&) {},
       [](InjectorTest& t) {
         FileHandle file = CreateNewFile(t.File("b"));
         Write(file, "new");
         // The bytes are pushed but the name is not, so the whole file is gone after the cut.
         file.FlushToDisk();
       },
       "b", "(none)"},
      {"a new file pushed with its folder", [](InjectorTest&) {},
       [](InjectorTest& t) {
         FileHandle file = CreateNewFile(t.File("b"));
         Write(file, "new");
         file.FlushToDisk();
         PushFolderToDisk(t.File("b"));
         // Written after both pushes: the name and "new" stay, these four bytes go.
         Write(file, "more");
       },
       "b", "new"},
      {"a file created over an old one", [](InjectorTest& t) { t.Durable("a", "old"); },
       [](InjectorTest& t) {
         // Creating over an existing file drops its old content, and that loss is itself unpushed,
         // so "old" must return.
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
         // Here the push of the folder makes the rename last; in the case before, the same rename
         // is undone because that push is absent.
         RenameFile(t.File("b"), t.File("a"), true);
         PushFolderToDisk(t.File("a"));
       },
       "a", "new"},
      {"a deletion, the folder not pushed", [](InjectorTest& t) { t.Durable("a", "old"); },
       [](InjectorTest& t) { DeleteFileAt(t.File("a")); }, "a", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases reuse the names "a" and "b", so both folders start empty each time; a leftover
    // file or stashed copy could otherwise pass for a result.
    std::filesystem::remove_all(folder_ / "files");
    std::filesystem::create_directories(folder_ / "files");
    std::filesystem::remove_all(folder_ / "stash");
    std::filesystem::create_directories(folder_ / "stash");
    c.before(*this);
    // With the cut placed after the call, the body runs to its end first. That is why the outcome
    // must be answered and stopped at once.
    const CallOutcome outcome = Run(FaultMode::PowerCut, FaultInjector::kAfterCall, [&] { c.body(*this); });
    EXPECT_TRUE(outcome.hit && outcome.stopped && outcome.answered) << outcome.failure;
    EXPECT_EQ(Bytes(c.name), c.expected);
  }
}

// A drawn power cut keeps of each file's unpushed writes some sectors, of each folder's unpushed
// changes a prefix, each file and folder on its own; never less than was pushed.
TEST_F(InjectorTest, ADrawnPowerCutKeepsSomeOfWhatWasNotPushedFileByFile) {
  if (!PowerCutAvailable()) GTEST_SKIP() << "no power cut on this platform";
  // 1024 bytes are two sectors of 512, so a file has four possible outcomes: both old, both new,
  // or one of each in either order.
  const std::string oldBytes(1024, 'o'), newBytes(1024, 'n');
  std::set<std::string> statesOfA, pairs, namesOfC;
  // Seeds start at 1 because crash_points_test.cpp uses 0 for the cut that loses everything. The
  // checks after the loop need each combination to turn up at least once, so fewer seeds may make
  // them fail.
  for (uint64_t seed = 1; seed <= 48; ++seed) {
    std::filesystem::remove_all(folder_ / "files");
    std::filesystem::create_directories(folder_ / "files");
    std::filesystem::remove_all(folder_ / "stash");
    std::filesystem::create_directories(folder_ / "stash");
    Durable("a", oldBytes);
    Durable("b", oldBytes);
    Durable("p", oldBytes);
    // Built here and not through Run, which has no way to pass a seed.
    FaultInjector injector(FaultMode::PowerCut, FaultInjector::kAfterCall);
    injector.SetPowerCutSeed(seed);
    const auto call = [&] {
      for (const char* name : {"a", "b", "p"}) {
        FileHandle file = OpenExistingFile(File(name), true, FileShare::None);
        Write(file, newBytes);
        // The control file: it gets the same write as the others, but pushed, so it must come back
        // new whatever the seed.
        if (std::string(name) == "p") file.FlushToDisk();
      }
      FileHandle created = CreateNewFile(File("c"));
      Write(created, "new");
      // With the bytes pushed and the folder not, the draw decides over the name alone: "c" is
      // absent or complete, never empty.
      created.FlushToDisk();
      return 0;
    };
    const CallOutcome outcome = RunUnderFault(injector, call, (folder_ / "stash").string());
    ASSERT_TRUE(outcome.hit && outcome.stopped && outcome.answered) << outcome.failure;
    // Each sector is old or new as a whole.
    const auto sectors = [&](const char* name) {
      const std::string bytes = Bytes(name);
      EXPECT_EQ(bytes.size(), 1024u) << name;
      std::string shape;
      for (size_t at = 0; at < bytes.size(); at += 512) {
        const std::string sector = bytes.substr(at, 512);
        // One letter per sector: a file whose first sector was kept and second lost reads "no". A
        // sector that mixes old and new bytes gives '?', which the checks below reject.
        shape += sector == oldBytes.substr(0, 512) ? 'o' : sector == newBytes.substr(0, 512) ? 'n' : '?';
      }
      return shape;
    };
    const std::string a = sectors("a"), b = sectors("b");
    EXPECT_EQ(a.find('?'), std::string::npos) << "seed " << seed;
    EXPECT_EQ(b.find('?'), std::string::npos) << "seed " << seed;
    EXPECT_EQ(Bytes("p"), newBytes) << "a pushed write was lost, seed " << seed;
    statesOfA.insert(a);
    pairs.insert(a + "/" + b);
    namesOfC.insert(Bytes("c"));
  }
  EXPECT_EQ(statesOfA, (std::set<std::string>{"oo", "on", "no", "nn"})) << "every sector is kept or lost";
  // One draw shared by both files could give only equal halves such as "nn/nn". Seeing one file
  // wholly new beside the other wholly old, both ways round, rules that out.
  EXPECT_TRUE(pairs.count("nn/oo") == 1 && pairs.count("oo/nn") == 1) << "the files are cut independently";
  EXPECT_EQ(namesOfC, (std::set<std::string>{"(none)", "new"})) << "an unpushed name is kept or lost";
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
  // This mode counts writes alone, so 1 is the write of "1234" although the open comes before it.
  // Two of its four bytes arrive, and "56" is never written.
  const CallOutcome outcome = Run(FaultMode::TornWrite, 1, body);
  EXPECT_TRUE(outcome.hit && outcome.stopped && !outcome.answered) << outcome.failure;
  EXPECT_EQ(Bytes("a"), "12cdef");
}

TEST_F(InjectorTest, AFailedOperationFailsAloneAsTheSystemWould) {
  Durable("a", "abcdef");
  // The failed write must leave the file untouched, so the second mode can start from the same
  // "abcdef" without setting it up again.
  for (const FaultMode mode : {FaultMode::IOError, FaultMode::DiskFull}) {
    SCOPED_TRACE(FaultModeName(mode));
    bool failed = false, later = false;
    // Operation 1 is the open and 2 the write. The error is caught inside the body, which
    // therefore goes on and answers 0 instead of ending at the failure.
    const CallOutcome outcome = Run(mode, 2, [&] {
      FileHandle file = OpenExistingFile(File("a"), true, FileShare::None);
      try {
        Write(file, "12");
      } catch (const EOSError&) {
        failed = true;
      }
      // Shows two things: the handle still works after the failure, and the failed write did not
      // change the length.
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

// What real Windows does to the register's files, played through the fault model: scanners that
// hold a file just written, renames refused for a while, names pending deletion, views that keep
// a file from shrinking, a turnstile that a squatter holds or that may not be opened, and a
// calling thread whose locale differs from the system's.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "bigtable/TableTestUtil.h"
#include "exports/exports_fixture.h"
#include "platform/win32/Turnstile.h"
#include "support/WindowsFaultModel.h"

namespace apprepo::exports_test {
namespace {

using testing::WindowsFaultModel;

// Every call that changes the register, a rewrite among them (a new extra field), then reads.
void ExpectCallsAnswerRightly(const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(Install("alpha", "1", "C:\\Alpha", "Name=Alpha"), 0);
  EXPECT_EQ(Install("beta", "1", "C:\\Beta"), 0);
  EXPECT_EQ(SetExt("alpha", "Colour", "red"), 0);
  EXPECT_EQ(SetExt("beta", "Shape", "round"), 0);
  EXPECT_EQ(Update("alpha", "2", "C:\\Alpha2"), 0);
  EXPECT_EQ(Remove("beta"), 0);
  EXPECT_EQ(Install("gamma", "3", "C:\\Gamma"), 0);
  EXPECT_EQ(GetExt("alpha", "Colour").text, "red");
  const QueryAnswer alpha = Query("alpha");
  EXPECT_EQ(alpha.result, 0);
  EXPECT_EQ(alpha.version, "2");
  EXPECT_EQ(Query("beta").result, 1);
  EXPECT_EQ(PIDList().text, "gamma;alpha;");
}

struct ModelCase {
  const char* name;
  WindowsFaultModel::Settings settings;
};

class UnderTheFaultModel : public RepositoryTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(UnderTheFaultModel, EveryCallAnswersAsWithoutIt) {
  WindowsFaultModel model(GetParam().settings);
  ExpectCallsAnswerRightly(GetParam().name);
  EXPECT_GT(model.Interfered(), 0) << "the model never stood in the way";
}

WindowsFaultModel::Settings Scanner(int opens) {
  WindowsFaultModel::Settings settings;
  settings.refusedOpensAfterChange = opens;
  return settings;
}
WindowsFaultModel::Settings Holder(uint32_t ms) {
  WindowsFaultModel::Settings settings;
  settings.refuseOpensForMs = ms;
  return settings;
}
WindowsFaultModel::Settings Renames(uint32_t sharingMs, uint32_t deniedMs) {
  WindowsFaultModel::Settings settings;
  settings.renameSharingForMs = sharingMs;
  settings.renameDeniedForMs = deniedMs;
  return settings;
}
WindowsFaultModel::Settings Pending() {
  WindowsFaultModel::Settings settings;
  settings.deletesStayPending = true;
  settings.pendingForMs = 600000;  // until the test ends
  return settings;
}
WindowsFaultModel::Settings Mapped(int truncations) {
  WindowsFaultModel::Settings settings;
  settings.refusedTruncations = truncations;
  return settings;
}
WindowsFaultModel::Settings Everything() {
  WindowsFaultModel::Settings settings = Scanner(2);
  settings.renameSharingForMs = 200;
  settings.renameDeniedForMs = 200;
  settings.deletesStayPending = true;
  settings.pendingForMs = 300;
  settings.refusedTruncations = 3;
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, UnderTheFaultModel,
    ::testing::Values(ModelCase{"ScannerAfterEachChange", Scanner(3)}, ModelCase{"HolderFor300ms", Holder(300)},
                      ModelCase{"RenamesSharingViolation", Renames(300, 0)},
                      ModelCase{"RenamesAccessDenied", Renames(0, 300)}, ModelCase{"RenamesBoth", Renames(300, 300)},
                      ModelCase{"DeletesStayPending", Pending()}, ModelCase{"ViewAtTruncation", Mapped(2)},
                      ModelCase{"Everything", Everything()}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// A reader meets a holder that shares reading only, as an indexer opens a file.
class ReadingBesideAHolder : public RepositoryTest {};

TEST_F(ReadingBesideAHolder, ReadingCallsReadWithoutWriteAccess) {
  ASSERT_EQ(Install("alpha", "1", "C:\\Alpha"), 0);
  FileHandle holder = OpenExistingFile(path_, false, FileShare::Read);
  ASSERT_TRUE(holder.IsOpen());
  EXPECT_EQ(Query("alpha").version, "1");
  EXPECT_EQ(PIDList().text, "alpha;");
}

// The thread's locale is not the system's: the register's bytes mean the same.
class ThreadLocale : public RepositoryTest {
 protected:
  void SetUp() override {
    if (::GetACP() != 1252) GTEST_SKIP() << "the system's code page is not 1252";
    RepositoryTest::SetUp();
    previous_ = ::GetThreadLocale();
    ::SetThreadLocale(MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), SORT_DEFAULT));
  }
  void TearDown() override {
    ::SetThreadLocale(previous_);
    RepositoryTest::TearDown();
  }
  LCID previous_ = 0;
};

TEST_F(ThreadLocale, ConversionFollowsTheSystemsCodePageWithoutBestFit) {
  EXPECT_EQ(WideToAnsi(u"caf\u00e9;q2"), "caf\xe9;q2");
  EXPECT_EQ(AnsiToWide("caf\xe9;q2"), u"caf\u00e9;q2");
  // A best fit would make "A" of it, which another PID is.
  EXPECT_EQ(WideToAnsi(u"\u0100"), "?");
  EXPECT_EQ(AnsiUpperCase("caf\xe9"), "CAF\xc9");
}

TEST_F(ThreadLocale, CallsFindWhatTheyStored) {
  ASSERT_EQ(Install("caf\xc3\xa9", "1", "C:\\Caf\xc3\xa9"), 0);
  ASSERT_EQ(Install("q2", "1", "C:\\Q2"), 0);
  EXPECT_EQ(PIDList().text, "q2;caf\xc3\xa9;");
  EXPECT_EQ(Query("caf\xc3\xa9").path, "C:\\Caf\xc3\xa9");
  EXPECT_EQ(Remove("caf\xc3\xa9"), 0);
  EXPECT_EQ(PIDList().text, "q2;");
}

// A thread that holds the path's turnstile mutex, as a squatter would, until it is let go.
class Squatter {
 public:
  explicit Squatter(const std::string& path)
      : thread_([this, name = WidePath(TurnstileName(path))] {
          HANDLE mutex = ::CreateMutexW(nullptr, TRUE, name.c_str());
          if (mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) ::WaitForSingleObject(mutex, INFINITE);
          std::unique_lock<std::mutex> lock(mutex_);
          holding_ = mutex != nullptr;
          changed_.notify_all();
          changed_.wait(lock, [&] { return letGo_; });
          if (mutex != nullptr) {
            ::ReleaseMutex(mutex);
            ::CloseHandle(mutex);
          }
        }) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return holding_; });
  }
  ~Squatter() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      letGo_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool Holding() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false, letGo_ = false;
  std::thread thread_;
};

// Holds the file without sharing for the given time, on a thread of its own.
class TimedHolder {
 public:
  TimedHolder(const std::string& path, uint32_t milliseconds)
      : file_(OpenExistingFile(path, true, FileShare::None)),
        thread_([this, milliseconds] {
          SleepMilliseconds(milliseconds);
          file_.Close();
        }) {}
  ~TimedHolder() { thread_.join(); }
  bool Holding() const { return file_.IsOpen(); }

 private:
  FileHandle file_;
  std::thread thread_;
};

class TurnstileTest : public RepositoryTest {
 protected:
  static constexpr uint32_t kBudget = 3000;

  // Waits for the file as the table's opens do; the milliseconds it took, -1 when it did not open.
  int64_t TimedWaitingOpen() {
    const ScopedSharingWait wait(kBudget);
    const int64_t began = SteadyMilliseconds();
    OpenFailure failure = OpenFailure::None;
    FileHandle file = OpenExistingFile(path_, true, FileShare::None, &failure, SharingWait::UntilDeadline);
    return file.IsOpen() ? SteadyMilliseconds() - began : -1;
  }
};

TEST_F(TurnstileTest, ASquatterDelaysNoOpenOfAFreeFile) {
  ASSERT_EQ(Install("alpha", "1", "C:\\Alpha"), 0);
  Squatter squatter(path_);
  ASSERT_TRUE(squatter.Holding());
  const int64_t took = TimedWaitingOpen();
  ASSERT_GE(took, 0);
  EXPECT_LT(took, kBudget / 3);
  EXPECT_EQ(Install("beta", "1", "C:\\Beta"), 0);
  EXPECT_EQ(PIDList().text, "beta;alpha;");
}

TEST_F(TurnstileTest, AHeldFileIsReachedSoonAfterItsHolderLetsGo) {
  ASSERT_EQ(Install("alpha", "1", "C:\\Alpha"), 0);
  for (const bool denied : {false, true}) {
    SCOPED_TRACE(denied ? "turnstile denied" : "turnstile held by a squatter");
    WindowsFaultModel::Settings settings;
    settings.turnstileDenied = denied;
    WindowsFaultModel model(settings);
    std::optional<Squatter> squatter;
    if (!denied) squatter.emplace(path_);
    TimedHolder holder(path_, 150);
    ASSERT_TRUE(holder.Holding());
    const int64_t took = TimedWaitingOpen();
    EXPECT_GE(took, 100);
    EXPECT_LT(took, kBudget / 3);
  }
}

}  // namespace
}  // namespace apprepo::exports_test

namespace apprepo::testing {
namespace {

bool CopyRecord(TBigTable&, void* opaque, int32_t id, int32_t position, const uint8_t* data, int32_t length) {
  auto* event = static_cast<TUpdateFieldEvent*>(opaque);
  event->Writer->PutBytes(data, length);
  return event->NoteWritten(id, position);
}

// Refuses for good every rename of the rewrite's file and of the table renamed aside: the second
// rename of a replacement and the rename back both fail.
class SecondRenamesRefused final : public faults::Observer {
 public:
  SecondRenamesRefused() : previous_(faults::SetObserver(this)) {}
  ~SecondRenamesRefused() override { faults::SetObserver(previous_); }
  faults::Verdict Before(const faults::Operation& operation) override {
    const auto endsWith = [&](const char* suffix) {
      const std::string s(suffix);
      return operation.path.size() >= s.size() && operation.path.compare(operation.path.size() - s.size(), s.size(), s) == 0;
    };
    if (operation.op == faults::FileOp::Rename && (endsWith(".~new") || endsWith(".~old"))) {
      return {faults::Verdict::AccessDenied};
    }
    return {};
  }

 private:
  faults::Observer* previous_;
};

class RefusedReplacement : public TableTest {
 protected:
  std::unique_ptr<TBigTable> MakeTable(const std::string& path) {
    auto table = OpenTable(path);
    for (const char* data : {"r1", "r2", "r3", "r4", "r5"}) table->AddData(data);
    table->FlushToFile(false, false);
    table->Delete(5);
    return table;
  }
};

TEST_F(RefusedReplacement, TwoFailedRenamesNeverEmptyTheTable) {
  const std::string path = PathOf("t.bt");
  {
    auto table = MakeTable(path);
    const ScopedSharingWait wait(50);
    SecondRenamesRefused refused;
    EXPECT_THROW(table->Rewrite(0, CopyRecord), EOSError);
  }
  // A read first: it must find the records, never make an empty table.
  auto reopened = OpenTable(path, 0x40);
  EXPECT_EQ(IDs(*reopened, OrderByID), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Read(*reopened, 4), "r4");
}

TEST_F(RefusedReplacement, TheTableRenamedAsideIsTakenBackWhenNothingElseIsLeft) {
  const std::string path = PathOf("t.bt");
  MakeTable(path)->FlushToFile(true, true);
  ASSERT_TRUE(RenameFile(path, path + ".~old", false));
  auto reopened = OpenTable(path, 0x40);
  EXPECT_EQ(IDs(*reopened, OrderByID), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_FALSE(Exists(path + ".~old"));
}

}  // namespace
}  // namespace apprepo::testing

namespace apprepo::exports_test {
namespace {

// A second name or a link where the register's files should be: nothing is written through it.
class PlantedNames : public RepositoryTest {};

TEST_F(PlantedNames, AFileWithASecondNameIsNeverWritten) {
  const std::string victim = folder_ + "\\victim.bin";
  {
    FileHandle file = CreateNewFile(victim);
    ASSERT_TRUE(file.IsOpen());
    file.Write("precious", 8);
  }
  for (const std::string& planted : {path_, path_ + ".~jrn"}) {
    SCOPED_TRACE(planted);
    DeleteFileAt(planted);
    ASSERT_TRUE(::CreateHardLinkW(WidePath(planted).c_str(), WidePath(victim).c_str(), nullptr)) << ::GetLastError();
    EXPECT_EQ(Install("alpha", "1", "C:\\Alpha"), -1);
    FileHandle file = OpenExistingFile(victim, false, FileShare::ReadWrite);
    char bytes[16] = {};
    EXPECT_EQ(file.Read(bytes, sizeof bytes), 8);
    EXPECT_EQ(std::string(bytes, 8), "precious");
    file.Close();
    DeleteFileAt(planted);
  }
  DeleteFileAt(victim);
}

}  // namespace
}  // namespace apprepo::exports_test

namespace apprepo::exports_test {
namespace {

// A writer froze the last-write time and wrote as many bytes as were there: the stamp still tells.
class FrozenLastWriteTime : public RepositoryTest {
 protected:
  FileStamp StampNow() {
    FileStamp stamp;
    FileHandle file = OpenExistingFile(path_, false, FileShare::ReadWrite);
    EXPECT_TRUE(file.IsOpen() && file.Stamp(stamp));
    return stamp;
  }
};

TEST_F(FrozenLastWriteTime, AWriteInPlaceChangesTheStamp) {
  ASSERT_EQ(Install("alpha", "1", "C:\\Alpha"), 0);
  const FileStamp before = StampNow();
  EXPECT_NE(before.file | before.fileHigh, 0u);
  SleepMilliseconds(20);
  {
    WindowsFaultModel::Settings settings;
    settings.frozenLastWriteTime = true;
    WindowsFaultModel model(settings);
    FileHandle writer = OpenExistingFile(path_, true, FileShare::ReadWrite);
    ASSERT_TRUE(writer.IsOpen());
    char head[8] = {};
    ASSERT_EQ(writer.Read(head, sizeof head), 8);
    ASSERT_EQ(writer.Seek(0, kSeekBegin), 0);
    writer.Write(head, sizeof head);
    writer.Close();
    const FileStamp after = StampNow();
    ASSERT_EQ(after.changed, before.changed) << "the model did not freeze the last-write time";
    EXPECT_EQ(after.size, before.size);
    EXPECT_FALSE(after == before);
  }
  EXPECT_EQ(Query("alpha").version, "1");
}

// The register's folder as an elevated process must not trust it: every call answers -1 and
// nothing is written.
struct FolderCase {
  const char* name;
  bool above;  // the folder above the register's rather than its own
  bool junction;  // else owned by another user
  bool refused;
};

class RefusedFolder : public RepositoryTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(RefusedFolder, CallsAnswerAsTheFolderAllows) {
  if (CheckFolderForWriting(path_).refusal != FolderRefusal::None) GTEST_SKIP() << "the test's own folder is refused";
  ASSERT_EQ(Install("alpha", "1", "C:\\Alpha"), 0);
  const FolderCase& param = GetParam();
  const std::string folder = param.above ? folder_.substr(0, folder_.rfind('\\')) : folder_;
  WindowsFaultModel::Settings settings;
  (param.junction ? settings.reparsePointFolder : settings.foreignOwnedFolder) = folder;
  {
    WindowsFaultModel model(settings);
    const FolderCheck check = CheckFolderForWriting(path_);
    if (!param.refused) {
      EXPECT_EQ(check.refusal, FolderRefusal::None);
      EXPECT_EQ(Install("beta", "1", "C:\\Beta"), 0);
      EXPECT_EQ(Remove("beta"), 0);
    } else {
      EXPECT_EQ(check.refusal, param.junction ? FolderRefusal::ReparsePoint : FolderRefusal::ForeignOwner);
      EXPECT_EQ(check.folder, folder);
      EXPECT_EQ(Install("beta", "1", "C:\\Beta"), -1);
      EXPECT_EQ(Remove("alpha"), -1);
      EXPECT_EQ(SetExt("alpha", "Colour", "red"), -1);
      EXPECT_EQ(Query("alpha").result, -1);
      EXPECT_EQ(PIDList().result, -1);
    }
  }
  EXPECT_EQ(PIDList().text, "alpha;");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, RefusedFolder,
    ::testing::Values(FolderCase{"OwnedByAnotherUser", false, false, true},
                      FolderCase{"AJunction", false, true, true},
                      FolderCase{"AJunctionAbove", true, true, true},
                      FolderCase{"AFolderAboveOwnedByAnotherUser", true, false, false}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST(FolderCheck, APathWithoutFoldersOrWithMissingOnesPasses) {
  for (const char* path : {"AppRepo.info", "C:\\no such folder 7f3a\\Common\\AppRepo.info"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(CheckFolderForWriting(path).refusal, FolderRefusal::None);
  }
}

}  // namespace
}  // namespace apprepo::exports_test

// The exported calls side by side with SQLite doing the same work per call, in the same run: blocks
// of calls of ours alternate with blocks of the same work in SQLite (open, one prepared statement,
// close; synchronous=FULL where it writes), and the counters give both times and their ratio
// (ours / SQLite, below 1 when ours is faster). The reading calls also time the floor of a call:
// opening, locking, mapping and closing the same file. heap_peak is the most heap one call of ours
// held beyond what was in use before it; the mapped file (file_bytes) comes on top.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "CountingAllocator.h"
#include "VNAppRepo.h"
#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryLocation.h"
#include "platform/FileFaults.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

using Clock = std::chrono::steady_clock;
using WString = std::basic_string<WCHAR>;

constexpr const char* kExtName = "Color";
// Changing benchmarks put the files back after this many calls, so the register keeps its size.
constexpr int64_t kCallsBeforeRestore = 64;

std::string PidOf(int64_t n) { return "{PID-" + std::to_string(n * 7919 % 1000003) + "}"; }
std::string VerOf(int64_t n) { return "1.0." + std::to_string(n); }
std::string PathOf(int64_t n) { return "C:\\Program Files\\Vendor\\App" + std::to_string(n); }
std::string NameOf(int64_t n) { return "Application " + std::to_string(n); }

WString W(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return WString(wide.begin(), wide.end());
}

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Must(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "sqlite"));
  }
}

// One SQLite connection for one call: opened, configured, closed.
class SqliteCall {
 public:
  SqliteCall(const std::string& path, bool writes) {
    Must(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db_, "open");
    if (writes) Exec("PRAGMA synchronous=FULL");
  }
  ~SqliteCall() { sqlite3_close(db_); }
  SqliteCall(const SqliteCall&) = delete;
  SqliteCall& operator=(const SqliteCall&) = delete;

  void Exec(const char* sql) { Must(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    Must(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), db_, sql);
    return statement;
  }
  sqlite3* Db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized at the end of its scope.
class Statement {
 public:
  Statement(SqliteCall& call, const char* sql) : db_(call.Db()), statement_(call.Prepare(sql)) {}
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void Bind(int index, const std::string& text) {
    Must(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT), db_,
         "bind");
  }
  int Step() {
    const int rc = sqlite3_step(statement_);
    Must(rc, db_, "step");
    return rc;
  }
  void Reset() { sqlite3_reset(statement_); }
  std::string Column(int index) const {
    const unsigned char* text = sqlite3_column_text(statement_, index);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_;
};

constexpr const char* kCreateApps =
    "CREATE TABLE apps (PID TEXT PRIMARY KEY, Ver TEXT, AppPath TEXT, AppName TEXT, Main TEXT, Exccmd TEXT, "
    "SvcID TEXT, SvcBin TEXT, EventPlan TEXT, ext_Color TEXT)";
constexpr const char* kReplaceApp =
    "INSERT OR REPLACE INTO apps (PID, Ver, AppPath, AppName, Main, Exccmd, SvcID, SvcBin, EventPlan) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The files of both sides, built once per size: the fixtures stay, the working copies are what
// the calls use (the repository at its real path below a drive C: of the benchmark's own).
class CompareFixtures {
 public:
  CompareFixtures() {
    std::filesystem::create_directories(folder_);
    prefixVariable_ = "VNAPPREPO_PREFIX=" + folder_.string();
    putenv(prefixVariable_.data());
    repository_ = GetRepositoryPath();
    repositoryHost_ = HostPath(repository_);
    std::filesystem::create_directories(std::filesystem::path(repositoryHost_).parent_path());
  }
  ~CompareFixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  const std::string& RepositoryHostPath() const { return repositoryHost_; }
  const std::string& RepositoryPath() const { return repository_; }
  std::string SqlitePath() const { return (folder_ / "apps.db").string(); }

  // Puts the working copies of both sides at count applications, with drive C: back at this
  // benchmark's folder (other benchmarks of the program point it elsewhere).
  void Restore(int64_t count) {
    putenv(prefixVariable_.data());
    const Files& files = FilesOf(count);
    std::filesystem::copy_file(files.ours, repositoryHost_, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(files.sqlite, SqlitePath(), std::filesystem::copy_options::overwrite_existing);
    std::error_code ignored;
    std::filesystem::remove(repositoryHost_ + ".~jrn", ignored);
    std::filesystem::remove(SqlitePath() + "-journal", ignored);
  }

 private:
  struct Files {
    std::string ours, sqlite;
  };

  const Files& FilesOf(int64_t count) {
    auto found = files_.find(count);
    if (found != files_.end()) return found->second;
    Files files{(folder_ / ("repo-" + std::to_string(count) + ".info")).string(),
                (folder_ / ("apps-" + std::to_string(count) + ".db")).string()};
    BuildOurs(count);
    std::filesystem::copy_file(repositoryHost_, files.ours, std::filesystem::copy_options::overwrite_existing);
    BuildSqlite(count, files.sqlite);
    return files_.emplace(count, files).first->second;
  }

  void BuildOurs(int64_t count) {
    std::error_code ignored;
    std::filesystem::remove(repositoryHost_, ignored);
    {
      TAppRepoTable repo(repository_, kAppRepoTableName, 2);
      for (int64_t n = 0; n < count; ++n) {
        repo.NewRecord();
        repo.SetPID(PidOf(n));
        repo.SetVer(VerOf(n));
        repo.SetAppPath(PathOf(n));
        repo.SetAppName(NameOf(n));
        repo.SetMain("app.exe");
        repo.SetExccmd("--start");
        repo.Post();
      }
      repo.Flush(true);
    }
    // Defines the extension field once, as the first SetAppRepoExt of a register does.
    if (SetAppRepoExt(W(PidOf(0)).c_str(), W(kExtName).c_str(), W("blue").c_str()) != 0) {
      throw std::runtime_error("the extension field could not be defined");
    }
  }

  static void BuildSqlite(int64_t count, const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    SqliteCall call(path, true);
    call.Exec(kCreateApps);
    call.Exec("BEGIN");
    {
      Statement insert(call, kReplaceApp);
      for (int64_t n = 0; n < count; ++n) {
        const std::string values[] = {PidOf(n), VerOf(n), PathOf(n), NameOf(n), "app.exe", "--start", "", "", ""};
        for (int index = 0; index < 9; ++index) insert.Bind(index + 1, values[index]);
        insert.Step();
        insert.Reset();
      }
    }
    call.Exec("UPDATE apps SET ext_Color='blue' WHERE rowid=1");
    call.Exec("COMMIT");
  }

  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("apprepo-compare-" + std::to_string(::getpid()));
  std::string prefixVariable_;
  std::string repository_, repositoryHost_;
  std::map<int64_t, Files> files_;
};

CompareFixtures& Fixtures() {
  static CompareFixtures fixtures;
  return fixtures;
}

// Times both sides in alternating blocks of calls and reports them: a block of ours, then the
// same calls by SQLite (and, where set, the floor). Blocks rather than single calls, so that
// neither side runs on caches the other just emptied, while both still meet the same load.
class SideBySide {
 public:
  SideBySide(benchmark::State& state, bool changes) : state_(state), count_(state.range(0)), changes_(changes) {
    Fixtures().Restore(count_);
  }
  ~SideBySide() { Fixtures().Restore(count_); }

  // Times the floor of a call as well, in a block of its own after SQLite's.
  void SetFloor(std::function<void()> floor) { floor_ = std::move(floor); }

  template <typename Ours, typename Theirs>
  void Run(Ours&& ours, Theirs&& theirs) {
    int64_t call = 0;
    int64_t blockStart = 0;
    for (auto _ : state_) {
      if (changes_ && call > 0 && call % kCallsBeforeRestore == 0) Fixtures().Restore(count_);
      bench::ResetHeapPeak();
      const size_t heapBefore = bench::HeapBytesInUse();
      const auto start = Clock::now();
      const int32_t result = ours(call);
      const auto end = Clock::now();
      heapPeak_ = std::max(heapPeak_, bench::HeapPeakBytes() - heapBefore);
      if (result != 0) {
        state_.SkipWithError("a call of ours failed");
        break;
      }
      ours_ += end - start;
      state_.SetIterationTime(std::chrono::duration<double>(end - start).count());
      ++call;
      if (call - blockStart == kBlock) {
        RunBlock(theirs, blockStart, call);
        blockStart = call;
      }
    }
    if (call > blockStart) RunBlock(theirs, blockStart, call);
    Report(call);
    CountFileCalls(ours, call);
  }

  int64_t Count() const { return count_; }

 private:
  static constexpr int64_t kBlock = 16;
  static_assert(kCallsBeforeRestore % kBlock == 0, "SQLite's files are put back between blocks too");

  template <typename Theirs>
  void RunBlock(Theirs& theirs, int64_t first, int64_t end) {
    const auto start = Clock::now();
    for (int64_t call = first; call < end; ++call) theirs(call);
    const auto middle = Clock::now();
    if (floor_) {
      for (int64_t call = first; call < end; ++call) floor_();
    }
    theirs_ += middle - start;
    floorTime_ += Clock::now() - middle;
  }

  // The file calls one more call makes, as the platform's seam sees them (every system call on a
  // file or folder the library makes; where the seam is not built in, nothing is counted).
  template <typename Ours>
  void CountFileCalls(Ours& ours, int64_t call) {
    if (!faults::Available()) return;
    struct Counter final : faults::Observer {
      int64_t calls = 0;
      faults::Verdict Before(const faults::Operation&) override {
        ++calls;
        return {};
      }
    } counter;
    faults::Observer* previous = faults::SetObserver(&counter);
    ours(call);
    faults::SetObserver(previous);
    state_.counters["file_calls"] = static_cast<double>(counter.calls);
  }

  void Report(int64_t calls) {
    if (calls == 0) return;
    const double ours = Microseconds(ours_) / static_cast<double>(calls);
    const double theirs = Microseconds(theirs_) / static_cast<double>(calls);
    state_.counters["us_ours"] = ours;
    state_.counters["us_sqlite"] = theirs;
    state_.counters["ratio"] = ours / theirs;
    state_.counters["heap_peak"] = static_cast<double>(heapPeak_);
    state_.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(Fixtures().RepositoryHostPath()));
    if (floor_) {
      const double floor = Microseconds(floorTime_) / static_cast<double>(calls);
      state_.counters["us_floor"] = floor;
      state_.counters["ratio_floor"] = ours / floor;
    }
  }

  benchmark::State& state_;
  int64_t count_;
  bool changes_;
  std::function<void()> floor_;
  Clock::duration ours_{}, theirs_{}, floorTime_{};
  size_t heapPeak_ = 0;
};

// What a call cannot do without: open the file with sharing, lock it, map it, let go of it.
void OpenLockMapClose(const std::string& path) {
  FileHandle file = OpenExistingFile(path, false, FileShare::ReadWrite);
  MappedView view;
  if (!file.IsOpen() || view.Map(file, static_cast<uint64_t>(file.Size())) != MapResult::Mapped) {
    throw std::runtime_error("the floor could not map the repository");
  }
  benchmark::DoNotOptimize(view.Data()[0]);
  view.Release();
  file.Close();
}

// A caller's output buffer and the variable that points at it.
struct OutBuffer {
  explicit OutBuffer(size_t characters, const std::string& preset = {}) : storage(characters, WCHAR{0}) {
    const WString text = W(preset);
    std::copy(text.begin(), text.end(), storage.begin());
  }
  std::vector<WCHAR> storage;
  WCHAR* pointer = storage.data();
};

void BM_CompareQueryAppRepo(benchmark::State& state) {
  SideBySide side(state, false);
  const int64_t count = side.Count();
  OutBuffer version(256), path(1024), info(4096, "Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=");
  const std::string infoTemplate = "Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=";
  // The PID texts and the template are ready before a call: the caller has them at hand.
  std::vector<WString> pids;
  for (int64_t n = 0; n < count; ++n) pids.push_back(W(PidOf(n)));
  const WString infoTemplateText = W(infoTemplate);
  side.SetFloor([] { OpenLockMapClose(Fixtures().RepositoryPath()); });
  side.Run(
      [&](int64_t call) {
        std::copy(infoTemplateText.begin(), infoTemplateText.end(), info.storage.begin());
        info.storage[infoTemplateText.size()] = 0;
        return QueryAppRepo(pids[static_cast<size_t>(call * 7 % count)].c_str(), &version.pointer, &path.pointer,
                            &info.pointer);
      },
      [&](int64_t call) {
        SqliteCall db(Fixtures().SqlitePath(), false);
        Statement select(db,
                         "SELECT Ver, AppPath, AppName, Main, Exccmd, SvcID, SvcBin, EventPlan FROM apps WHERE PID=?");
        select.Bind(1, PidOf(call * 7 % count));
        if (select.Step() != SQLITE_ROW) throw std::runtime_error("SQLite did not find a PID");
        std::string fields;
        for (int index = 0; index < 8; ++index) fields += select.Column(index);
        benchmark::DoNotOptimize(fields);
      });
}

void InstallSqlite(const std::string& pid, const std::string& version) {
  SqliteCall db(Fixtures().SqlitePath(), true);
  Statement replace(db, kReplaceApp);
  const std::string values[] = {pid, version, "C:\\Program Files\\Vendor\\New", "New application", "C:\\new.exe",
                                "--go", "", "", ""};
  for (int index = 0; index < 9; ++index) replace.Bind(index + 1, values[index]);
  replace.Step();
}

int32_t InstallOurs(const std::string& pid, const std::string& version) {
  const WString p = W(pid), v = W(version), a = W("%WinDrive%Program Files\\Vendor\\New");
  const WString info = W("Name=New application;Main=%WinDrive%new.exe;Exccmd=--go");
  const WCHAR* infoPointer = info.c_str();
  return InstallAppToRepo(p.c_str(), v.c_str(), a.c_str(), &infoPointer);
}

void BM_CompareInstallNew(benchmark::State& state) {
  SideBySide side(state, true);
  // PIDs above the register's, a fresh one for every call until the files are put back.
  const int64_t first = side.Count() + 1;
  side.Run([&](int64_t call) { return InstallOurs(PidOf(first + call % kCallsBeforeRestore), "2.0"); },
           [&](int64_t call) { InstallSqlite(PidOf(first + call % kCallsBeforeRestore), "2.0"); });
}

void BM_CompareInstallExisting(benchmark::State& state) {
  SideBySide side(state, true);
  const int64_t count = side.Count();
  side.Run([&](int64_t call) { return InstallOurs(PidOf(call * 7 % count), "2.0"); },
           [&](int64_t call) { InstallSqlite(PidOf(call * 7 % count), "2.0"); });
}

void BM_CompareUpdateAppRepo(benchmark::State& state) {
  SideBySide side(state, true);
  const int64_t count = side.Count();
  side.Run(
      [&](int64_t call) {
        const WString pid = W(PidOf(call * 7 % count)), version = W("3.0"), path = W("C:\\Moved");
        return UpdateAppRepo(pid.c_str(), version.c_str(), path.c_str());
      },
      [&](int64_t call) {
        SqliteCall db(Fixtures().SqlitePath(), true);
        Statement update(db, "UPDATE apps SET Ver=?, AppPath=? WHERE PID=?");
        update.Bind(1, "3.0");
        update.Bind(2, "C:\\Moved");
        update.Bind(3, PidOf(call * 7 % count));
        update.Step();
        if (sqlite3_changes(db.Db()) != 1) throw std::runtime_error("SQLite updated no row");
      });
}

void BM_CompareGetAppRepoPIDList(benchmark::State& state) {
  SideBySide side(state, false);
  // Room for every PID and its separator.
  OutBuffer list(static_cast<size_t>(side.Count()) * 16 + 16);
  side.Run([&](int64_t) { return GetAppRepoPIDList(&list.pointer); },
           [&](int64_t) {
             SqliteCall db(Fixtures().SqlitePath(), false);
             Statement select(db, "SELECT PID FROM apps ORDER BY rowid DESC");
             std::string text;
             while (select.Step() == SQLITE_ROW) {
               text += select.Column(0);
               text += ';';
             }
             benchmark::DoNotOptimize(text);
           });
}

void BM_CompareSetAppRepoExt(benchmark::State& state) {
  SideBySide side(state, true);
  const int64_t count = side.Count();
  side.Run(
      [&](int64_t call) {
        const WString pid = W(PidOf(call * 7 % count)), name = W(kExtName), value = W("green");
        return SetAppRepoExt(pid.c_str(), name.c_str(), value.c_str());
      },
      [&](int64_t call) {
        SqliteCall db(Fixtures().SqlitePath(), true);
        Statement update(db, "UPDATE apps SET ext_Color=? WHERE PID=?");
        update.Bind(1, "green");
        update.Bind(2, PidOf(call * 7 % count));
        update.Step();
        if (sqlite3_changes(db.Db()) != 1) throw std::runtime_error("SQLite updated no row");
      });
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_CompareQueryAppRepo)->Apply(Sizes);
BENCHMARK(BM_CompareInstallNew)->Apply(Sizes);
BENCHMARK(BM_CompareInstallExisting)->Apply(Sizes);
BENCHMARK(BM_CompareUpdateAppRepo)->Apply(Sizes);
BENCHMARK(BM_CompareGetAppRepoPIDList)->Apply(Sizes);
BENCHMARK(BM_CompareSetAppRepoExt)->Apply(Sizes);

}  // namespace
}  // namespace apprepo

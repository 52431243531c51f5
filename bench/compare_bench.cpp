// The exported calls side by side with SQLite doing the same work per call, in the same run: blocks
// of calls of ours alternate with blocks of the same work in SQLite (open, one prepared statement,
// close; synchronous=FULL where it writes), and the counters give the times and their ratios
// (ours / SQLite, below 1 when ours is faster). Every other block of ours is of first calls: before
// each (and not timed) the process forgets the indexes it decoded, so the call meets the register
// as the first call of a fresh process does; the blocks between are of repeated calls. The reading
// calls also time the floor of a call: opening, locking, mapping and closing the same file.
// heap_peak_* is the most heap one call of ours held beyond what was in use before it; the mapped
// file (file_bytes) comes on top. The system calls of a call are counted by apprepo_callcounts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "CompareCalls.h"
#include "SqliteCalls.h"
#include "CountingAllocator.h"
#include "apprepo/AppRepoTable.h"
#include "bigtable/DecodedIndexCache.h"
#include "exports/RepositoryLocation.h"
#include "platform/FileFaults.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

using Clock = std::chrono::steady_clock;
using compare::kCallsBeforeRestore;
using compare::PidOf;
using compare::SqliteCall;
using compare::Statement;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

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
    std::filesystem::copy_file(files.ours + ".~jrn", repositoryHost_ + ".~jrn",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(files.sqlite, SqlitePath(), std::filesystem::copy_options::overwrite_existing);
    std::error_code ignored;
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
    compare::BuildRegister(repository_, count);
    // With the journal its first change left, as every register that has seen a change has one.
    std::filesystem::copy_file(repositoryHost_, files.ours, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(repositoryHost_ + ".~jrn", files.ours + ".~jrn",
                               std::filesystem::copy_options::overwrite_existing);
    BuildSqlite(count, files.sqlite);
    return files_.emplace(count, files).first->second;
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
        const std::string values[] = {PidOf(n),  compare::VerOf(n), compare::PathOf(n), compare::NameOf(n), "app.exe",
                                      "--start", "",                "",                 ""};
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
// neither side runs on caches the other just emptied, while both still meet the same load. The
// blocks of ours take turns: first calls, then repeated calls.
class SideBySide {
 public:
  SideBySide(benchmark::State& state, bool changes)
      : state_(state),
        count_(state.range(0)),
        changes_(changes),
        // A run too short for two blocks of each kind takes turns call by call.
        block_(state.max_iterations >= 4 * kBlock ? kBlock : 1) {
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
      const bool first = (call / block_) % 2 == 0;
      Kind& kind = first ? first_ : repeated_;
      if (first) DropDecodedIndexes();
      bench::ResetHeapPeak();
      const size_t heapBefore = bench::HeapBytesInUse();
      const auto start = Clock::now();
      const int32_t result = ours(call);
      const auto end = Clock::now();
      kind.heapPeak = std::max(kind.heapPeak, bench::HeapPeakBytes() - heapBefore);
      if (result != 0) {
        state_.SkipWithError("a call of ours failed");
        break;
      }
      kind.time += end - start;
      ++kind.calls;
      state_.SetIterationTime(std::chrono::duration<double>(end - start).count());
      ++call;
      if (call - blockStart == block_) {
        RunBlock(theirs, blockStart, call);
        blockStart = call;
      }
    }
    if (call > blockStart) RunBlock(theirs, blockStart, call);
    Report();
    CountFileCalls(ours, call);
  }

  int64_t Count() const { return count_; }

 private:
  static constexpr int64_t kBlock = 16;
  // A restore falls before a block of first calls, so a repeated call never meets a file just put
  // back, and between blocks of SQLite too.
  static_assert(kCallsBeforeRestore % (2 * kBlock) == 0);

  struct Kind {
    Clock::duration time{};
    int64_t calls = 0;
    size_t heapPeak = 0;
  };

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
    theirCalls_ += end - first;
  }

  // The file calls of a first and of a repeated call, as the platform's seam sees them (every
  // system call on a file or folder the library makes; where the seam is not built in, nothing is
  // counted).
  template <typename Ours>
  void CountFileCalls(Ours& ours, int64_t call) {
    if (!faults::Available()) return;
    struct Counter final : faults::Observer {
      int64_t calls = 0;
      faults::Verdict Before(const faults::Operation&) override {
        ++calls;
        return {};
      }
    };
    const auto count = [&](int64_t n) {
      Counter counter;
      faults::Observer* previous = faults::SetObserver(&counter);
      ours(n);
      faults::SetObserver(previous);
      return static_cast<double>(counter.calls);
    };
    DropDecodedIndexes();
    state_.counters["file_calls_first"] = count(call);
    state_.counters["file_calls_repeated"] = count(call + 1);
  }

  void Report() {
    if (theirCalls_ == 0) return;
    const double theirs = Microseconds(theirs_) / static_cast<double>(theirCalls_);
    const double floor = Microseconds(floorTime_) / static_cast<double>(theirCalls_);
    state_.counters["us_sqlite"] = theirs;
    if (floor_) state_.counters["us_floor"] = floor;
    state_.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(Fixtures().RepositoryHostPath()));
    for (const auto& [kind, name] : {std::pair{&first_, "first"}, std::pair{&repeated_, "repeated"}}) {
      if (kind->calls == 0) continue;
      const double ours = Microseconds(kind->time) / static_cast<double>(kind->calls);
      state_.counters[std::string("us_") + name] = ours;
      state_.counters[std::string("ratio_") + name] = ours / theirs;
      state_.counters[std::string("heap_peak_") + name] = static_cast<double>(kind->heapPeak);
      if (floor_) state_.counters[std::string("ratio_floor_") + name] = ours / floor;
    }
  }

  benchmark::State& state_;
  int64_t count_;
  bool changes_;
  int64_t block_;
  std::function<void()> floor_;
  Kind first_, repeated_;
  Clock::duration theirs_{}, floorTime_{};
  int64_t theirCalls_ = 0;
};

void BM_CompareQueryAppRepo(benchmark::State& state) {
  SideBySide side(state, false);
  compare::OurCalls ours(side.Count());
  side.SetFloor([] { benchmark::DoNotOptimize(compare::OpenLockMapClose(Fixtures().RepositoryPath())); });
  side.Run([&](int64_t call) { return ours.Query(call); },
           [&](int64_t call) {
             benchmark::DoNotOptimize(compare::SqliteQuery(Fixtures().SqlitePath(), PidOf(ours.Existing(call))));
           });
}

// A process of apprepo_firstcall: how long it ran, from its spawning to its end, and how long its
// call took by its own clock.
struct FreshProcess {
  double processUs = 0, callUs = 0;
};

FreshProcess SpawnFirstCall(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = APPREPO_FIRSTCALL_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("no pipe for apprepo_firstcall");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  const auto start = Clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[64];
  for (ssize_t got; spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0) text.append(buffer, static_cast<size_t>(got));
    else if (errno != EINTR) break;
  }
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("apprepo_firstcall " + arguments[0] + " failed");
  }
  return {Microseconds(Clock::now() - start), std::strtod(text.c_str(), nullptr)};
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// QueryAppRepo as the first call of a fresh process, beside SQLite's query as the first of one:
// each sample spawns three processes of one program, in an order that turns, one that queries our
// register, one that queries SQLite's file and one that only starts and ends. The counters are
// medians: each call by the process's own clock, and each process's run less the start-up (the
// run of the one that makes no call).
void BM_CompareQueryFresh(benchmark::State& state) {
  const int64_t count = state.range(0);
  Fixtures().Restore(count);
  std::vector<double> oursCall, theirsCall, oursProcess, theirsProcess, startup;
  int64_t call = 0;
  try {
    for (auto _ : state) {
      const std::string pid = PidOf(call * 7 % count);
      for (int turn = 0; turn < 3; ++turn) {
        switch ((call + turn) % 3) {
          case 0: {
            const FreshProcess ours = SpawnFirstCall({"ours", pid});
            oursCall.push_back(ours.callUs);
            oursProcess.push_back(ours.processUs);
            state.SetIterationTime(ours.processUs / 1e6);
            break;
          }
          case 1: {
            const FreshProcess theirs = SpawnFirstCall({"sqlite", pid, Fixtures().SqlitePath()});
            theirsCall.push_back(theirs.callUs);
            theirsProcess.push_back(theirs.processUs);
            break;
          }
          default:
            startup.push_back(SpawnFirstCall({"none", pid}).processUs);
        }
      }
      ++call;
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  const double start = Median(startup);
  state.counters["us_fresh"] = Median(oursCall);
  state.counters["us_fresh_sqlite"] = Median(theirsCall);
  state.counters["ratio_fresh"] = Median(oursCall) / Median(theirsCall);
  state.counters["us_fresh_process"] = Median(oursProcess) - start;
  state.counters["us_fresh_process_sqlite"] = Median(theirsProcess) - start;
  state.counters["us_startup"] = start;
  state.counters["samples"] = static_cast<double>(call);
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(Fixtures().RepositoryHostPath()));
  state.counters["sqlite_file_bytes"] = static_cast<double>(std::filesystem::file_size(Fixtures().SqlitePath()));
}

void InstallSqlite(const std::string& pid, const std::string& version) {
  SqliteCall db(Fixtures().SqlitePath(), true);
  Statement replace(db, kReplaceApp);
  const std::string values[] = {pid, version, "C:\\Program Files\\Vendor\\New", "New application", "C:\\new.exe",
                                "--go", "", "", ""};
  for (int index = 0; index < 9; ++index) replace.Bind(index + 1, values[index]);
  replace.Step();
}

void BM_CompareInstallNew(benchmark::State& state) {
  SideBySide side(state, true);
  compare::OurCalls ours(side.Count());
  side.Run([&](int64_t call) { return ours.InstallNew(call); },
           [&](int64_t call) { InstallSqlite(PidOf(ours.New(call)), "2.0"); });
}

void BM_CompareInstallExisting(benchmark::State& state) {
  SideBySide side(state, true);
  compare::OurCalls ours(side.Count());
  side.Run([&](int64_t call) { return ours.InstallExisting(call); },
           [&](int64_t call) { InstallSqlite(PidOf(ours.Existing(call)), "2.0"); });
}

void BM_CompareUpdateAppRepo(benchmark::State& state) {
  SideBySide side(state, true);
  compare::OurCalls ours(side.Count());
  side.Run([&](int64_t call) { return ours.Update(call); },
           [&](int64_t call) {
             SqliteCall db(Fixtures().SqlitePath(), true);
             Statement update(db, "UPDATE apps SET Ver=?, AppPath=? WHERE PID=?");
             update.Bind(1, "3.0");
             update.Bind(2, "C:\\Moved");
             update.Bind(3, PidOf(ours.Existing(call)));
             update.Step();
             if (sqlite3_changes(db.Db()) != 1) throw std::runtime_error("SQLite updated no row");
           });
}

void BM_CompareGetAppRepoPIDList(benchmark::State& state) {
  SideBySide side(state, false);
  compare::OurCalls ours(side.Count());
  side.Run([&](int64_t call) { return ours.PidList(call); },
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
  // What the heap of a call is measured against: the list it answers.
  state.counters["answer_bytes"] = static_cast<double>(ours.PidListAnswerBytes());
}

void BM_CompareSetAppRepoExt(benchmark::State& state) {
  SideBySide side(state, true);
  compare::OurCalls ours(side.Count());
  side.Run([&](int64_t call) { return ours.SetExt(call); },
           [&](int64_t call) {
             SqliteCall db(Fixtures().SqlitePath(), true);
             Statement update(db, "UPDATE apps SET ext_Color=? WHERE PID=?");
             update.Bind(1, "green");
             update.Bind(2, PidOf(ours.Existing(call)));
             update.Step();
             if (sqlite3_changes(db.Db()) != 1) throw std::runtime_error("SQLite updated no row");
           });
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);
}
// Reading calls also at a million applications, where building the files takes most of the time.
void LargeSizes(benchmark::internal::Benchmark* b) {
  Sizes(b);
  b->Arg(1000000);
}
BENCHMARK(BM_CompareQueryAppRepo)->Apply(LargeSizes);
BENCHMARK(BM_CompareQueryFresh)->Arg(10000)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompareInstallNew)->Apply(Sizes);
BENCHMARK(BM_CompareInstallExisting)->Apply(Sizes);
BENCHMARK(BM_CompareUpdateAppRepo)->Apply(Sizes);
BENCHMARK(BM_CompareGetAppRepoPIDList)->Apply(Sizes);
BENCHMARK(BM_CompareSetAppRepoExt)->Apply(Sizes);

}  // namespace
}  // namespace apprepo

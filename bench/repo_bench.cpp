// The repository's two hot calls on tables of 100, 10,000 and 100,000 applications: looking an
// application up by PID (the call's open past the gate, find, read the nine fields, close) and registering one (open,
// add, flush, close). Each call decodes the file's index once, so its cost should grow with the
// number of records, not faster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>

#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryCall.h"

namespace apprepo {
namespace {

std::string PidOf(int64_t n) { return "{PID-" + std::to_string(n * 7919 % 1000003) + "}"; }

// The fixture files, built once per size and removed at exit.
class RepoFixtures {
 public:
  ~RepoFixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A repository file holding count applications.
  const std::string& FileOf(int64_t count) {
    auto found = files_.find(count);
    if (found != files_.end()) return found->second;
    const std::string path = (folder_ / ("repo-" + std::to_string(count) + ".info")).string();
    std::filesystem::create_directories(folder_);
    std::filesystem::remove(path);
    TAppRepoTable repo(path, kAppRepoTableName, 2);
    for (int64_t n = 0; n < count; ++n) {
      repo.NewRecord();
      repo.SetPID(PidOf(n));
      repo.SetVer("1.0." + std::to_string(n));
      repo.SetAppPath("%WinDrive%\\Program Files\\Vendor\\App" + std::to_string(n));
      repo.SetAppName("Application " + std::to_string(n));
      repo.SetMain("app.exe");
      repo.SetExccmd("--start");
      repo.SetSvcID("");
      repo.SetSvcBin("");
      repo.SetEventPlan("");
      repo.Post();
    }
    repo.Flush(true);
    return files_.emplace(count, path).first->second;
  }

  // A scratch copy of the file of count applications, for calls that change it.
  std::string FreshCopyOf(int64_t count) {
    const std::string copy = (folder_ / "scratch.info").string();
    std::filesystem::copy_file(FileOf(count), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
  }

 private:
  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("apprepo-bench-" + std::to_string(getpid()));
  std::map<int64_t, std::string> files_;
};

RepoFixtures& Fixtures() {
  static RepoFixtures fixtures;
  return fixtures;
}

void BM_RepoFindByPID(benchmark::State& state) {
  const int64_t count = state.range(0);
  const std::string& path = Fixtures().FileOf(count);
  int64_t n = 0;
  for (auto _ : state) {
    // As a reading call opens it: through the gate, sharing the file with others.
    RepositoryCall call(path);
    std::unique_ptr<TAppRepoTable> table = call.OpenTable(kOpenModeShared);
    if (table == nullptr) {
      state.SkipWithError("the call could not open the repository");
      break;
    }
    TAppRepoTable& repo = *table;
    const bool found = repo.FindBy("PID", Variant(PidOf(n % count)));
    std::string fields = repo.GetPID() + repo.GetVer() + repo.GetAppPath() + repo.GetAppName() +
                         repo.GetMain() + repo.GetExccmd() + repo.GetSvcID() + repo.GetSvcBin() +
                         repo.GetEventPlan();
    benchmark::DoNotOptimize(fields);
    if (!found) state.SkipWithError("a registered PID was not found");
    n += 7;
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_RepoFindByPID)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_RepoRegister(benchmark::State& state) {
  const int64_t count = state.range(0);
  Fixtures().FileOf(count);
  int64_t n = count;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Fixtures().FreshCopyOf(count);
    state.ResumeTiming();
    TAppRepoTable repo(path, kAppRepoTableName, 2);
    if (repo.FindBy("PID", Variant(PidOf(n)))) state.SkipWithError("the new PID exists already");
    repo.NewRecord();
    repo.SetPID(PidOf(n));
    repo.SetVer("2.0");
    repo.SetAppPath("%WinDrive%\\Program Files\\Vendor\\New");
    repo.SetAppName("New application");
    repo.Post();
    repo.Flush(true);
    ++n;
  }
  state.SetComplexityN(count);
}
BENCHMARK(BM_RepoRegister)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Complexity();

// Compaction of a register whose every application was changed once (as many dead copies as live
// records: the least that makes a change compact it), against BM_RepoRegister's one change of
// the same register: counter changes_worth says how many changes the compaction costs. The
// changes that made the dead copies number at least the live records, so each pays for a
// compaction with about changes_worth / count of a change.
void BM_RepoCompactAfterOneChangeEach(benchmark::State& state) {
  const int64_t count = state.range(0);
  const std::string wasteful = Fixtures().FileOf(count) + ".wasteful";
  {
    std::filesystem::copy_file(Fixtures().FileOf(count), wasteful, std::filesystem::copy_options::overwrite_existing);
    TAppRepoTable repo(wasteful, kAppRepoTableName, 2);
    for (int64_t n = 0; n < count; ++n) {
      repo.FindBy("PID", Variant(PidOf(n)));
      repo.EditRecord();
      repo.SetVer("1.1." + std::to_string(n));
      repo.Post();
    }
    repo.Flush(true);
  }
  double changeSeconds = 0;
  {
    // One ordinary change of the same register, for the ratio.
    const std::string copy = Fixtures().FreshCopyOf(count);
    const auto start = std::chrono::steady_clock::now();
    TAppRepoTable repo(copy, kAppRepoTableName, 2);
    repo.NewRecord();
    repo.SetPID("{compare}");
    repo.Post();
    repo.Flush(true);
    changeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const std::string scratch = wasteful + ".scratch";
  double compactSeconds = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(wasteful, scratch, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    TAppRepoTable repo(scratch, kAppRepoTableName, 2);
    repo.Table().Compact();
    compactSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++rounds;
  }
  state.counters["changes_worth"] = rounds > 0 ? compactSeconds / rounds / changeSeconds : 0;
  state.counters["bytes_before"] = static_cast<double>(std::filesystem::file_size(wasteful));
  state.counters["bytes_after"] = static_cast<double>(std::filesystem::file_size(scratch));
  std::filesystem::remove(wasteful);
  std::filesystem::remove(scratch);
}
BENCHMARK(BM_RepoCompactAfterOneChangeEach)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace apprepo

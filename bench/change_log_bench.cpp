// What the change log costs a change, side by side: the same update of one application, with its
// log line and without, on a register of 1,000 applications; and how soon a waiter sees a change
// another thread or another process commits (the system's folder notification, then the log's
// new line).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "VNAppRepo.h"
#include "apprepo/AppRepoTable.h"
#include "apprepo/ChangeLog.h"
#include "apprepo/ChangeWatch.h"
#include "exports/ExportCalls.h"
#include "exports/RepositoryCall.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

std::string PidOf(int64_t n) { return "{PID-" + std::to_string(n) + "}"; }

// A register of count applications at the machine's place, with no log beside it yet.
class LoggedRegister {
 public:
  explicit LoggedRegister(int64_t count) {
    ::setenv("VNAPPREPO_PREFIX", (folder_ / "prefix").c_str(), 1);
    path_ = GetRepositoryPath();
    CreateFolders(path_.substr(0, path_.rfind('\\')));
    TAppRepoTable repo(path_, kAppRepoTableName, 2);
    for (int64_t n = 0; n < count; ++n) {
      repo.NewRecord();
      repo.SetPID(PidOf(n));
      repo.SetVer("1.0");
      repo.SetAppPath("C:\\Program Files\\Vendor\\App" + std::to_string(n));
      repo.SetAppName("Application " + std::to_string(n));
      repo.Post();
    }
    repo.Flush(true);
  }
  ~LoggedRegister() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("apprepo-changelog-" + std::to_string(getpid()));
  std::string path_;
};

// UpdateAppRepo's steps, with the log line or without it.
bool Update(const std::string& path, const std::string& pid, const std::string& version, bool logged) {
  RepositoryCall call(path);
  std::unique_ptr<TAppRepoTable> table;
  if (OpenApplication(call, kOpenModeExclusive, pid, table) != kResultOK) return false;
  const std::string oldVersion = table->GetVer();
  table->EditRecord();
  table->SetVer(version);
  table->SetAppPath("C:\\Updated");
  if (!PostTaken(*table)) return false;
  CommitChange(*table);
  if (logged) AppendChange(call.Path(), table->Table().GetFileHandle(), {kActionUpdate, pid, oldVersion, version, {}, {}});
  return true;
}

void RunUpdates(benchmark::State& state, bool logged) {
  const int64_t count = state.range(0);
  const LoggedRegister repo(count);
  int64_t n = 0;
  for (auto _ : state) {
    if (!Update(repo.Path(), PidOf(n % count), std::to_string(n), logged)) state.SkipWithError("the update failed");
    ++n;
  }
}

void BM_ChangeWithoutLogLine(benchmark::State& state) { RunUpdates(state, false); }
void BM_ChangeWithLogLine(benchmark::State& state) { RunUpdates(state, true); }

// From the end of another thread's committed change to the waiter's wake with its line.
void BM_ChangeSeenByWaiter(benchmark::State& state) {
  const LoggedRegister repo(1000);
  const WCHAR pid[] = {'{', 'P', 'I', 'D', '-', '1', '}', 0}, version[] = {'2', 0}, path[] = {'p', 0};
  for (auto _ : state) {
    ChangeWaiter waiter(repo.Path());
    std::atomic<int64_t> committed{0};
    std::thread writer([&] {
      SleepMilliseconds(2);
      UpdateAppRepo(pid, version, path);
      committed = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    std::vector<std::string> lines;
    const ChangeWaiter::Result result = waiter.Wait(10000, lines);
    const int64_t woke = std::chrono::steady_clock::now().time_since_epoch().count();
    writer.join();
    if (result != ChangeWaiter::Result::Changed || lines.empty()) state.SkipWithError("no change seen");
    // The wake can come before the writer's call has returned: then it took no time after it.
    state.SetIterationTime(std::max<int64_t>(0, woke - committed.load()) / 1e9);
  }
}

// From another process's log line (its time, taken as the line is written) to the waiter's wake,
// on the system clock: milliseconds are all the line tells.
void BM_ChangeSeenFromAnotherProcess(benchmark::State& state) {
  const LoggedRegister repo(1000);
  const WCHAR pid[] = {'{', 'P', 'I', 'D', '-', '1', '}', 0}, version[] = {'3', 0}, path[] = {'p', 0};
  for (auto _ : state) {
    ChangeWaiter waiter(repo.Path());
    const pid_t child = ::fork();
    if (child == 0) {
      SleepMilliseconds(2);
      ::_exit(UpdateAppRepo(pid, version, path) == 0 ? 0 : 1);
    }
    std::vector<std::string> lines;
    const ChangeWaiter::Result result = waiter.Wait(10000, lines);
    const int64_t woke = UtcMilliseconds();
    int status = 0;
    ::waitpid(child, &status, 0);
    const size_t time = lines.empty() ? std::string::npos : lines.back().find("\"time\":\"");
    if (result != ChangeWaiter::Result::Changed || time == std::string::npos || status != 0) {
      state.SkipWithError("no change seen");
      break;
    }
    // "YYYY-MM-DDTHH:MM:SS.mmmZ": the line's own milliseconds against the wake's.
    const std::string stamp = lines.back().substr(time + 8, 24);
    const int64_t written = woke - (woke % 60000) + std::stoi(stamp.substr(17, 2)) * 1000 + std::stoi(stamp.substr(20, 3));
    int64_t waited = woke - written;
    if (waited < 0) waited += 60000;  // the minute turned in between
    state.SetIterationTime(static_cast<double>(waited) / 1e3);
  }
}

BENCHMARK(BM_ChangeWithoutLogLine)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangeWithLogLine)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangeSeenByWaiter)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangeSeenFromAnotherProcess)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace apprepo

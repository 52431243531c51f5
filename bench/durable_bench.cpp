// What crash safety costs each changing call: the five changing exports, each pushed to the disk
// with its rollback journal before it answers, on registers of 1,000 to 100,000 applications.
// Beside the time: the pushes of file data per call and the bytes the journal saved.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>

#include "VNAppRepo.h"
#include "apprepo/AppRepoTable.h"
#include "bigtable/Journal.h"
#include "exports/RepositoryLocation.h"
#include "platform/FileFaults.h"
#include "platform/Platform.h"

namespace apprepo {
namespace {

using WString = std::basic_string<WCHAR>;

WString W(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return WString(wide.begin(), wide.end());
}

std::string PidOf(int64_t n) { return "{PID-" + std::to_string(n) + "}"; }

// Counts the pushes of file data (not of folders) while installed.
class PushCounter final : public faults::Observer {
 public:
  PushCounter() { previous_ = faults::SetObserver(this); }
  ~PushCounter() override { faults::SetObserver(previous_); }
  faults::Verdict Before(const faults::Operation& operation) override {
    if (operation.op == faults::FileOp::Push) ++pushes;
    return {};
  }
  int64_t pushes = 0;

 private:
  faults::Observer* previous_ = nullptr;
};

// Registers of each size, built once and copied into the register's place for each benchmark.
class Registers {
 public:
  Registers() {
    ::setenv("VNAPPREPO_PREFIX", (folder_ / "prefix").c_str(), 1);
    live_ = GetRepositoryPath();
    CreateFolders(live_.substr(0, live_.rfind('\\')));
  }
  ~Registers() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Puts a register of count applications in place, with its extension field "Color".
  void Install(int64_t count) {
    auto found = built_.find(count);
    if (found == built_.end()) {
      const std::string path = (folder_ / ("repo-" + std::to_string(count) + ".info")).string();
      TAppRepoTable repo(path, kAppRepoTableName, 2);
      repo.AddExtField("Color");
      for (int64_t n = 0; n < count; ++n) {
        repo.NewRecord();
        repo.SetPID(PidOf(n));
        repo.SetVer("1.0");
        repo.SetAppPath("C:\\Program Files\\Vendor\\App" + std::to_string(n));
        repo.SetAppName("Application " + std::to_string(n));
        repo.SetExtValue("Color", "blue");
        repo.Post();
      }
      repo.Flush(true);
      found = built_.emplace(count, path).first;
    }
    const std::string host = HostPath(live_);
    std::filesystem::copy_file(found->second, host, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(HostPath(JournalPathOf(live_)));
  }

  int64_t JournalBytes() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(HostPath(JournalPathOf(live_)), error);
    return error ? 0 : static_cast<int64_t>(size);
  }

 private:
  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("apprepo-durable-" + std::to_string(getpid()));
  std::string live_;
  std::map<int64_t, std::string> built_;
};

Registers& TheRegisters() {
  static Registers registers;
  return registers;
}

// Runs call(n) once per iteration on a register of state.range(0) applications.
template <typename Call>
void RunDurable(benchmark::State& state, Call call) {
  const int64_t count = state.range(0);
  TheRegisters().Install(count);
  PushCounter counter;
  int64_t n = 0;
  for (auto _ : state) {
    if (call(n % count, count + n) != 0) state.SkipWithError("the call did not answer 0");
    ++n;
  }
  state.counters["pushes_per_call"] = benchmark::Counter(static_cast<double>(counter.pushes) / static_cast<double>(n));
  state.counters["journal_bytes"] = static_cast<double>(TheRegisters().JournalBytes());
  state.SetComplexityN(count);
}

const WString kInfo = W("Name=Benchmark\nMain=app.exe");
const WCHAR* InfoPointer() { return kInfo.c_str(); }

void BM_RepoDurableInstallNew(benchmark::State& state) {
  RunDurable(state, [](int64_t, int64_t fresh) {
    const WCHAR* info = InfoPointer();
    return InstallAppToRepo(W(PidOf(fresh)).c_str(), W("2.0").c_str(), W("C:\\New").c_str(), &info);
  });
}

void BM_RepoDurableInstallExisting(benchmark::State& state) {
  RunDurable(state, [](int64_t existing, int64_t) {
    const WCHAR* info = InfoPointer();
    return InstallAppToRepo(W(PidOf(existing)).c_str(), W("2.0").c_str(), W("C:\\Again").c_str(), &info);
  });
}

void BM_RepoDurableUpdate(benchmark::State& state) {
  RunDurable(state, [](int64_t existing, int64_t) {
    return UpdateAppRepo(W(PidOf(existing)).c_str(), W("3.0").c_str(), W("C:\\Updated").c_str());
  });
}

void BM_RepoDurableSetExt(benchmark::State& state) {
  RunDurable(state, [](int64_t existing, int64_t) {
    return SetAppRepoExt(W(PidOf(existing)).c_str(), W("Color").c_str(), W("red").c_str());
  });
}

void BM_RepoDurableRemove(benchmark::State& state) {
  // Removes a different application each time; a register never runs out within a run.
  RunDurable(state, [](int64_t existing, int64_t) { return DeleteAppRepo(W(PidOf(existing)).c_str()); });
}

#define DURABLE_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_RepoDurableInstallNew) DURABLE_SIZES;
BENCHMARK(BM_RepoDurableInstallExisting) DURABLE_SIZES;
BENCHMARK(BM_RepoDurableUpdate) DURABLE_SIZES;
BENCHMARK(BM_RepoDurableSetExt) DURABLE_SIZES;
BENCHMARK(BM_RepoDurableRemove) DURABLE_SIZES->Iterations(500);

}  // namespace
}  // namespace apprepo

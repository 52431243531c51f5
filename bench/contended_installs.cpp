// Contended throughput of the register: WORKERS processes each installing INSTALLS applications on
// one repository at the same time, against the same WORKERS x INSTALLS installs made by one
// process alone. Prints both times, their ratio and the answers that were not 0.
//   apprepo_contended [WORKERS [INSTALLS]]                 (default 8 and 100)
//   apprepo_contended worker INDEX INSTALLS GO DONE        (run by the first form)
// The repository is the machine's (GetRepositoryPath: below VNAPPREPO_PREFIX on posix, the Wine
// prefix's drive C: under Wine); it is removed before each round and at the end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VNAppRepo.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using Clock = std::chrono::steady_clock;
using WString = std::basic_string<WCHAR>;

WString W(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return WString(wide.begin(), wide.end());
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Installs count applications of the worker; answers how many calls did not answer 0, and the
// longest single call in longest (ms): under saturation, how long the unluckiest caller waited.
int InstallMany(int worker, int count, double* longest = nullptr) {
  int failed = 0;
  const WString info = W("Name=Contended;Main=%WinDrive%app.exe");
  const WCHAR* infoPointer = info.c_str();
  for (int n = 0; n < count; ++n) {
    const WString pid = W("{W" + std::to_string(worker) + "-" + std::to_string(n) + "}");
    const WString version = W("1.0"), path = W("%WinDrive%Program Files\\Contended");
    const auto start = Clock::now();
    if (InstallAppToRepo(pid.c_str(), version.c_str(), path.c_str(), &infoPointer) != 0) ++failed;
    if (longest != nullptr) *longest = std::max(*longest, Milliseconds(Clock::now() - start));
  }
  return failed;
}

// The number of applications the register holds; -1 when it cannot be listed.
int RegisteredCount(int expected) {
  std::vector<WCHAR> buffer(static_cast<size_t>(expected) * 32 + 64, WCHAR{0});
  int32_t needed = 0;
  int32_t result = GetAppRepoPIDListEx(buffer.data(), static_cast<int32_t>(buffer.size()), &needed);
  // The register may hold more than this run put in.
  while (result == VNAPPREPO_RESULT_MORE_DATA) {
    buffer.assign(static_cast<size_t>(needed), WCHAR{0});
    result = GetAppRepoPIDListEx(buffer.data(), needed, &needed);
  }
  if (result != 0) return -1;
  int count = 0;
  for (const WCHAR* c = buffer.data(); *c != 0; ++c) count += *c == u';' ? 1 : 0;
  return count;
}

void RemoveRepository() {
  const std::string path = GetRepositoryPath();
  DeleteFileAt(path);
  DeleteFileAt(path + ".~jrn");
  DeleteFileAt(path + ".~new");
}

int RunWorker(int index, int installs, const std::string& go, const std::string& done) {
  while (!std::filesystem::exists(go)) SleepMilliseconds(1);
  double longest = 0;
  const int failed = InstallMany(index, installs, &longest);
  std::ofstream(done) << failed << " " << longest << "\n";
  return 0;
}

int Measure(const char* self, int workers, int installs) {
  const std::string path = GetRepositoryPath();
  if (!CreateFolders(path.substr(0, path.rfind('\\')))) {
    std::fprintf(stderr, "apprepo_contended: cannot create the folder of %s\n", HostPath(path).c_str());
    return 2;
  }
  // One process alone.
  RemoveRepository();
  const auto aloneStart = Clock::now();
  const int aloneFailed = InstallMany(0, workers * installs);
  const double alone = Milliseconds(Clock::now() - aloneStart);
  const int aloneRegistered = RegisteredCount(workers * installs);

  // Many processes at once: each starts, waits for the go file, installs and writes its done file.
  RemoveRepository();
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("apprepo-contended-" + std::to_string(std::rand()));
  std::filesystem::create_directories(scratch);
  const std::string go = (scratch / "go").string();
  std::vector<std::thread> threads;
  std::atomic<int> exitFailures{0};
  for (int worker = 1; worker <= workers; ++worker) {
    const std::string done = (scratch / ("done" + std::to_string(worker))).string();
    // Unquoted program, quoted arguments: read alike by sh and by cmd.exe.
    const std::string command = std::string(self) + " worker " + std::to_string(worker) + " " +
                                std::to_string(installs) + " \"" + go + "\" \"" + done + "\"";
    threads.emplace_back([command, &exitFailures] {
      if (std::system(command.c_str()) != 0) ++exitFailures;
    });
  }
  // Every process gets time to start (Wine starts slowly) before the clock runs.
  std::this_thread::sleep_for(std::chrono::seconds(workers));
  const auto start = Clock::now();
  std::ofstream(go).put('x');
  for (std::thread& thread : threads) thread.join();
  const double together = Milliseconds(Clock::now() - start);
  int failed = 0;
  double longest = 0;
  for (int worker = 1; worker <= workers; ++worker) {
    std::ifstream result(scratch / ("done" + std::to_string(worker)));
    int count = -1;
    double workerLongest = 0;
    if (!(result >> count >> workerLongest)) {
      ++exitFailures;
      continue;
    }
    failed += count;
    longest = std::max(longest, workerLongest);
  }
  const int registered = RegisteredCount(workers * installs);
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  RemoveRepository();

  const int calls = workers * installs;
  std::printf("%d installs, one process:       %8.0f ms  %6.2f ms a call  %d not 0, %d registered\n", calls,
              alone, alone / calls, aloneFailed, aloneRegistered);
  std::printf("%d processes x %d installs:    %8.0f ms  %6.2f ms a call  %d not 0, %d registered%s\n", workers,
              installs, together, together / calls, failed, registered,
              exitFailures > 0 ? "  (a worker did not report)" : "");
  std::printf("ratio together / alone: %.2f\n", together / alone);
  // Waiting callers queue in the system: nobody is overtaken for long, whoever came later.
  std::printf("longest single call together: %.1f ms (%.1f calls' time of one process alone)\n", longest,
              longest / (alone / calls));
  const bool complete = aloneRegistered == calls && registered == calls;
  return failed == 0 && aloneFailed == 0 && exitFailures == 0 && complete ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "worker") {
    return RunWorker(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
  }
  const int workers = argc > 1 ? std::atoi(argv[1]) : 8;
  const int installs = argc > 2 ? std::atoi(argv[2]) : 100;
  if (workers < 1 || installs < 1 || argc > 3) {
    std::fprintf(stderr, "usage: apprepo_contended [WORKERS [INSTALLS]]\n");
    return 2;
  }
  return Measure(argv[0], workers, installs);
}

// The file calls each compared export makes, first and repeated, as the platform's seam sees them:
// the cost that counts on Windows, where every file call is a trip into the system.
//   apprepo_callcounts [--times] [APPS ...]      (default 100 1000 10000 100000)
// For each size it builds a register of that many applications, then for each export puts the
// register back, forgets the decoded indexes (a first call, as a fresh process makes it) and makes
// one call, then one more (a repeated call). Around each counted call it asks whether a path below
// kMarkFolder exists, a system call no call makes, so that a trace of the program (strace -f, as
// bench/compare.sh runs it) tells which system calls fall inside which call.
// With --times it also times QueryAppRepo, first and repeated, against the floor of a call
// (compare::OpenLockMapClose: open with sharing, map, read the trailer, close, through the
// system's own calls), so that under Wine a call is measured against what Wine itself costs.
// The three take turns in rounds; it prints the medians of the rounds' means:
//   time QueryAppRepo APPS FIRST_US REPEATED_US FLOOR_US
// The repository is the machine's (below VNAPPREPO_PREFIX on posix, the Wine prefix's drive C:
// under Wine); the program refuses to start where one exists and removes its own at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "CompareCalls.h"
#include "bigtable/DecodedIndexCache.h"
#include "exports/RepositoryLocation.h"
#include "platform/FileFaults.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;

constexpr const char* kMarkFolder = "/.apprepo-call-mark";

struct Export {
  const char* name;  // as bench/compare_bench.cpp names it (BM_Compare...)
  int32_t (compare::OurCalls::*call)(int64_t);
};
constexpr Export kExports[] = {
    {"QueryAppRepo", &compare::OurCalls::Query},       {"InstallNew", &compare::OurCalls::InstallNew},
    {"InstallExisting", &compare::OurCalls::InstallExisting}, {"UpdateAppRepo", &compare::OurCalls::Update},
    {"GetAppRepoPIDList", &compare::OurCalls::PidList}, {"SetAppRepoExt", &compare::OurCalls::SetExt},
};

void Mark(const std::string& label) {
  std::error_code ignored;
  (void)std::filesystem::exists(std::filesystem::path(kMarkFolder) / label, ignored);
}

class FileCallCounter final : public faults::Observer {
 public:
  faults::Verdict Before(const faults::Operation&) override {
    ++calls;
    return {};
  }
  int64_t calls = 0;
};

// One counted call: its file calls, or -1 where the seam is not built in; -2 when the call failed.
int64_t Counted(compare::OurCalls& calls, const Export& what, int64_t call, const std::string& label) {
  FileCallCounter counter;
  faults::Observer* previous = faults::SetObserver(&counter);
  Mark("begin " + label);
  const int32_t result = (calls.*what.call)(call);
  Mark("end " + label);
  faults::SetObserver(previous);
  if (result != 0) return -2;
  return faults::Available() ? counter.calls : -1;
}

std::string Shown(int64_t count) {
  if (count == -1) return "n/a";
  if (count == -2) return "failed";
  return std::to_string(count);
}

// Puts a copy of from at to (mingw's copy_file does not overwrite).
void CopyOver(const std::string& from, const std::string& to) {
  std::filesystem::remove(to);
  std::filesystem::copy_file(from, to);
}

void RemoveRepository(const std::string& repository) {
  for (const char* suffix : {"", ".~jrn", ".~new", ".fixture"}) DeleteFileAt(repository + suffix);
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The mean microseconds of calls of what, made one after another.
template <typename What>
double MeanMicroseconds(int calls, What&& what) {
  const auto start = std::chrono::steady_clock::now();
  for (int call = 0; call < calls; ++call) what(call);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count() / calls;
}

// QueryAppRepo's first and repeated calls and the floor on the register at repository.
void PrintTimes(compare::OurCalls& calls, const std::string& repository, int64_t size) {
  constexpr int kRounds = 7, kCalls = 20, kFirstCalls = 4;
  std::vector<double> first, repeated, floor;
  volatile uint8_t sink = 0;
  const auto query = [&](int64_t call) {
    if (calls.Query(call) != 0) throw std::runtime_error("QueryAppRepo failed");
  };
  for (int round = 0; round < kRounds; ++round) {
    floor.push_back(MeanMicroseconds(kCalls, [&](int) { sink = sink + compare::OpenLockMapClose(repository); }));
    double firstUs = 0;
    for (int call = 0; call < kFirstCalls; ++call) {
      DropDecodedIndexes();
      firstUs += MeanMicroseconds(1, [&](int) { query(round * kFirstCalls + call); });
    }
    first.push_back(firstUs / kFirstCalls);
    query(round);
    repeated.push_back(MeanMicroseconds(kCalls, [&](int n) { query(round * kCalls + n); }));
  }
  std::printf("time QueryAppRepo %lld %.1f %.1f %.1f\n", static_cast<long long>(size), Median(first),
              Median(repeated), Median(floor));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  bool times = false;
  for (int index = 1; index < argc; ++index) {
    if (std::strcmp(argv[index], "--times") == 0) {
      times = true;
    } else {
      sizes.push_back(std::atoll(argv[index]));
    }
  }
  if (sizes.empty()) sizes = {100, 1000, 10000, 100000};
  for (int64_t size : sizes) {
    if (size < 1) {
      std::fprintf(stderr, "apprepo_callcounts: a size is a number of applications, at least 1\n");
      return 2;
    }
  }
  const std::string repository = GetRepositoryPath();
  const std::string host = HostPath(repository);
  if (std::filesystem::exists(host)) {
    std::fprintf(stderr, "apprepo_callcounts: %s exists; this program builds registers of its own there\n",
                 repository.c_str());
    return 2;
  }
  const std::string fixture = host + ".fixture";
  int status = 0;
  try {
    std::printf("%-20s%9s%13s%10s\n", "file calls of", "apps", "first", "repeated");
    for (int64_t size : sizes) {
      compare::BuildRegister(repository, size);
      CopyOver(host, fixture);
      compare::OurCalls calls(size);
      for (const Export& what : kExports) {
        CopyOver(fixture, host);
        const std::string label = std::string(what.name) + " " + std::to_string(size);
        DropDecodedIndexes();
        const int64_t first = Counted(calls, what, 0, label + " first");
        const int64_t repeated = Counted(calls, what, 1, label + " repeated");
        if (first == -2 || repeated == -2) status = 1;
        std::printf("%-20s%9lld%13s%10s\n", what.name, static_cast<long long>(size), Shown(first).c_str(),
                    Shown(repeated).c_str());
        std::fflush(stdout);
      }
      if (times) {
        CopyOver(fixture, host);
        PrintTimes(calls, repository, size);
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "apprepo_callcounts: %s\n", error.what());
    status = 1;
  }
  RemoveRepository(repository);
  return status;
}

// One QueryAppRepo as the first call of a fresh process, or SQLite's same work on a connection the
// process opens first, for the comparison's fresh-process rounds (bench/compare_bench.cpp spawns it
// once per sample):
//   apprepo_firstcall ours PID | sqlite PID FILE | none PID
// prints the microseconds of the call alone. Everything before it (the process's start-up, the
// PID's conversion, the output buffers) is untimed; "none" does all of that and no call, so that
// the spawner can tell the start-up apart. The register is the machine's (VNAPPREPO_PREFIX).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "CompareCalls.h"
#include "SqliteCalls.h"

int main(int argc, char** argv) {
  using namespace apprepo;
  const bool ours = argc == 3 && std::strcmp(argv[1], "ours") == 0;
  const bool sqlite = argc == 4 && std::strcmp(argv[1], "sqlite") == 0;
  const bool none = argc == 3 && std::strcmp(argv[1], "none") == 0;
  if (!ours && !sqlite && !none) {
    std::fprintf(stderr, "usage: apprepo_firstcall ours PID | sqlite PID FILE | none PID\n");
    return 2;
  }
  try {
    const std::string pid = argv[2];
    const compare::WString widePid = compare::W(pid);
    compare::OutBuffer version(256), path(1024), info(4096, "Name=;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=");
    const auto start = std::chrono::steady_clock::now();
    if (ours) {
      const int32_t result = QueryAppRepo(widePid.c_str(), &version.pointer, &path.pointer, &info.pointer);
      if (result != 0) {
        std::fprintf(stderr, "apprepo_firstcall: QueryAppRepo answered %d\n", static_cast<int>(result));
        return 1;
      }
    } else if (sqlite) {
      const std::string fields = compare::SqliteQuery(argv[3], pid);
      if (fields.empty()) return 1;
    }
    const auto end = std::chrono::steady_clock::now();
    std::printf("%.3f\n", std::chrono::duration<double, std::micro>(end - start).count());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "apprepo_firstcall: %s\n", error.what());
    return 1;
  }
}

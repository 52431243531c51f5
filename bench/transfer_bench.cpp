// Import and export of the whole register against its alternative, one InstallAppToRepo (and one
// SetAppRepoExt) per application: the import is one change with one flush, each call is a change
// of its own pushed to the disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "RegisterTransfer.h"
#include "VNAppRepo.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace apprepo::cli {
namespace {

using WString = std::basic_string<WCHAR>;

// Goes through UTF-16 so that characters beyond ASCII reach the exports whole. The units are then
// copied one at a time, which works whatever integer character type WCHAR is.
WString W(const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return WString(wide.begin(), wide.end());
}

// count applications with the six values and two extension values each.
Register Sample(int64_t count) {
  Register content;
  // The same two names key the ext values of each application below; a name used there should be
  // declared here as well.
  content.extensionFields = {"Publisher", "Channel"};
  // Counts down, so the list starts with the highest number. For count 1000 the first entry is
  // {PID-1000}, version 6.0.1000 (1000 % 7 is 6), publisher Vendor 0, and the last is {PID-1}.
  for (int64_t n = count; n >= 1; --n) {
    Application application;
    application.pid = "{PID-" + std::to_string(n) + "}";
    application.version = std::to_string(n % 7) + ".0." + std::to_string(n);
    application.path = "C:\\Program Files\\App " + std::to_string(n);
    // Order matters: BM_InstallAndSetEachApplication reads positions 0, 1 and 2 as Name, Main and
    // Exccmd.
    application.info = {"Application " + std::to_string(n), application.path + "\\app.exe", "app.exe --run", "", "", ""};
    application.ext = {{"Publisher", "Vendor " + std::to_string(n % 50)}, {"Channel", "stable"}};
    content.applications.push_back(std::move(application));
  }
  return content;
}

// The register's place below a prefix of the benchmark's own, emptied before each run.
class Place {
 public:
  Place() {
    ::setenv("VNAPPREPO_PREFIX", (folder_ / "prefix").c_str(), 1);
    // Asked for after the prefix is in the environment, so that the path falls below folder_ and
    // not on the machine's own register.
    path_ = GetRepositoryPath();
    // The path is separated by backslashes, so cutting at the last one leaves the folder that must
    // exist before a table can be created in it.
    CreateFolders(path_.substr(0, path_.rfind('\\')));
  }
  ~Place() {
    // With an error code a failed removal is ignored instead of throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void Empty() const {
    DeleteFileAt(path_);
    // The journal goes with its table, so nothing left by an earlier run can affect the next open.
    DeleteFileAt(path_ + ".~jrn");
  }
  const std::string& Path() const { return path_; }

 private:
  // The process ID keeps two benchmark runs at the same time out of each other's files.
  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("apprepo-transfer-bench-" + std::to_string(::getpid()));
  std::string path_;
};

// Built on the first call and kept until exit. That call also sets the prefix, so a benchmark must
// make it before using exports that take no path.
Place& ThePlace() {
  static Place place;
  return place;
}

void BM_ImportIntoAnEmptyRegister(benchmark::State& state) {
  const Register content = Sample(state.range(0));
  Place& place = ThePlace();
  for (auto _ : state) {
    state.PauseTiming();
    place.Empty();
    state.ResumeTiming();
    // Opened inside the timed part and destroyed at the end of the loop body, so both count
    // towards the import, and the table is gone before the next Empty deletes its file.
    TAppRepoTable table(place.Path(), kAppRepoTableName, 2);
    std::string reason;
    if (ImportRegister(table, content, false, reason) != ImportResult::Imported) state.SkipWithError(reason.c_str());
  }
  // Items are applications: 10 iterations of 1000 count as 10,000, which makes rates comparable
  // between sizes and with the other benchmarks here.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportIntoAnEmptyRegister)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ParseAndImportTheDocument(benchmark::State& state) {
  // The document is written once, before the loop, so the time covers parsing and importing but
  // not producing the text.
  const std::string text = RegisterText(Sample(state.range(0)));
  Place& place = ThePlace();
  for (auto _ : state) {
    state.PauseTiming();
    place.Empty();
    state.ResumeTiming();
    Register content;
    std::string reason;
    if (!ParseRegister(text, content, reason)) state.SkipWithError(reason.c_str());
    TAppRepoTable table(place.Path(), kAppRepoTableName, 2);
    if (ImportRegister(table, content, false, reason) != ImportResult::Imported) state.SkipWithError(reason.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseAndImportTheDocument)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reading a document alone, the applications as small as they come ({"pid":"123"}, 100,000 in
// 1.4 MB): its time grows with the document's length, not with its square.
void BM_ParseSmallApplications(benchmark::State& state) {
  std::string text = R"({"format":"VNAppRepo register","formatVersion":1,"applications":[)";
  for (int64_t n = 0; n < state.range(0); ++n) {
    // The comma goes before every entry but the first: two entries give {"pid":"0"},{"pid":"1"}.
    text += (n == 0 ? "" : ",") + std::string(R"({"pid":")") + std::to_string(n) + "\"}";
  }
  text += "]}";
  for (auto _ : state) {
    Register content;
    std::string reason;
    if (!ParseRegister(text, content, reason)) state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(content);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// The sizes are a factor of 4 apart: linear parsing takes about 4 times as long on the larger,
// quadratic parsing about 16 times.
BENCHMARK(BM_ParseSmallApplications)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The alternative: each application installed, and its two extension values set, by the exports.
void BM_InstallAndSetEachApplication(benchmark::State& state) {
  const Register content = Sample(state.range(0));
  Place& place = ThePlace();
  for (auto _ : state) {
    state.PauseTiming();
    place.Empty();
    state.ResumeTiming();
    for (const Application& application : content.applications) {
      // These strings own the characters whose pointers are passed below, so they must outlive the
      // calls.
      const WString pid = W(application.pid), version = W(application.version), path = W(application.path);
      // The other three info values are empty in Sample, so leaving them out loses nothing.
      const WString info = W("Name=" + application.info[0] + ";Main=" + application.info[1] + ";Exccmd=" +
                             application.info[2]);
      // The export takes the address of a text pointer, which therefore needs a variable of its
      // own.
      const WCHAR* infoText = info.c_str();
      if (InstallAppToRepo(pid.c_str(), version.c_str(), path.c_str(), &infoText) != 0) state.SkipWithError("install");
      for (const auto& [name, value] : application.ext) {
        if (SetAppRepoExt(pid.c_str(), W(name).c_str(), W(value).c_str()) != 0) state.SkipWithError("ext set");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// One pass over 1000 applications already makes 3000 changing calls, one install and two extension
// values each, so the iteration count is fixed at 1.
BENCHMARK(BM_InstallAndSetEachApplication)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExportTheRegister(benchmark::State& state) {
  Place& place = ThePlace();
  place.Empty();
  {
    // The inner scope destroys this table, opened for changing, before the loop opens the same
    // file in shared mode.
    TAppRepoTable table(place.Path(), kAppRepoTableName, 2);
    std::string reason;
    ImportRegister(table, Sample(state.range(0)), false, reason);
  }
  for (auto _ : state) {
    TAppRepoTable table(place.Path(), kAppRepoTableName, 0x40);
    // Each iteration covers the whole export: opening the table, reading every application and
    // building the text.
    benchmark::DoNotOptimize(RegisterText(ReadRegister(table)));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportTheRegister)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace apprepo::cli

// The big table engine at a million records of 100 bytes: adding and flushing, reading by ID,
// reopening (LoadIndex), and replacing a tenth of them with a flush.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bigtable/BigTable.h"

namespace apprepo {
namespace {

// Four benchmarks time one engine operation each and report records per second together with the
// peak memory of the process. Reading, reopening and replacing start from one filled table, built
// at its first use and kept unchanged: replacing works on a fresh copy. Adding starts from a
// removed file in each iteration. Setup that should not count stays before the loop or between
// PauseTiming and ResumeTiming.
constexpr int32_t kRecords = 1000000;
constexpr size_t kRecordSize = 100;

std::filesystem::path BenchFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("apprepo-engine-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// Peak resident memory of the process in bytes (VmHWM), 0 where /proc is missing.
double PeakMemoryBytes() {
  // The kernel writes this line as a label, blanks and a number in kB. substr(6) drops the label,
  // stod skips the blanks and stops before the unit, so 2048 kB becomes 2097152 bytes. The mark
  // never falls by itself, so a later benchmark also shows the peak of earlier ones.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  }
  return 0;
}

std::string RecordData(int32_t n) {
  std::string data(kRecordSize, 'x');
  const std::string number = std::to_string(n);
  std::memcpy(data.data(), number.data(), number.size());
  return data;
}

void Fill(TBigTable& table) {
  for (int32_t n = 1; n <= kRecords; ++n) table.AddData(RecordData(n));
  table.FlushToFile(false, false);
}

// A flushed table of a million records, made once and shared by the reading benchmarks.
const std::string& FilledTablePath() {
  static const std::string path = [] {
    const std::string file = (BenchFolder() / "filled.bt").string();
    std::filesystem::remove(file);
    Fill(*TBigTable::Create<TBigTable>(file, 2u));
    return file;
  }();
  return path;
}

void Report(benchmark::State& state, int64_t itemsPerIteration) {
  state.SetItemsProcessed(state.iterations() * itemsPerIteration);
  state.counters["peak_memory_bytes"] = PeakMemoryBytes();
}

void BM_EngineAddAndFlush(benchmark::State& state) {
  const std::string path = (BenchFolder() / "add.bt").string();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    auto table = TBigTable::Create<TBigTable>(path, 2u);
    Fill(*table);
  }
  Report(state, kRecords);
}
BENCHMARK(BM_EngineAddAndFlush)->Unit(benchmark::kMillisecond);

void BM_EngineReadByID(benchmark::State& state) {
  // Opened once before the loop, so only the lookups are timed.
  auto table = TBigTable::Create<TBigTable>(FilledTablePath(), 2u);
  std::string scratch;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int32_t id = 1; id <= kRecords; ++id) {
      int32_t length = 0;
      const uint8_t* data = table->ReadData(id, scratch, &length);
      sum += data[0] + static_cast<uint64_t>(length);
    }
    benchmark::DoNotOptimize(sum);
  }
  Report(state, kRecords);
}
BENCHMARK(BM_EngineReadByID)->Unit(benchmark::kMillisecond);

void BM_EngineReopen(benchmark::State& state) {
  const std::string& path = FilledTablePath();
  for (auto _ : state) {
    auto table = TBigTable::Create<TBigTable>(path, 2u);
    benchmark::DoNotOptimize(table->RecordCount());
  }
  Report(state, kRecords);
}
BENCHMARK(BM_EngineReopen)->Unit(benchmark::kMillisecond);

void BM_EngineReplaceTenthAndFlush(benchmark::State& state) {
  const std::string path = (BenchFolder() / "replace.bt").string();
  // Starts with 0, which no filled record does, so each replacement really changes the bytes while
  // the length stays 100.
  const std::string data = RecordData(0);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(FilledTablePath(), path, std::filesystem::copy_options::overwrite_existing);
    // Opened while the timer is paused, so the time covers just the replacements and their flush.
    auto table = TBigTable::Create<TBigTable>(path, 2u);
    state.ResumeTiming();
    // Takes the IDs 1, 11, 21 and so on up to 999991, which makes 100,000 replacements, the
    // kRecords / 10 items reported below.
    for (int32_t id = 1; id <= kRecords; id += 10) table->ReplaceData(id, data);
    table->FlushToFile(false, false);
  }
  Report(state, kRecords / 10);
}
BENCHMARK(BM_EngineReplaceTenthAndFlush)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace apprepo

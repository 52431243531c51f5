// The ordered index of a text field over 100,000 records held in memory: one lookup, and
// appending every entry then sorting once.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "schema/FieldProperties.h"
#include "schema/TableSchema.h"

namespace apprepo {
namespace {

constexpr int32_t kRecordCount = 100000;

// A one-field table whose record getter reads encoded records from a vector, counting reads.
struct IndexedTable {
  TTableSchema schema{"Bench"};
  TTableFieldProperties* field = nullptr;
  std::vector<std::string> records;
  int64_t reads = 0;

  IndexedTable() {
    field = schema.AddField("PID", fkUTF8Text, FieldIndexed);
    schema.DropNewFields();
    schema.RecordGetter = [this](int32_t position, std::string&, uint32_t& length) -> const uint8_t* {
      ++reads;
      const std::string& record = records[static_cast<size_t>(position)];
      length = static_cast<uint32_t>(record.size());
      return reinterpret_cast<const uint8_t*>(record.data());
    };
    std::mt19937 random(42);
    records.reserve(kRecordCount);
    for (int32_t i = 0; i < kRecordCount; ++i) {
      records.push_back(LengthPrefixed("{PID-" + std::to_string(random()) + "}"));
    }
  }

  // Every position appended unsorted, as adding records one by one leaves them.
  void AppendAll() {
    field->OrderedCount = 0;
    field->SlotOfPosition.clear();
    for (int32_t position = 0; position < kRecordCount; ++position) {
      field->OrderedIndexUpdate(-1, position, nullptr, nullptr);
    }
  }
};

void BM_SchemaIndexLookup(benchmark::State& state) {
  IndexedTable table;
  table.AppendAll();
  table.field->IndexEnsureSorted();
  std::mt19937 random(7);
  table.reads = 0;
  int64_t lookups = 0;
  for (auto _ : state) {
    const std::string& wanted = table.records[random() % kRecordCount];
    benchmark::DoNotOptimize(table.field->IndexLookup(reinterpret_cast<const uint8_t*>(wanted.data())));
    ++lookups;
  }
  state.counters["reads_per_lookup"] =
      benchmark::Counter(static_cast<double>(table.reads) / static_cast<double>(lookups));
}
BENCHMARK(BM_SchemaIndexLookup);

void BM_SchemaIndexAppendThenSort(benchmark::State& state) {
  IndexedTable table;
  for (auto _ : state) {
    table.AppendAll();
    table.field->IndexEnsureSorted();
    benchmark::DoNotOptimize(table.field->OrderedIndex.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecordCount);
}
BENCHMARK(BM_SchemaIndexAppendThenSort)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace apprepo

// Throughput of the varint codec and of the integer-array encodings.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "buffers/ChunkCodec.h"
#include "buffers/FileBufferReader.h"
#include "buffers/FileBufferWriter.h"
#include "buffers/Streams.h"
#include "buffers/Varint.h"
#include "buffers/VarintGroups.h"

namespace apprepo {
namespace {

constexpr int32_t kValues = 1 << 20;
constexpr int32_t kWriterBuffer = 4 * 1024 * 1024;

// A sink that keeps nothing, so that only the encoding is measured.
class TDiscardStream : public TStream {
 public:
  void Write(const uint8_t*, size_t n) override { written_ += n; }
  int64_t Seek(int64_t offset, SeekOrigin) override { return offset; }

 private:
  size_t written_ = 0;
};

std::vector<uint32_t> MixedMagnitudes() {
  std::vector<uint32_t> values(kValues);
  uint32_t seed = 7;
  for (auto& value : values) {
    seed = seed * 1103515245u + 12345u;
    value = seed >> (seed % 32);
  }
  return values;
}

TIntegerDynArray Consecutive() {
  TIntegerDynArray values(kValues);
  for (int32_t index = 0; index < kValues; ++index) values[index] = index + 1;
  return values;
}

TIntegerDynArray Offsets() {
  // Records of varying size: no common step, so every step is written.
  TIntegerDynArray values(kValues);
  int32_t offset = 0;
  for (int32_t index = 0; index < kValues; ++index) {
    values[index] = offset;
    offset += 40 + index % 200;
  }
  return values;
}

void BM_BuffersEncodeVarUInt32(benchmark::State& state) {
  const auto values = MixedMagnitudes();
  std::vector<uint8_t> bytes(values.size() * kMaxVarUInt32Bytes);
  for (auto _ : state) {
    uint8_t* cursor = bytes.data();
    for (uint32_t value : values) cursor = EncodeVarUInt32(value, cursor);
    benchmark::DoNotOptimize(cursor);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_BuffersEncodeVarUInt32);

void BM_BuffersDecodeVarUInt32(benchmark::State& state) {
  const auto values = MixedMagnitudes();
  std::vector<uint8_t> bytes(values.size() * kMaxVarUInt32Bytes);
  uint8_t* end = bytes.data();
  for (uint32_t value : values) end = EncodeVarUInt32(value, end);
  for (auto _ : state) {
    const uint8_t* cursor = bytes.data();
    uint32_t sum = 0;
    while (cursor < end) sum += DecodeVarUInt32(cursor);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_BuffersDecodeVarUInt32);

void WriteArray(benchmark::State& state, const TIntegerDynArray& values, IntArrayKind kind) {
  TDiscardStream stream;
  TFileBufferWriter writer(stream, kWriterBuffer);
  for (auto _ : state) {
    writer.WriteVarUInt32Array(values, kValues, kind);
    benchmark::DoNotOptimize(writer.FlushBuffer());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void ReadArray(benchmark::State& state, const TIntegerDynArray& values, IntArrayKind kind) {
  TStringStream stream;
  TFileBufferWriter writer(stream, kWriterBuffer);
  writer.WriteVarUInt32Array(values, kValues, kind);
  writer.FlushBuffer();
  const std::string& bytes = stream.Bytes();
  TIntegerDynArray read;
  for (auto _ : state) {
    TFileBufferReader reader;
    // Runs of sorted tokens make more values than bytes: allow the array its length.
    reader.AttachBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), kValues);
    benchmark::DoNotOptimize(reader.GetVarUInt32Array(read));
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_BuffersWriteSortedTokens(benchmark::State& state) { WriteArray(state, Consecutive(), akSortedTokens); }
void BM_BuffersReadSortedTokens(benchmark::State& state) { ReadArray(state, Consecutive(), akSortedTokens); }
void BM_BuffersWriteVarUInt32Array(benchmark::State& state) {
  const auto mixed = MixedMagnitudes();
  WriteArray(state, TIntegerDynArray(mixed.begin(), mixed.end()), akVarUInt32);
}
void BM_BuffersReadVarUInt32Array(benchmark::State& state) {
  const auto mixed = MixedMagnitudes();
  ReadArray(state, TIntegerDynArray(mixed.begin(), mixed.end()), akVarUInt32);
}
// A field index: the positions of 100,000 records in the order of their values, two and three
// bytes each, the array every open of a large register decodes.
void BM_BuffersReadPositionsVarUInt32Array(benchmark::State& state) {
  constexpr int32_t kPositions = 100000;
  TIntegerDynArray positions(kValues);
  for (int32_t index = 0; index < kValues; ++index) positions[index] = index % kPositions;
  uint32_t seed = 11;
  for (int32_t index = kValues - 1; index > 0; --index) {
    seed = seed * 1103515245u + 12345u;
    std::swap(positions[index], positions[seed % static_cast<uint32_t>(index + 1)]);
  }
  ReadArray(state, positions, akVarUInt32);
}
void BM_BuffersWriteUnsignedSteps(benchmark::State& state) { WriteArray(state, Offsets(), akUnsignedSteps); }
void BM_BuffersReadUnsignedSteps(benchmark::State& state) { ReadArray(state, Offsets(), akUnsignedSteps); }
// One-byte values, the usual case of record lengths and small steps: the decoder's fast path.
TIntegerDynArray OneByteValues() {
  TIntegerDynArray values(kValues);
  for (int32_t index = 0; index < kValues; ++index) values[index] = index * 37 % 128;
  return values;
}
TIntegerDynArray OneByteSteps() {
  TIntegerDynArray values(kValues);
  int32_t value = 0;
  for (int32_t index = 0; index < kValues; ++index) values[index] = value += 1 + index % 100;
  return values;
}
void BM_BuffersReadOneByteVarUInt32Array(benchmark::State& state) { ReadArray(state, OneByteValues(), akVarUInt32); }
void BM_BuffersReadOneByteUnsignedSteps(benchmark::State& state) { ReadArray(state, OneByteSteps(), akUnsignedSteps); }
// The chunk decoders side by side on the same bytes: the plain one (every value by itself, the
// decoder before the groups) against the one the reader uses (groups where the processor has
// them). Arg 0 is the plain decoder, 1 the reader's.
// Each decoder in a function of its own, with a sink of its own, as the reader calls it.
template <class Put>
[[gnu::noinline]] int32_t DecodePlain(const std::vector<uint8_t>& bytes, int32_t count, Put put) {
  const uint8_t* cursor = bytes.data();
  return DecodeVarUInt32ChunkPlain(cursor, bytes.data() + bytes.size(), 0, count, put);
}
template <class Put>
[[gnu::noinline]] int32_t DecodeReaders(const std::vector<uint8_t>& bytes, int32_t count, Put put) {
  const uint8_t* cursor = bytes.data();
  return DecodeVarUInt32Chunk(cursor, bytes.data() + bytes.size(), 0, count, put);
}

template <class Put>
void DecodeChunk(benchmark::State& state, const std::vector<uint8_t>& bytes, int32_t count, Put put) {
  const bool groups = state.range(0) != 0;
  state.SetLabel(groups ? "reader's decoder" : "plain decoder");
  for (auto _ : state) {
    benchmark::DoNotOptimize(groups ? DecodeReaders(bytes, count, put) : DecodePlain(bytes, count, put));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

// The PID index of a register of 100,000 applications: its positions in the order of the PIDs,
// two and three bytes each.
void BM_BuffersDecodeFieldIndexPositions(benchmark::State& state) {
  constexpr int32_t kPositions = 100000;
  std::vector<uint32_t> positions(kPositions);
  for (int32_t index = 0; index < kPositions; ++index) positions[index] = static_cast<uint32_t>(index);
  uint32_t seed = 11;
  for (int32_t index = kPositions - 1; index > 0; --index) {
    seed = seed * 1103515245u + 12345u;
    std::swap(positions[index], positions[seed % static_cast<uint32_t>(index + 1)]);
  }
  std::vector<uint8_t> bytes(positions.size() * kMaxVarUInt32Bytes);
  uint8_t* end = bytes.data();
  for (const uint32_t position : positions) end = EncodeVarUInt32(position, end);
  bytes.resize(static_cast<size_t>(end - bytes.data()));
  TIntegerDynArray out(kPositions);
  DecodeChunk(state, bytes, kPositions, TPutValues{out.data()});
}
BENCHMARK(BM_BuffersDecodeFieldIndexPositions)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The end offsets of the same register: one-byte steps, the record lengths.
void BM_BuffersDecodeEndOffsetSteps(benchmark::State& state) {
  constexpr int32_t kRecords = 100000;
  std::vector<uint8_t> bytes(kRecords);
  for (int32_t index = 0; index < kRecords; ++index) {
    bytes[static_cast<size_t>(index)] = static_cast<uint8_t>(90 + index % 11);
  }
  TIntegerDynArray out(kRecords);
  DecodeChunk(state, bytes, kRecords, TPutSteps{out.data(), 0});
}
BENCHMARK(BM_BuffersDecodeEndOffsetSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Mixed magnitudes, one to five bytes: the groups take only part of them.
void BM_BuffersDecodeMixedVarUInt32(benchmark::State& state) {
  const auto values = MixedMagnitudes();
  std::vector<uint8_t> bytes(values.size() * kMaxVarUInt32Bytes);
  uint8_t* end = bytes.data();
  for (const uint32_t value : values) end = EncodeVarUInt32(value, end);
  bytes.resize(static_cast<size_t>(end - bytes.data()));
  TIntegerDynArray out(values.size());
  DecodeChunk(state, bytes, static_cast<int32_t>(values.size()), TPutValues{out.data()});
}
BENCHMARK(BM_BuffersDecodeMixedVarUInt32)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_BuffersReadOneByteVarUInt32Array);
BENCHMARK(BM_BuffersReadOneByteUnsignedSteps);
BENCHMARK(BM_BuffersWriteSortedTokens);
BENCHMARK(BM_BuffersReadSortedTokens);
BENCHMARK(BM_BuffersWriteVarUInt32Array);
BENCHMARK(BM_BuffersReadVarUInt32Array);
BENCHMARK(BM_BuffersReadPositionsVarUInt32Array);
BENCHMARK(BM_BuffersWriteUnsignedSteps);
BENCHMARK(BM_BuffersReadUnsignedSteps);

}  // namespace
}  // namespace apprepo

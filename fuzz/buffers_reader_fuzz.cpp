// Arbitrary bytes through every read of the binary reader: nothing may read outside the bytes,
// allocate beyond what they can describe, or fail other than with EStoreException. Arrays that do
// read are written again and must read back the same. No array holds more entries than there are
// bytes, so every input costs time and memory in proportion to its length: run with
// -rss_limit_mb=512 -timeout=2.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "buffers/FileBufferReader.h"
#include "buffers/FileBufferWriter.h"
#include "buffers/StoreException.h"
#include "buffers/Streams.h"

namespace {

using namespace apprepo;

// Arrays longer than this are not written again: the check would cost more than it finds.
constexpr int32_t kMaxRewrittenCount = 20000;
constexpr int kMaxOperations = 64;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void RewriteAndCompare(const TIntegerDynArray& values, int32_t count, int32_t capacity) {
  if (count <= 0 || count > kMaxRewrittenCount) return;
  for (IntArrayKind kind : {akFixed32, akVarUInt32, akVarInt32, akSortedTokens, akUnsignedSteps, akSignedSteps}) {
    TStringStream stream;
    TFileBufferWriter writer(stream, capacity);
    try {
      writer.WriteVarUInt32Array(values, count, kind);
    } catch (const EStoreException&) {
      continue;  // unsorted tokens, or a value without a varint
    }
    writer.FlushBuffer();
    TFileBufferReader reader;
    // Written again, a few bytes may stand for many values: the count read is the limit.
    reader.AttachBytes(reinterpret_cast<const uint8_t*>(stream.Bytes().data()), static_cast<uint32_t>(stream.Bytes().size()),
                       count);
    TIntegerDynArray again;
    Require(reader.GetVarUInt32Array(again) == count);
    for (int32_t index = 0; index < count; ++index) Require(again[index] == values[index]);
    Require(reader.Remaining() == 0);
  }
}

void RewriteAndCompare64(const std::vector<uint64_t>& values, int32_t count, int32_t capacity) {
  if (count <= 0 || count > kMaxRewrittenCount) return;
  for (bool stepForm : {false, true}) {
    TStringStream stream;
    TFileBufferWriter writer(stream, capacity);
    try {
      writer.PutInt64Array(values, count, stepForm);
    } catch (const EStoreException&) {
      continue;  // a value of 2^63 or more
    }
    writer.FlushBuffer();
    TFileBufferReader reader;
    reader.AttachBytes(reinterpret_cast<const uint8_t*>(stream.Bytes().data()), static_cast<uint32_t>(stream.Bytes().size()),
                       count);
    std::vector<uint64_t> again;
    Require(reader.GetInt64Array(again) == count);
    for (int32_t index = 0; index < count; ++index) Require(again[index] == values[index]);
  }
}

void RewriteAndCompareList(const std::vector<std::string>& list, int32_t count, int32_t capacity) {
  if (count <= 0 || count > kMaxRewrittenCount) return;
  TStringStream stream;
  TFileBufferWriter writer(stream, capacity);
  writer.PutStringList(list, count);
  writer.FlushBuffer();
  TFileBufferReader reader;
  reader.AttachBytes(reinterpret_cast<const uint8_t*>(stream.Bytes().data()), static_cast<uint32_t>(stream.Bytes().size()),
                     count);
  std::vector<std::string> again;
  Require(reader.GetStringList(again) == count);
  for (int32_t index = 0; index < count; ++index) Require(again[index] == list[index]);
}

// One read chosen by op; the reader's position must stay within the bytes.
void RunOperation(TFileBufferReader& reader, uint8_t op, uint32_t size, int32_t capacity) {
  std::string scratch;
  switch (op % 13) {
    case 0: {
      uint8_t bytes[64];
      Require(reader.GetBytes(bytes, op % 65) <= 64);
      break;
    }
    case 1: reader.GetByte(); break;
    case 2: reader.GetVarUInt32(); break;
    case 3: reader.GetVarUInt64(); break;
    case 4: {
      std::string text;
      Require(reader.GetString(text) == text.size());
      break;
    }
    case 5: {
      const uint32_t n = op % 40;
      const uint8_t* span = reader.TakeSpan(n, scratch);
      volatile uint8_t sum = 0;
      for (uint32_t index = 0; span != nullptr && index < n; ++index) sum = sum + span[index];
      break;
    }
    case 6: {
      const uint8_t* start = nullptr;
      const uint8_t* end = nullptr;
      reader.TakeChunk(start, end, scratch);
      Require(start <= end);
      volatile uint8_t sum = 0;
      for (const uint8_t* p = start; p < end; ++p) sum = sum + *p;
      break;
    }
    case 7: {
      std::vector<std::string> list;
      const int32_t count = reader.GetStringList(list);
      Require(count >= 0 && list.size() >= static_cast<size_t>(count));
      RewriteAndCompareList(list, count, capacity);
      break;
    }
    case 8: {
      TIntegerDynArray values;
      const int32_t count = reader.GetVarUInt32Array(values);
      Require(count <= 0 || values.size() >= static_cast<size_t>(count));
      RewriteAndCompare(values, count, capacity);
      break;
    }
    case 9: {
      std::vector<uint64_t> values;
      const int32_t count = reader.GetInt64Array(values);
      Require(count >= 0 && values.size() >= static_cast<size_t>(count));
      RewriteAndCompare64(values, count, capacity);
      break;
    }
    case 10: reader.SeekTo(static_cast<int64_t>(op) - 3); break;
    case 11: reader.SeekTo32(op / 13); break;
    case 12: Require(reader.Remaining() >= 0); break;
  }
  Require(reader.Tell() >= 0 && reader.Tell() <= static_cast<int64_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > UINT32_MAX) return 0;
  // The first byte picks the buffer size of the writers that check arrays again.
  const int32_t capacity = 32 + data[0];
  const auto* body = data + 1;
  const auto bodySize = static_cast<uint32_t>(size - 1);

  // Every operation alone from the start of the bytes.
  for (uint8_t op = 0; op < 13; ++op) {
    TFileBufferReader reader;
    reader.AttachBytes(body, bodySize);
    try {
      // op + 39 picks the same operation with a byte count that is not 0.
      RunOperation(reader, static_cast<uint8_t>(op + 39), bodySize, capacity);
    } catch (const EStoreException&) {
    }
  }

  // A program: each byte at the reader's position picks the next operation.
  TFileBufferReader reader;
  reader.AttachBytes(body, bodySize);
  for (int step = 0; step < kMaxOperations && reader.Remaining() > 0; ++step) {
    const uint8_t op = reader.GetByte();
    try {
      RunOperation(reader, op, bodySize, capacity);
    } catch (const EStoreException&) {
    }
  }
  return 0;
}

// The reader's integer arrays. Counts come from the file, so each is held to what the bytes left
// can describe before anything is allocated.
#include <algorithm>
#include <bit>
#include <cstring>

#include "buffers/ChunkCodec.h"
#include "buffers/FileBufferReader.h"
#include "buffers/IntArrayKind.h"
#include "buffers/Varint.h"

namespace apprepo {

namespace {

constexpr int64_t kMaxInt32Entries = TFileBufferReader::kMaxArrayBytes / sizeof(int32_t);
constexpr int64_t kMaxInt64Entries = TFileBufferReader::kMaxArrayBytes / sizeof(uint64_t);
// The most values a byte of sorted tokens can stand for: a 3-byte run token makes 65,535.
constexpr int64_t kMaxTokenValuesPerByte = 65535 / 3;
// A sorted-token chunk opens with its first value, 4 bytes.
constexpr int kSortedChunkHeadBytes = 4;

template <class Vector>
void GrowTo(Vector& values, uint32_t count) {
  if (values.size() < count) values.resize(count);
}

// Where the chunk decoders put the values (TPutValues and TPutSteps: VarintGroups.h). Plain
// structs rather than lambdas over a running sum, for the reason given there.
struct TPutFolded {
  int32_t* out;
  void operator()(int32_t item, uint32_t value) const { out[item] = UnfoldInt32(value); }
};
struct TPutSignedSteps {
  int32_t* out;
  uint32_t value;
  void operator()(int32_t item, uint32_t step) {
    out[item] = static_cast<int32_t>(value += static_cast<uint32_t>(UnfoldInt32(step)));
  }
};
// Each step is the low 32 bits of the difference, widened as a signed number.
struct TPutSteps64 {
  uint64_t* out;
  uint64_t value;
  void operator()(int32_t item, uint32_t step) {
    out[item] = value += static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(step)));
  }
};

}  // namespace

template <class Store>
void TFileBufferReader::ReadVarUInt32Chunks(int32_t first, int32_t count, Store store) {
  ReadChunks(first, count, [count, &store](const uint8_t* cursor, const uint8_t* end, int32_t item) {
    return DecodeVarUInt32Chunk(cursor, end, item, count, store);
  });
}

void TFileBufferReader::ReadSortedTokens(TIntegerDynArray& values, int32_t count) {
  int32_t filled = 0;
  int32_t* out = values.data();
  // Values grow with 32-bit wrap-around, as they were written.
  auto put = [&](uint32_t value) {
    if (filled == count) RaiseInvalidContent();
    out[filled++] = static_cast<int32_t>(value);
  };
  // A run of number values after value, its room checked once; in blocks of a fixed length,
  // which the compiler turns into vector stores.
  auto putRun = [&](uint32_t& value, uint32_t number) {
    constexpr uint32_t kBlock = 16;
    if (number > static_cast<uint32_t>(count - filled)) RaiseInvalidContent();
    int32_t* run = out + filled;
    const uint32_t before = value + 1;
    uint32_t step = 0;
    for (; step + kBlock <= number; step += kBlock) {
      int32_t* block = run + step;
      const uint32_t from = before + step;
      for (int k = 0; k < static_cast<int>(kBlock); ++k) {
        block[k] = static_cast<int32_t>(from + static_cast<uint32_t>(k));
      }
    }
    for (; step < number; ++step) run[step] = static_cast<int32_t>(before + step);
    value += number;
    filled += static_cast<int32_t>(number);
  };
  while (filled < count) {
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    TakeChunk(cursor, end, scratch_);
    if (cursor == end) continue;
    if (end - cursor < kSortedChunkHeadBytes) RaiseInvalidContent();
    uint32_t value = LoadLE32(cursor);
    cursor += kSortedChunkHeadBytes;
    put(value);
    while (cursor < end) {
      const uint8_t token = *cursor++;
      if (token == kTokenWideDifference || token == kTokenLongRun) {
        if (end - cursor < 2) RaiseInvalidContent();
        const uint32_t number = LoadLE16(cursor);
        cursor += 2;
        if (token == kTokenWideDifference) {
          value += number;
          put(value);
          continue;
        }
        putRun(value, number);
      } else if (token == kTokenShortRun) {
        if (cursor == end) RaiseInvalidContent();
        putRun(value, *cursor++);
      } else {
        value += token;
        put(value);
      }
    }
  }
}

int32_t TFileBufferReader::GetVarUInt32Array(TIntegerDynArray& values) {
  const uint32_t count32 = GetVarUInt32();
  if (count32 == 0) return 0;
  const uint8_t kind = GetByte();
  if (kind == akCountOnly) {
    if (count32 > INT32_MAX) RaiseInvalidContent();
    return -static_cast<int32_t>(count32);
  }
  if (kind > akCountOnly || count32 > kMaxInt32Entries || count32 > MaxArrayEntries()) RaiseInvalidContent();
  const auto count = static_cast<int32_t>(count32);

  switch (kind) {
    case akFixed32: {
      if (int64_t{count} * 4 > Remaining()) RaiseInvalidContent();
      GrowTo(values, count32);
      if (GetBytes(values.data(), count * 4) != count * 4) RaiseInvalidContent();
      if constexpr (std::endian::native != std::endian::little) {
        for (int32_t index = 0; index < count; ++index) {
          values[index] = static_cast<int32_t>(LoadLE32(reinterpret_cast<const uint8_t*>(&values[index])));
        }
      }
      return count;
    }
    case akVarUInt32:
    case akVarInt32: {
      // Every value takes at least one byte.
      if (count > Remaining()) RaiseInvalidContent();
      GrowTo(values, count32);
      if (kind == akVarUInt32) {
        ReadVarUInt32Chunks(0, count, TPutValues{values.data()});
      } else {
        ReadVarUInt32Chunks(0, count, TPutFolded{values.data()});
      }
      return count;
    }
    case akSortedTokens:
      if (count > Remaining() * kMaxTokenValuesPerByte + 1) RaiseInvalidContent();
      GrowTo(values, count32);
      ReadSortedTokens(values, count);
      return count;
    default:
      break;
  }

  // akUnsignedSteps, akSignedSteps: the steps add with 32-bit wrap-around.
  const uint32_t first = GetVarUInt32();
  if (count == 1) {
    GrowTo(values, 1);
    values[0] = static_cast<int32_t>(first);
    return 1;
  }
  const uint32_t commonStep = GetVarUInt32();
  if (commonStep == 0 && count - 1 > Remaining()) RaiseInvalidContent();
  GrowTo(values, count32);
  values[0] = static_cast<int32_t>(first);
  if (commonStep != 0) {
    uint32_t value = first;
    for (int32_t index = 1; index < count; ++index) values[index] = static_cast<int32_t>(value += commonStep);
    return count;
  }
  if (kind == akSignedSteps) {
    ReadVarUInt32Chunks(1, count, TPutSignedSteps{values.data(), first});
  } else {
    ReadVarUInt32Chunks(1, count, TPutSteps{values.data(), first});
  }
  return count;
}

int32_t TFileBufferReader::GetInt64Array(std::vector<uint64_t>& values) {
  const uint32_t count32 = GetVarUInt32();
  if (count32 == 0) return 0;
  const uint8_t form = GetByte();
  if (form > kStepForm || count32 > kMaxInt64Entries || count32 > MaxArrayEntries()) RaiseInvalidContent();
  const auto count = static_cast<int32_t>(count32);

  if (form == kPlainForm) {
    if (count > Remaining()) RaiseInvalidContent();
    GrowTo(values, count32);
    ReadChunkItems(0, count, [&values](int32_t item, const uint8_t*& cursor, const uint8_t* end) {
      values[item] = DecodeVarUInt64Bounded(cursor, end);
    });
    return count;
  }
  const uint64_t first = GetVarUInt64();
  if (count == 1) {
    GrowTo(values, 1);
    values[0] = first;
    return 1;
  }
  const uint32_t commonStep = GetVarUInt32();
  if (commonStep == 0 && count - 1 > Remaining()) RaiseInvalidContent();
  GrowTo(values, count32);
  values[0] = first;
  if (commonStep != 0) {
    for (int32_t index = 1; index < count; ++index) values[index] = values[index - 1] + commonStep;
    return count;
  }
  ReadVarUInt32Chunks(1, count, TPutSteps64{values.data(), first});
  return count;
}

}  // namespace apprepo

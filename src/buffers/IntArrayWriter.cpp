// The writer's integer arrays: the 32-bit array in its six written kinds and the 64-bit array.
#include <algorithm>
#include <cstring>

#include "buffers/ChunkCodec.h"
#include "buffers/FileBufferWriter.h"
#include "buffers/StoreException.h"
#include "buffers/Varint.h"

namespace apprepo {

namespace {

// Distance of an array chunk's limit from the end of the buffer: room for the item that crosses it.
constexpr int32_t kArrayChunkMargin = 32;

// What the sorted tokens can say.
constexpr uint32_t kMaxByteDifference = 253;
constexpr uint32_t kMaxWideDifference = 65535;
constexpr uint32_t kMaxShortRun = 255;
constexpr uint32_t kMaxLongRun = 65535;

// The largest common step of the 64-bit step form.
constexpr int64_t kMaxCommonStep64 = 2147483646;
constexpr uint64_t kVarUInt64Limit = uint64_t{1} << 63;

constexpr const char* kNotSorted = "TFileBufferWriter.WriteVarUInt32Array: data not sorted";
constexpr const char* kNoVarint32 = "TFileBufferWriter.WriteVarUInt32Array: -2147483648 has no signed varint";
constexpr const char* kNoVarint64 = "TFileBufferWriter.PutInt64Array: value has no varint";

uint32_t Step(const int32_t* values, int32_t index) {
  return static_cast<uint32_t>(values[index]) - static_cast<uint32_t>(values[index - 1]);
}

size_t RunTokenBytes(uint32_t run) {
  if (run <= 2) return run;
  if (run <= kMaxShortRun) return 2;
  if (run <= kMaxLongRun) return 3;
  return 3 * ((run - 1) / kMaxLongRun) + 3;
}

uint8_t* PutRunTokens(uint32_t run, uint8_t* cursor) {
  if (run == 0) return cursor;
  if (run <= 2) {
    for (uint32_t value = 0; value < run; ++value) *cursor++ = 1;
    return cursor;
  }
  if (run <= kMaxShortRun) {
    *cursor++ = kTokenShortRun;
    *cursor++ = static_cast<uint8_t>(run);
    return cursor;
  }
  while (run > kMaxLongRun) {
    *cursor++ = kTokenLongRun;
    cursor = StoreLE16(kMaxLongRun, cursor);
    run -= kMaxLongRun;
  }
  *cursor++ = kTokenLongRun;
  return StoreLE16(run, cursor);
}

size_t DifferenceTokenBytes(uint32_t difference) {
  return difference >= 2 && difference <= kMaxByteDifference ? 1 : 3;
}

// Requires: a difference other than 1 and at most 65,535.
uint8_t* PutDifferenceToken(uint32_t difference, uint8_t* cursor) {
  if (difference >= 2 && difference <= kMaxByteDifference) {
    *cursor++ = static_cast<uint8_t>(difference);
    return cursor;
  }
  *cursor++ = kTokenWideDifference;
  return StoreLE16(difference, cursor);
}

// True when every difference between neighbours has a token; raises when a value decreases.
bool FitsSortedTokens(const int32_t* values, int32_t count) {
  bool fits = true;
  for (int32_t index = 1; index < count; ++index) {
    const int64_t difference = int64_t{values[index]} - values[index - 1];
    if (difference < 0) throw EStoreException(kNotSorted);
    if (difference > kMaxWideDifference) fits = false;
  }
  return fits;
}

// The common step of a steps array: the first step when it is above 0 and every step equals it.
uint32_t CommonStep32(const int32_t* values, int32_t count) {
  if (count < 2) return 0;
  const uint32_t first = Step(values, 1);
  if (static_cast<int32_t>(first) <= 0) return 0;
  for (int32_t index = 2; index < count; ++index) {
    if (Step(values, index) != first) return 0;
  }
  return first;
}

int64_t Step64(const uint64_t* values, int32_t index) {
  return static_cast<int64_t>(values[index] - values[index - 1]);
}

bool StepsFit32(const uint64_t* values, int32_t count) {
  for (int32_t index = 1; index < count; ++index) {
    const int64_t step = Step64(values, index);
    if (step < INT32_MIN || step > INT32_MAX) return false;
  }
  return true;
}

uint32_t CommonStep64(const uint64_t* values, int32_t count) {
  if (count < 2) return 0;
  const int64_t first = Step64(values, 1);
  if (first < 1 || first > kMaxCommonStep64) return 0;
  for (int32_t index = 2; index < count; ++index) {
    if (Step64(values, index) != first) return 0;
  }
  return static_cast<uint32_t>(first);
}

}  // namespace

void TFileBufferWriter::PutVarUInt64(uint64_t value) {
  if (position_ + kVarintReserve > static_cast<uint32_t>(capacity_)) FlushPending();
  Commit(EncodeVarUInt64(value, Cursor()));
}

template <class Encode>
void TFileBufferWriter::PutItemChunks(int32_t first, int32_t count, Encode encode) {
  uint8_t* const limit = BufferAt(capacity_ - kArrayChunkMargin);
  int32_t next = first;
  for (;;) {
    if (Cursor() >= limit) FlushPending();
    uint8_t* const chunk = Cursor();
    uint8_t* cursor = chunk + kChunkLengthBytes;
    // An item starts before the limit and takes at most 10 bytes, so it ends inside the margin.
    do {
      cursor = encode(next, cursor);
      ++next;
    } while (next < count && cursor < limit);
    StoreLE32(static_cast<uint32_t>(cursor - chunk - kChunkLengthBytes), chunk);
    Commit(cursor);
    if (next == count) return;
    FlushPending();
  }
}

void TFileBufferWriter::PutFixed32Values(const int32_t* values, int32_t count) {
  uint8_t* const limit = BufferAt(capacity_ - kArrayChunkMargin);
  int32_t next = 0;
  for (;;) {
    if (Cursor() >= limit) FlushPending();
    const auto room = static_cast<int32_t>((static_cast<uint32_t>(capacity_) - position_) / 4);
    const int32_t take = std::min(room, count - next);
    uint8_t* cursor = Cursor();
    for (int32_t index = next; index < next + take; ++index) {
      cursor = StoreLE32(static_cast<uint32_t>(values[index]), cursor);
    }
    Commit(cursor);
    next += take;
    if (next == count) return;
    FlushPending();
  }
}

int32_t TFileBufferWriter::PutSortedTokenChunk(const int32_t* values, int32_t first, int32_t count) {
  uint8_t* const limit = BufferAt(capacity_ - kArrayChunkMargin);
  uint8_t* const bufferEnd = BufferAt(capacity_);
  uint8_t* const chunk = Cursor();
  uint8_t* cursor = StoreLE32(static_cast<uint32_t>(values[first]), chunk + kChunkLengthBytes);

  // Ends the chunk; its values are those before next.
  auto finish = [&](int32_t next) {
    StoreLE32(static_cast<uint32_t>(cursor - chunk - kChunkLengthBytes), chunk);
    Commit(cursor);
    return next;
  };
  // A run too long for the rest of the buffer: as many whole runs of 65,535 as fit; the values
  // after them start the next chunk. Only runs above 65,535 get here.
  auto cutRun = [&](uint32_t run, int32_t runStart) {
    uint32_t taken = 0;
    while (run - taken >= kMaxLongRun && bufferEnd - cursor >= 3) {
      *cursor++ = kTokenLongRun;
      cursor = StoreLE16(kMaxLongRun, cursor);
      taken += kMaxLongRun;
    }
    return finish(runStart + static_cast<int32_t>(taken));
  };
  auto room = [&] { return static_cast<size_t>(bufferEnd - cursor); };

  uint32_t run = 0;
  for (int32_t next = first + 1; next < count; ++next) {
    const uint32_t difference = Step(values, next);
    if (difference == 1) {
      ++run;
      // Each 65,535 values more cost 3 bytes more; stop as soon as the run alone cannot fit.
      if (run % kMaxLongRun == 1 && run > kMaxLongRun && RunTokenBytes(run) > room()) {
        return cutRun(run, next - static_cast<int32_t>(run) + 1);
      }
      continue;
    }
    if (room() < RunTokenBytes(run) + DifferenceTokenBytes(difference)) {
      return cutRun(run, next - static_cast<int32_t>(run));
    }
    cursor = PutRunTokens(run, cursor);
    run = 0;
    cursor = PutDifferenceToken(difference, cursor);
    if (cursor >= limit) return finish(next + 1);
  }
  if (room() < RunTokenBytes(run)) return cutRun(run, count - static_cast<int32_t>(run));
  cursor = PutRunTokens(run, cursor);
  return finish(count);
}

void TFileBufferWriter::WriteVarUInt32Array(const TIntegerDynArray& values, int32_t count, IntArrayKind kind) {
  Check(count >= 0 && static_cast<size_t>(count) <= values.size(), "WriteVarUInt32Array: count out of range");
  Check(kind <= akSignedSteps, "WriteVarUInt32Array: kind cannot be written");
  const int32_t* const data = values.data();

  // Everything that could make the array unreadable is settled before its first byte.
  if (kind == akSortedTokens && !FitsSortedTokens(data, count)) kind = akVarUInt32;
  if (kind == akVarInt32 && std::find(data, data + count, INT32_MIN) != data + count) {
    throw EStoreException(kNoVarint32);
  }
  const uint32_t commonStep = kind == akUnsignedSteps || kind == akSignedSteps ? CommonStep32(data, count) : 0;
  if (kind == akSignedSteps && commonStep == 0) {
    for (int32_t index = 1; index < count; ++index) {
      if (Step(data, index) == static_cast<uint32_t>(INT32_MIN)) throw EStoreException(kNoVarint32);
    }
  }

  PutVarUInt32(static_cast<uint32_t>(count));
  if (count == 0) return;
  PutByte(kind);

  switch (kind) {
    case akFixed32:
      PutFixed32Values(data, count);
      return;
    case akVarUInt32:
      PutItemChunks(0, count, [data](int32_t item, uint8_t* cursor) {
        return EncodeVarUInt32(static_cast<uint32_t>(data[item]), cursor);
      });
      return;
    case akVarInt32:
      PutItemChunks(0, count, [data](int32_t item, uint8_t* cursor) {
        return EncodeVarUInt32(FoldInt32(data[item]), cursor);
      });
      return;
    case akSortedTokens: {
      uint8_t* const limit = BufferAt(capacity_ - kArrayChunkMargin);
      int32_t next = 0;
      for (;;) {
        if (Cursor() >= limit) FlushPending();
        next = PutSortedTokenChunk(data, next, count);
        if (next == count) return;
        FlushPending();
      }
    }
    case akUnsignedSteps:
    case akSignedSteps:
      PutVarUInt32(static_cast<uint32_t>(data[0]));
      if (count == 1) return;
      PutVarUInt32(commonStep);
      if (commonStep != 0) return;
      if (kind == akUnsignedSteps) {
        PutItemChunks(1, count, [data](int32_t item, uint8_t* cursor) {
          return EncodeVarUInt32(Step(data, item), cursor);
        });
      } else {
        PutItemChunks(1, count, [data](int32_t item, uint8_t* cursor) {
          return EncodeVarUInt32(FoldInt32(static_cast<int32_t>(Step(data, item))), cursor);
        });
      }
      return;
    default:
      return;
  }
}

void TFileBufferWriter::PutInt64Array(const std::vector<uint64_t>& values, int32_t count, bool stepForm) {
  Check(count >= 0 && static_cast<size_t>(count) <= values.size(), "PutInt64Array: count out of range");
  const uint64_t* const data = values.data();

  // The step form holds any values whose neighbours differ by a signed 32-bit step, from a first
  // value with a varint; anything else goes plain, where every value needs a varint.
  if (stepForm && count > 0 && (data[0] >= kVarUInt64Limit || !StepsFit32(data, count))) stepForm = false;
  if (!stepForm && std::any_of(data, data + count, [](uint64_t value) { return value >= kVarUInt64Limit; })) {
    throw EStoreException(kNoVarint64);
  }

  PutVarUInt32(static_cast<uint32_t>(count));
  if (count == 0) return;
  PutByte(stepForm ? kStepForm : kPlainForm);
  if (!stepForm) {
    PutItemChunks(0, count, [data](int32_t item, uint8_t* cursor) { return EncodeVarUInt64(data[item], cursor); });
    return;
  }
  PutVarUInt64(data[0]);
  if (count == 1) return;
  const uint32_t commonStep = CommonStep64(data, count);
  PutVarUInt32(commonStep);
  if (commonStep != 0) return;
  PutItemChunks(1, count, [data](int32_t item, uint8_t* cursor) {
    return EncodeVarUInt32(static_cast<uint32_t>(data[item] - data[item - 1]), cursor);
  });
}

}  // namespace apprepo

// The varint arrays split into two chunks at every byte: a split between two values reads back
// the same values and leaves the reader just after the array; a split inside a value is invalid
// content. The decoder takes several bytes at once away from a chunk's end, so a step that read
// one byte too far would take the next chunk's length (or what follows the array) as a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BufferTestSupport.h"
#include "buffers/ChunkCodec.h"
#include "buffers/IntArrayKind.h"
#include "buffers/StoreException.h"

namespace apprepo {
namespace {

using test::AttachTo;

// Runs of one-byte values around values of two to five bytes, longer than the decoder's stretch.
std::vector<uint32_t> RawValues() {
  std::vector<uint32_t> raw;
  for (uint32_t n = 0; n < 17; ++n) raw.push_back(n * 7 % 128);
  for (uint32_t value : {300u, 5u, 70000u, 1u, 2u, 3u, 0x0FFFFFFFu, 0xFFFFFFFFu, 127u, 128u}) raw.push_back(value);
  for (uint32_t n = 0; n < 19; ++n) raw.push_back(n * 11 % 128);
  return raw;
}

std::string Varints(const std::vector<uint32_t>& raw, std::vector<size_t>& valueEnds) {
  std::string bytes;
  for (uint32_t value : raw) {
    uint8_t buffer[kMaxVarUInt32Bytes];
    const uint8_t* end = EncodeVarUInt32(value, buffer);
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(end - buffer));
    valueEnds.push_back(bytes.size());
  }
  return bytes;
}

std::string Varint(uint32_t value) {
  uint8_t buffer[kMaxVarUInt32Bytes];
  return std::string(reinterpret_cast<const char*>(buffer),
                     static_cast<size_t>(EncodeVarUInt32(value, buffer) - buffer));
}

std::string Chunk(const std::string& body) {
  uint8_t length[kChunkLengthBytes];
  StoreLE32(static_cast<uint32_t>(body.size()), length);
  return std::string(reinterpret_cast<const char*>(length), sizeof length) + body;
}

// The body in a chunk up to split and one after it; the reader stops at the last value, so a
// split at the very end has no second chunk.
std::string TwoChunks(const std::string& body, size_t split) {
  return Chunk(body.substr(0, split)) + (split < body.size() ? Chunk(body.substr(split)) : std::string());
}

constexpr uint8_t kAfterArray = 0xA5;

struct KindCase {
  const char* name;
  IntArrayKind kind;
  bool steps;  // the values are the steps after a first value (and a common step of 0)
};

TEST(IntArrayChunkBoundary, EverySplitReadsBackOrIsInvalid) {
  const std::vector<uint32_t> raw = RawValues();
  std::vector<size_t> valueEnds;
  const std::string body = Varints(raw, valueEnds);
  constexpr uint32_t kFirst = 1000;
  const KindCase kinds[] = {
      {"unsigned", akVarUInt32, false},
      {"signed", akVarInt32, false},
      {"unsigned steps", akUnsignedSteps, true},
      {"signed steps", akSignedSteps, true},
  };
  for (const KindCase& k : kinds) {
    TIntegerDynArray expected;
    uint32_t value = kFirst;
    if (k.steps) expected.push_back(static_cast<int32_t>(kFirst));
    for (uint32_t r : raw) {
      if (k.steps) {
        value += k.kind == akSignedSteps ? static_cast<uint32_t>(UnfoldInt32(r)) : r;
        expected.push_back(static_cast<int32_t>(value));
      } else {
        expected.push_back(k.kind == akVarInt32 ? UnfoldInt32(r) : static_cast<int32_t>(r));
      }
    }
    const std::string head = Varint(static_cast<uint32_t>(expected.size())) + static_cast<char>(k.kind) +
                             (k.steps ? Varint(kFirst) + Varint(0) : std::string());
    for (size_t split = 0; split <= body.size(); ++split) {
      const bool betweenValues = split == 0 || std::find(valueEnds.begin(), valueEnds.end(), split) != valueEnds.end();
      const std::string bytes = head + TwoChunks(body, split) + static_cast<char>(kAfterArray);
      TFileBufferReader reader;
      AttachTo(reader, bytes);
      TIntegerDynArray read;
      if (!betweenValues) {
        EXPECT_THROW(reader.GetVarUInt32Array(read), EStoreException) << k.name << ", split at byte " << split;
        continue;
      }
      ASSERT_EQ(reader.GetVarUInt32Array(read), static_cast<int32_t>(expected.size())) << k.name << " " << split;
      read.resize(expected.size());
      EXPECT_EQ(read, expected) << k.name << ", split at byte " << split;
      EXPECT_EQ(reader.GetByte(), kAfterArray) << k.name << ", split at byte " << split;
      EXPECT_EQ(reader.Remaining(), 0) << k.name << ", split at byte " << split;
    }
  }
}

// The last chunk cut short at every byte: the values missing from it are never taken from the
// bytes after it, and the read fails instead of reading past the chunk.
TEST(IntArrayChunkBoundary, AChunkShorterThanItsValuesIsInvalid) {
  const std::vector<uint32_t> raw = RawValues();
  std::vector<size_t> valueEnds;
  const std::string body = Varints(raw, valueEnds);
  // Eight one-byte values after the chunk, which a decoder reading past its end would take.
  const std::string after(8, '\x01');
  for (size_t cut = 0; cut < body.size(); ++cut) {
    const std::string bytes = Varint(static_cast<uint32_t>(raw.size())) + static_cast<char>(akVarUInt32) +
                              Chunk(body.substr(0, cut)) + after;
    TFileBufferReader reader;
    AttachTo(reader, bytes);
    TIntegerDynArray read;
    EXPECT_THROW(reader.GetVarUInt32Array(read), EStoreException) << "cut at byte " << cut;
  }
}

// The 64-bit step form decodes its steps the same way.
TEST(IntArrayChunkBoundary, SixtyFourBitStepsAtEverySplit) {
  const std::vector<uint32_t> raw = RawValues();
  std::vector<size_t> valueEnds;
  const std::string body = Varints(raw, valueEnds);
  constexpr uint64_t kFirst = uint64_t{1} << 40;
  std::vector<uint64_t> expected{kFirst};
  for (uint32_t r : raw) expected.push_back(expected.back() + static_cast<uint64_t>(int64_t{static_cast<int32_t>(r)}));
  const std::string head = Varint(static_cast<uint32_t>(expected.size())) + static_cast<char>(kStepForm);
  std::string first;
  {
    uint8_t buffer[kMaxVarUInt64Bytes];
    first.assign(reinterpret_cast<const char*>(buffer),
                 static_cast<size_t>(EncodeVarUInt64(kFirst, buffer) - buffer));
  }
  for (size_t split = 0; split <= body.size(); ++split) {
    const bool betweenValues = split == 0 || std::find(valueEnds.begin(), valueEnds.end(), split) != valueEnds.end();
    const std::string bytes = head + first + Varint(0) + TwoChunks(body, split) + static_cast<char>(kAfterArray);
    TFileBufferReader reader;
    AttachTo(reader, bytes);
    std::vector<uint64_t> read;
    if (!betweenValues) {
      EXPECT_THROW(reader.GetInt64Array(read), EStoreException) << "split at byte " << split;
      continue;
    }
    ASSERT_EQ(reader.GetInt64Array(read), static_cast<int32_t>(expected.size())) << split;
    EXPECT_EQ(read, expected) << "split at byte " << split;
    EXPECT_EQ(reader.GetByte(), kAfterArray) << "split at byte " << split;
  }
}

}  // namespace
}  // namespace apprepo

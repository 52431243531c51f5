// The group decoder against the plain one: for the same chunk bytes and count, the same values,
// the same number of items, the same end position and the same refusal. The bytes sit in a vector
// of exactly their length, so a read past the end shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "buffers/ChunkCodec.h"
#include "buffers/IntArrayKind.h"
#include "buffers/StoreException.h"
#include "buffers/VarintGroups.h"

namespace apprepo {
namespace {

struct Decoded {
  std::vector<uint32_t> values;
  int32_t items = 0;
  ptrdiff_t consumed = 0;
  bool refused = false;
  bool operator==(const Decoded&) const = default;
};

// Keeps what it is given, checking the order; copied and assigned by the decoders, as the
// reader's sinks are. The group decoder treats it as any sink.
struct TKeep {
  std::vector<uint32_t>* values;
  void operator()(int32_t item, uint32_t value) const {
    ASSERT_EQ(static_cast<size_t>(item), values->size()) << "values out of order";
    values->push_back(value);
  }
};

enum class Sink { kAny, kValues, kSteps };
constexpr uint32_t kFirstValue = 0xFFFFFF00u;  // so that the steps wrap around

Decoded Decode(const std::vector<uint8_t>& chunk, int32_t first, int32_t count, bool groups, Sink sink) {
  Decoded decoded;
  const std::vector<uint8_t> exact(chunk);  // nothing readable after the last byte
  const uint8_t* cursor = exact.data();
  const uint8_t* end = exact.data() + exact.size();
  TIntegerDynArray out(static_cast<size_t>(count), 0x5A5A5A5A);
  decoded.values.resize(static_cast<size_t>(first));
  TKeep keep{&decoded.values};
  TPutValues values{out.data()};
  TPutSteps steps{out.data(), kFirstValue};
  int32_t item = first;
  auto run = [&](auto& put) {
    if (groups) item = DecodeVarUInt32Groups(cursor, end, item, count, put);
    item = DecodeVarUInt32ChunkPlain(cursor, end, item, count, put);
  };
  try {
    if (sink == Sink::kAny) run(keep);
    if (sink == Sink::kValues) run(values);
    if (sink == Sink::kSteps) run(steps);
  } catch (const EStoreException&) {
    return {{}, 0, 0, true};  // what came before the refusal is no answer
  }
  if (sink != Sink::kAny) {
    decoded.values.assign(out.begin(), out.begin() + item);
    decoded.values.push_back(sink == Sink::kSteps ? steps.value : 0);  // the sum goes on in the next chunk
  }
  decoded.items = item;
  decoded.consumed = cursor - exact.data();
  return decoded;
}

// Both decoders on the chunk, for counts that end inside it, at its end and beyond it, with the
// sinks the group decoder knows and with any other.
void ExpectSameAsPlain(const std::vector<uint8_t>& chunk, const std::string& label) {
  for (const int32_t count : {1, 4, 11, 12, 13, 25, 40, static_cast<int32_t>(chunk.size()),
                              static_cast<int32_t>(chunk.size()) + 3}) {
    for (const int32_t first : {0, 1}) {
      for (const Sink sink : {Sink::kAny, Sink::kValues, Sink::kSteps}) {
        if (first >= count) continue;
        const Decoded plain = Decode(chunk, first, count, false, sink);
        const Decoded groups = Decode(chunk, first, count, true, sink);
        const std::string where = label + ", count " + std::to_string(count) + ", sink " +
                                  std::to_string(static_cast<int>(sink));
        ASSERT_EQ(groups.refused, plain.refused) << where;
        ASSERT_EQ(groups.items, plain.items) << where;
        ASSERT_EQ(groups.consumed, plain.consumed) << where;
        ASSERT_EQ(groups.values, plain.values) << where;
      }
    }
  }
}

std::vector<uint8_t> Varints(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> bytes;
  for (const uint32_t value : values) {
    uint8_t buffer[kMaxVarUInt32Bytes];
    bytes.insert(bytes.end(), buffer, EncodeVarUInt32(value, buffer));
  }
  return bytes;
}

class VarintGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!VarintGroupsAvailable()) GTEST_SKIP() << "the processor has no group decoder";
  }
};

// Every pattern of stop bits a group's 12-byte window can hold, in front of two- and three-byte
// values: each shape of group, each window that holds none (a varint of four bytes or more, or
// fewer than four varints), and the eight one-byte values of the steps.
TEST_F(VarintGroups, EveryWindowOfStopBitsDecodesAsThePlainDecoder) {
  std::vector<uint32_t> tail;
  for (uint32_t n = 0; n < 24; ++n) tail.push_back(n % 3 == 0 ? 200 + n : 20000 + n * 977);
  const std::vector<uint8_t> after = Varints(tail);
  for (uint32_t stops = 0; stops < (1u << kGroupWindowBits); ++stops) {
    std::vector<uint8_t> chunk;
    for (uint32_t byte = 0; byte < static_cast<uint32_t>(kGroupWindowBits); ++byte) {
      const auto low = static_cast<uint8_t>((stops * 7 + byte * 13) & 0x7F);
      chunk.push_back((stops >> byte & 1) != 0 ? low : static_cast<uint8_t>(0x80 | low));
    }
    chunk.insert(chunk.end(), after.begin(), after.end());
    ExpectSameAsPlain(chunk, "stop bits " + std::to_string(stops));
  }
}

struct StreamCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Repeat(std::vector<uint8_t> part, int times) {
  std::vector<uint8_t> bytes;
  for (int n = 0; n < times; ++n) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// Streams whose every prefix is a chunk: the hand-over from the groups to the plain decoder at
// each distance from the end, a varint cut off by the end, and varints of five bytes and more
// (the fifth byte ends one whatever it holds) among the groups.
TEST_F(VarintGroups, EveryPrefixOfAStreamDecodesAsThePlainDecoder) {
  const std::vector<uint8_t> threeBytes = Varints({70000, 16384, 2097151});
  const std::vector<uint8_t> twoAndThree = Varints({300, 90000, 16383, 128, 1500000});
  const StreamCase cases[] = {
      {"three-byte values", Repeat(threeBytes, 30)},
      {"two- and three-byte values", Repeat(twoAndThree, 20)},
      {"one-byte values with longer ones", Join({Repeat({5, 6, 7, 8, 9, 10, 11, 12}, 4), Repeat(twoAndThree, 4),
                                                 Repeat({1, 2, 3}, 5), Repeat(threeBytes, 6)})},
      {"one-byte steps of 127",
       Join({std::vector<uint8_t>(70, 127), Repeat(threeBytes, 2), std::vector<uint8_t>(20, 1)})},
      {"four- and five-byte values among groups",
       Join({Repeat(threeBytes, 5), Varints({0x0FFFFFFF, 0xFFFFFFFF, 0x10000000}), Repeat(twoAndThree, 8)})},
      {"a fifth byte with its top bit set",
       Join({Repeat(threeBytes, 5), {0x81, 0x82, 0x83, 0x84, 0xF5, 0x01}, Repeat(twoAndThree, 8)})},
      {"continuation bytes only", Join({Repeat(threeBytes, 3), std::vector<uint8_t>(64, 0xFF), Repeat(threeBytes, 8)})},
      {"ends inside a varint", Join({Repeat(threeBytes, 20), {0x80, 0x80}})},
  };
  for (const StreamCase& c : cases) {
    for (size_t length = 0; length <= c.bytes.size(); ++length) {
      ExpectSameAsPlain(std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + static_cast<ptrdiff_t>(length)),
                        std::string(c.name) + ", " + std::to_string(length) + " bytes");
    }
  }
}

// Bytes of every kind, as a damaged or hostile file holds them.
TEST_F(VarintGroups, RandomBytesDecodeAsThePlainDecoder) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> chunk(next() % 160);
    // Most bytes continue a varint in some rounds and end one in others.
    const uint32_t continuePercent = next() % 100;
    for (auto& byte : chunk) byte = static_cast<uint8_t>((next() % 100 < continuePercent ? 0x80 : 0) | (next() & 0x7F));
    ExpectSameAsPlain(chunk, "round " + std::to_string(round));
  }
}

// The table itself: each shape's lanes take its lengths' bytes in order and zero the rest.
TEST(VarintGroupTable, ShapesAndWindowsAgree) {
  int groups = 0;
  for (uint32_t stops = 0; stops < (1u << kGroupWindowBits); ++stops) {
    const uint16_t entry = kVarintGroupTable.group[stops];
    if (entry == kNoGroup) continue;
    ++groups;
    const int shape = entry & 0xFF;
    ASSERT_LT(shape, kGroupShapes);
    int from = 0;
    for (int value = 0; value < kGroupValues; ++value) {
      int length = 0;
      while (length < 4 && kVarintGroupTable.shuffle[shape][value * 4 + length] != 0x80) {
        ASSERT_EQ(kVarintGroupTable.shuffle[shape][value * 4 + length], from + length);
        ++length;
      }
      ASSERT_GE(length, 1);
      ASSERT_LE(length, 3);
      for (int byte = 0; byte < length; ++byte) {  // only the value's last byte ends it
        ASSERT_EQ(stops >> (from + byte) & 1, byte == length - 1 ? 1u : 0u) << "stop bits " << stops;
      }
      from += length;
    }
    ASSERT_EQ(entry >> 8, from);
  }
  // Four lengths of 1 to 3 bytes with any bits after them: sum over the 81 shapes of 2^(12 - length).
  int expected = 0;
  for (int shape = 0; shape < kGroupShapes; ++shape) {
    const int length = shape % 3 + shape / 3 % 3 + shape / 9 % 3 + shape / 27 + 4;
    expected += 1 << (kGroupWindowBits - length);
  }
  EXPECT_EQ(groups, expected);
}

}  // namespace
}  // namespace apprepo

/*
 * Pins down the stored bytes of 32-bit and 64-bit integer arrays and checks that they read back.
 * Array32 and Array64 turn values into bytes for comparison with tables of hex text, while
 * ExpectRoundTrip sends generated data sets through writer and reader with many buffer sizes.
 * Refused predicts which kinds cannot hold a data set, so that the same loop can expect an
 * exception there. The remaining tests feed the reader hand-made bytes, both malformed and unusual
 * but valid, and check the errors, the position reached and the growth of the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "BufferTestSupport.h"
#include "buffers/StoreException.h"

namespace apprepo {
namespace {

using test::AttachTo;
using test::Hex;
using test::ToHex;
using test::Written;

// The default buffer of 65,536 bytes keeps each sample below in a single chunk, so the expected
// bytes do not depend on where chunks are split.
std::string Array32(const TIntegerDynArray& values, IntArrayKind kind, int32_t capacity = 1 << 16) {
  return Written([&](TFileBufferWriter& w) { w.WriteVarUInt32Array(values, static_cast<int32_t>(values.size()), kind); },
                 capacity);
}

std::string Array64(const std::vector<uint64_t>& values, bool stepForm, int32_t capacity = 1 << 16) {
  return Written([&](TFileBufferWriter& w) { w.PutInt64Array(values, static_cast<int32_t>(values.size()), stepForm); },
                 capacity);
}

// A count of 0 gives an empty array, which the long-run test uses for its lead of 0. The caller
// must keep first + index * step within int32_t.
TIntegerDynArray Sequence(int32_t first, int32_t count, int32_t step = 1) {
  TIntegerDynArray values(static_cast<size_t>(count));
  for (int32_t index = 0; index < count; ++index) values[index] = first + index * step;
  return values;
}

// Each array starts with its count as a varint. Unless the count is 0, a kind byte follows, then
// the content; chunks carry a four-byte little-endian length. The kind byte may differ from the
// one asked for, since sorted tokens fall back to varuint32 when a gap is above 65,535.
TEST(IntArrayEncoding, ThirtyTwoBitBytes) {
  struct Case {
    const char* name;
    TIntegerDynArray values;
    IntArrayKind kind;
    const char* bytes;
  };
  // The first case reads: 7 values, kind 3, a chunk of 13 bytes, first value 5. FF 03 is a run of
  // three steps of 1 (6, 7, 8), 0C adds 12 (20), 00 00 00 adds 0 (20 again) and 00 18 01 adds
  // 0x0118 = 280 (300). Differences up to 253 take one byte; from 254 on they take the 00 form,
  // because FE and FF introduce runs.
  const Case cases[] = {
      {"tokens with run, repeat and wide step", {5, 6, 7, 8, 20, 20, 300}, akSortedTokens,
       "07 03 0D 00 00 00 05 00 00 00 FF 03 0C 00 00 00 00 18 01"},
      {"tokens of one value", {10}, akSortedTokens, "01 03 04 00 00 00 0A 00 00 00"},
      {"tokens run of 2", {1, 2, 3}, akSortedTokens, "03 03 06 00 00 00 01 00 00 00 01 01"},
      {"tokens run of 1", {1, 2, 4}, akSortedTokens, "03 03 06 00 00 00 01 00 00 00 01 02"},
      {"tokens 0 to 256", Sequence(0, 257), akSortedTokens, "81 02 03 07 00 00 00 00 00 00 00 FE 00 01"},
      {"tokens run of 65,536", Sequence(0, 65537), akSortedTokens,
       "81 80 04 03 0A 00 00 00 00 00 00 00 FE FF FF FE 01 00"},
      {"tokens repeated value", {2, 2}, akSortedTokens, "02 03 07 00 00 00 02 00 00 00 00 00 00"},
      {"tokens differences 253 and 254", {0, 253, 507}, akSortedTokens,
       "03 03 08 00 00 00 00 00 00 00 FD 00 FE 00"},
      {"tokens difference 65,535", {0, 65535}, akSortedTokens, "02 03 07 00 00 00 00 00 00 00 00 FF FF"},
      {"tokens gap above 65,535 go as varuint32", {1, 70000}, akSortedTokens, "02 01 04 00 00 00 01 F0 A2 04"},
      {"common step", {100, 110, 120, 130}, akUnsignedSteps, "04 04 64 0A"},
      {"steps in a chunk", {100, 110, 125}, akUnsignedSteps, "03 04 64 00 02 00 00 00 0A 0F"},
      {"steps of one value", {7}, akUnsignedSteps, "01 04 07"},
      {"negative unsigned steps", {10, 5, 0}, akUnsignedSteps,
       "03 04 0A 00 0A 00 00 00 FB FF FF FF 0F FB FF FF FF 0F"},
      {"negative signed steps", {10, 5, 0}, akSignedSteps, "03 05 0A 00 02 00 00 00 0A 0A"},
      {"signed common step", {3, 4, 5}, akSignedSteps, "03 05 03 01"},
      {"varuint32", {1, 300}, akVarUInt32, "02 01 03 00 00 00 01 AC 02"},
      {"varuint32 of a negative", {-1}, akVarUInt32, "01 01 05 00 00 00 FF FF FF FF 0F"},
      {"varint32", {-1, 1}, akVarInt32, "02 02 02 00 00 00 02 01"},
      {"fixed32", {1, -1}, akFixed32, "02 00 01 00 00 00 FF FF FF FF"},
      {"empty fixed32", {}, akFixed32, "00"},
      {"empty tokens", {}, akSortedTokens, "00"},
      {"empty steps", {}, akSignedSteps, "00"},
  };
  // Both sides go through ToHex so that a mismatch shows readable hex text.
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(Array32(c.values, c.kind)), ToHex(Hex(c.bytes))) << c.name;
  }
}

// The byte after the count is 01 for steps and 00 for plain values. In the step form the first
// value is followed by the common step, or by 0 when the steps stand in chunks. A common step may
// be at most 2^31 - 2; one of 2^31 - 1 goes into a chunk, and one of 2^40 is too wide for a step,
// so the array is written plain.
TEST(IntArrayEncoding, SixtyFourBitBytes) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    bool stepForm;
    const char* bytes;
  };
  const Case cases[] = {
      {"common step", {1000, 2000, 3000}, true, "03 01 E8 07 E8 07"},
      {"one value", {5}, true, "01 01 05"},
      {"plain", {1, uint64_t{1} << 35}, false, "02 00 07 00 00 00 01 80 80 80 80 80 01"},
      {"negative step", {10, 5}, true, "02 01 0A 00 05 00 00 00 FB FF FF FF 0F"},
      {"largest common step", {0, 2147483646, 4294967292u}, true, "03 01 00 FE FF FF FF 07"},
      {"step just above the common range", {0, 2147483647}, true, "02 01 00 00 05 00 00 00 FF FF FF FF 07"},
      {"step too wide goes plain", {0, uint64_t{1} << 40}, true, "02 00 07 00 00 00 00 80 80 80 80 80 20"},
      {"first value near 2^63", {(uint64_t{1} << 63) - 1, uint64_t{1} << 63}, true,
       "02 01 FF FF FF FF FF FF FF FF 7F 01"},
      {"nothing", {}, true, "00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(Array64(c.values, c.stepForm)), ToHex(Hex(c.bytes))) << c.name;
  }
}

// The whole array must be checked before writing begins, since bytes already handed to the stream
// could not be taken back.
TEST(IntArrayEncoding, UnwritableArraysAreRefusedBeforeAnyByte) {
  struct Case {
    const char* name;
    TIntegerDynArray values;
    IntArrayKind kind;
  };
  // In the second case the gap from 1 to 100000 already rules out tokens, yet the 5 after it must
  // still be noticed: the fallback to varuint32 does not lift the demand for sorted input. The
  // signed kinds store a negative n as 2 * |n|, so -2^31 would need 2^32, one more than 32 bits
  // hold.
  const Case cases[] = {
      {"decreasing tokens", {3, 2}, akSortedTokens},
      {"decreasing after a gap", {1, 100000, 5}, akSortedTokens},
      {"varint32 of -2^31", {0, INT32_MIN}, akVarInt32},
      {"signed step of -2^31", {0, INT32_MIN}, akSignedSteps},
  };
  for (const auto& c : cases) {
    TStringStream stream;
    TFileBufferWriter writer(stream, 64);
    EXPECT_THROW(writer.WriteVarUInt32Array(c.values, static_cast<int32_t>(c.values.size()), c.kind), EStoreException)
        << c.name;
    EXPECT_EQ(writer.WrittenTotal(), 0u) << c.name;
  }
  TStringStream stream;
  TFileBufferWriter writer(stream, 64);
  try {
    writer.WriteVarUInt32Array({3, 2}, 2, akSortedTokens);
  } catch (const EStoreException& error) {
    EXPECT_STREQ(error.what(), "TFileBufferWriter.WriteVarUInt32Array: data not sorted");
  }
  // Plain values and the first value of the step form must lie below 2^63. In the third call the
  // step is too wide, so the array would go plain, where its second value is too large.
  EXPECT_THROW(writer.PutInt64Array({uint64_t{1} << 63}, 1, false), EStoreException);
  EXPECT_THROW(writer.PutInt64Array({uint64_t{1} << 63, 0}, 2, true), EStoreException);
  EXPECT_THROW(writer.PutInt64Array({0, (uint64_t{1} << 63) + (uint64_t{1} << 40)}, 2, true), EStoreException);
  // Wrong use by the caller raises EAssertionFailed instead: a kind that has no values to write,
  // or a count above the length of the array.
  EXPECT_THROW(writer.WriteVarUInt32Array({1}, 1, akCountOnly), EAssertionFailed);
  EXPECT_THROW(writer.WriteVarUInt32Array({1}, 2, akFixed32), EAssertionFailed);
  EXPECT_EQ(writer.WrittenTotal(), 0u);
}

// A count of 0 ends the array, so the 03 after it is left unread. Kind 6 carries a count without
// values, which the reader returns negated as -5. In both cases the caller's array stays as it
// was.
TEST(IntArrayEncoding, CountZeroAndCountOnly) {
  TIntegerDynArray values = {9, 9};
  const std::string zero = Hex("00 03");
  TFileBufferReader reader;
  AttachTo(reader, zero);
  EXPECT_EQ(reader.GetVarUInt32Array(values), 0);
  EXPECT_EQ(reader.Tell(), 1);

  const std::string countOnly = Hex("05 06 01 02");
  AttachTo(reader, countOnly);
  EXPECT_EQ(reader.GetVarUInt32Array(values), -5);
  EXPECT_EQ(reader.Tell(), 2);
  EXPECT_EQ(values, (TIntegerDynArray{9, 9}));
}

// The reader overwrites the front of the array and never shortens it, so callers must use the
// returned count to know where the new values end.
TEST(IntArrayEncoding, ReadingIntoALongerArrayKeepsTheRest) {
  const std::string bytes = Array32({1, 2, 3}, akSortedTokens);
  TIntegerDynArray values = {0, 0, 0, 0, 77};
  TFileBufferReader reader;
  AttachTo(reader, bytes);
  EXPECT_EQ(reader.GetVarUInt32Array(values), 3);
  EXPECT_EQ(values, (TIntegerDynArray{1, 2, 3, 0, 77}));

  const std::string wide = Array64({5}, true);
  std::vector<uint64_t> wideValues = {0, 8};
  AttachTo(reader, wide);
  EXPECT_EQ(reader.GetInt64Array(wideValues), 1);
  EXPECT_EQ(reader.Tell(), 3);
  EXPECT_EQ(wideValues, (std::vector<uint64_t>{5, 8}));
}

// Data sets for the round trips, each meant to stress one part of the chunking.
struct DataSet {
  const char* name;
  TIntegerDynArray values;
};

std::vector<DataSet> DataSets() {
  std::vector<DataSet> sets;
  sets.push_back({"one value", {42}});
  sets.push_back({"consecutive", Sequence(1, 5000)});
  sets.push_back({"common step", Sequence(100, 3000, 10)});
  sets.push_back({"falling common step", Sequence(100, 3000, -7)});
  uint32_t seed = 12345;
  // The fixed seed gives the same numbers on each run, so a failure can be repeated. Unsigned
  // arithmetic wraps at 2^32 without undefined behaviour.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  TIntegerDynArray gaps;
  int32_t value = -1000;
  for (int index = 0; index < 4000; ++index) {
    // The upper half is used because the low bits of such a generator repeat after short periods.
    // Below, 8 gives a step of 1, 7 gives 0 and 22 gives 22; the widest step is under 60,000, so
    // this set stays within what tokens can express.
    const uint32_t pick = next() >> 16;
    // Mostly runs and small steps, some repeats and wide steps.
    value += pick % 4 == 0 ? 1 : pick % 7 == 0 ? 0 : pick % 11 == 0 ? static_cast<int32_t>(pick % 60000) : static_cast<int32_t>(pick % 300);
    gaps.push_back(value);
  }
  sets.push_back({"sorted with mixed gaps", gaps});
  TIntegerDynArray wide = {1, 70000, 70001, 70002, 2000000000};
  sets.push_back({"sorted with gaps above 65,535", wide});
  TIntegerDynArray anything;
  for (int index = 0; index < 2000; ++index) anything.push_back(static_cast<int32_t>(next()));
  // From INT32_MAX to INT32_MIN the step wraps to 1, while from INT32_MIN to 0 it is 0x80000000.
  // This set is therefore refused by the signed step kind as well as by varint32 and sorted
  // tokens.
  anything.push_back(INT32_MAX);
  anything.push_back(INT32_MIN);
  anything.push_back(0);
  sets.push_back({"unsorted full range", anything});
  // The widest step here is 0x7FFFFFFE, so both step kinds take the set although it spans the full
  // range; only varint32 refuses it, for its INT32_MIN.
  sets.push_back({"extremes sorted", {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX}});
  return sets;
}

// Restates the writer's limits from the values alone. A kind that gains or loses a limit must be
// changed here too, or the round-trip test expects the wrong outcome.
bool Refused(const TIntegerDynArray& values, IntArrayKind kind) {
  auto minStep = [&] {
    for (size_t index = 1; index < values.size(); ++index) {
      // The subtraction is unsigned because the signed one could overflow; 0x80000000 is the bit
      // pattern of a step of -2^31.
      if (static_cast<uint32_t>(values[index]) - static_cast<uint32_t>(values[index - 1]) == 0x80000000u) return true;
    }
    return false;
  };
  switch (kind) {
    case akSortedTokens:
      return !std::is_sorted(values.begin(), values.end());
    case akVarInt32:
      return std::find(values.begin(), values.end(), INT32_MIN) != values.end();
    case akSignedSteps:
      return minStep();
    default:
      return false;
  }
}

// Writes the array and a marker byte, reads both back, and checks that no write exceeded the buffer.
void ExpectRoundTrip(const TIntegerDynArray& values, IntArrayKind kind, int32_t capacity) {
  TStringStream stream;
  TFileBufferWriter writer(stream, capacity);
  writer.WriteVarUInt32Array(values, static_cast<int32_t>(values.size()), kind);
  writer.PutByte(0xA5);
  const uint64_t total = writer.FlushBuffer();
  ASSERT_EQ(total, stream.Bytes().size());
  // The stream records the size of each write, so a chunk that outgrew the buffer would show here
  // even if it read back correctly.
  for (size_t size : stream.WriteSizes()) ASSERT_LE(size, static_cast<size_t>(capacity));

  TFileBufferReader reader;
  // Outside a table file a few bytes may stand for many values (a common step, runs).
  AttachTo(reader, stream.Bytes(), static_cast<int64_t>(values.size()));
  TIntegerDynArray read;
  ASSERT_EQ(reader.GetVarUInt32Array(read), static_cast<int32_t>(values.size()));
  // The reader may leave the array longer than the count, so the surplus is cut before the
  // comparison.
  read.resize(values.size());
  ASSERT_EQ(read, values);
  // The marker comes back only if the reader stopped exactly at the end of the array, neither
  // short of it nor inside what follows.
  ASSERT_EQ(reader.GetByte(), 0xA5);
  ASSERT_EQ(reader.Remaining(), 0);
}

// Eight data sets, six kinds and nine buffer sizes make 432 combinations. The odd sizes just above
// 32 shift the places where chunks end, so that values of different widths meet a boundary.
TEST(IntArrayEncoding, EveryKindRoundTripsAtEveryBufferSize) {
  const int32_t capacities[] = {32, 33, 35, 37, 40, 47, 64, 100, 65536};
  const IntArrayKind kinds[] = {akFixed32, akVarUInt32, akVarInt32, akSortedTokens, akUnsignedSteps, akSignedSteps};
  for (const DataSet& set : DataSets()) {
    for (IntArrayKind kind : kinds) {
      for (int32_t capacity : capacities) {
        SCOPED_TRACE(testing::Message() << set.name << ", kind " << int{kind} << ", capacity " << capacity);
        if (Refused(set.values, kind)) {
          TStringStream stream;
          TFileBufferWriter writer(stream, capacity);
          EXPECT_THROW(writer.WriteVarUInt32Array(set.values, static_cast<int32_t>(set.values.size()), kind),
                       EStoreException);
          continue;
        }
        ExpectRoundTrip(set.values, kind, capacity);
      }
    }
  }
}

// One run token covers at most 65,535 steps and takes three bytes, so a long run turns into many
// bytes at once, without a new value arriving in between at which the writer could check its
// space.
TEST(IntArrayEncoding, LongRunsNearTheChunkLimitStayInsideTheBuffer) {
  // A run of 12 x 65,535 needs 36 bytes of tokens: more than the margin of any small buffer.
  constexpr int32_t kRun = 12 * 65535;
  for (int32_t capacity : {32, 33, 40, 64}) {
    for (int32_t lead : {0, 1, 5}) {
      SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", lead " << lead);
      // The lead moves the run to another place in the chunk. With a lead of 5 the values 0, 2, 4,
      // 6, 8 come first and the run starts at 20; with 0 the run starts at the array's first
      // value.
      TIntegerDynArray values = Sequence(0, lead, 2);
      const int32_t start = lead * 2 + 10;
      // The bound is inclusive because kRun steps need kRun + 1 values. The step of 3 after the
      // loop then ends the run in the middle of the array.
      for (int32_t index = 0; index <= kRun; ++index) values.push_back(start + index);
      values.push_back(values.back() + 3);
      // A second run that ends the array: the end of the values writes a run too.
      for (int32_t index = 1; index <= kRun; ++index) values.push_back(values.back() + 1);
      ExpectRoundTrip(values, akSortedTokens, capacity);
    }
  }
}

TEST(IntArrayEncoding, SixtyFourBitRoundTrips) {
  std::vector<std::vector<uint64_t>> sets;
  sets.push_back({7});
  std::vector<uint64_t> offsets;
  for (uint64_t index = 0; index < 3000; ++index) offsets.push_back(index * 512);
  sets.push_back(offsets);
  std::vector<uint64_t> mixed;
  uint64_t value = 100000;
  for (uint64_t index = 0; index < 3000; ++index) {
    value += (index * 2654435761u) % 100000;
    // Each 97th value is pulled back by 50,000, which gives negative steps as well. The base
    // starts at 100,000, so even the first one, 50,000, does not wrap below zero.
    mixed.push_back(index % 97 == 0 ? value - 50000 : value);
  }
  sets.push_back(mixed);
  // These steps do not fit in 32 bits, so this set is written plain even when the step form is
  // asked for.
  sets.push_back({0, (uint64_t{1} << 63) - 1, 5, uint64_t{1} << 40});
  for (const auto& values : sets) {
    for (bool stepForm : {false, true}) {
      for (int32_t capacity : {32, 33, 41, 64, 100, 65536}) {
        SCOPED_TRACE(testing::Message() << values.size() << " values, step form " << stepForm << ", capacity " << capacity);
        TStringStream stream;
        TFileBufferWriter writer(stream, capacity);
        writer.PutInt64Array(values, static_cast<int32_t>(values.size()), stepForm);
        writer.PutByte(0xA5);
        writer.FlushBuffer();
        for (size_t size : stream.WriteSizes()) ASSERT_LE(size, static_cast<size_t>(capacity));
        TFileBufferReader reader;
        AttachTo(reader, stream.Bytes(), static_cast<int64_t>(values.size()));
        std::vector<uint64_t> read;
        ASSERT_EQ(reader.GetInt64Array(read), static_cast<int32_t>(values.size()));
        ASSERT_EQ(read, values);
        ASSERT_EQ(reader.GetByte(), 0xA5);
      }
    }
  }
}

// Takes the bytes without a separate entry limit, so the number of bytes is the limit. Both the
// exception and its text must match.
void ExpectInvalid32(const char* name, const std::string& bytes) {
  TFileBufferReader reader;
  AttachTo(reader, bytes);
  TIntegerDynArray values;
  try {
    reader.GetVarUInt32Array(values);
    ADD_FAILURE() << name << ": no error";
  } catch (const EStoreException& error) {
    EXPECT_STREQ(error.what(), "TFileBufferReader: invalid content") << name;
  }
  // Even on failure the array may not grow beyond what the bytes could describe: a three-byte
  // token stands for at most 65,535 values, which is 21,845 a byte, plus the first value.
  EXPECT_LE(values.size(), bytes.size() * 21845 + 1) << name;
}

TEST(IntArrayEncoding, MalformedThirtyTwoBitArrays) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  // Each case breaks one rule. In the one with a run beyond the count, 3 values are announced and
  // the first is 1, but FE 05 00 asks for five more. In the one without its chunk, the common step
  // is 0, which promises a chunk that never comes.
  const Case cases[] = {
      {"kind above 6", "02 07"},
      {"fixed body short", "02 00 01 00 00 00"},
      {"chunk length cut", "01 01 02 00"},
      {"negative chunk length", "01 01 FF FF FF FF"},
      {"chunk beyond the data", "01 01 05 00 00 00 01"},
      {"chunks run out", "02 01 01 00 00 00 01"},
      {"varint cut by the chunk end", "01 01 01 00 00 00 80 01"},
      {"tokens: more values than the count", "01 03 05 00 00 00 05 00 00 00 01"},
      {"tokens: run beyond the count", "03 03 07 00 00 00 01 00 00 00 FE 05 00"},
      {"tokens: chunk shorter than its first value", "01 03 02 00 00 00 05 00"},
      {"tokens: wide difference cut", "02 03 05 00 00 00 01 00 00 00 00"},
      {"tokens: short run cut", "02 03 05 00 00 00 01 00 00 00 FF"},
      {"count beyond the bytes left", "FF FF FF FF 07 01 00"},
      {"count above 2^31", "FF FF FF FF 0F 01 00"},
      {"varuint32 count above the bytes left", "85 80 04 01 01 00 00 00 01"},
      {"tokens count above what the bytes can hold", "FF FF 7F 03 04 00 00 00 01 00 00 00"},
      {"steps without their chunk", "05 04 00 00"},
      {"common step count above the limit", "81 80 80 20 04 00 01"},
      {"count only above 2^31", "FF FF FF FF 0F 06"},
  };
  for (const auto& c : cases) ExpectInvalid32(c.name, Hex(c.bytes));
}

TEST(IntArrayEncoding, MalformedSixtyFourBitArrays) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  // The plain varint case ends on 80, whose high bit says that another byte follows, though its
  // chunk is over.
  const Case cases[] = {
      {"form byte 2", "01 02 00"},
      {"plain varint cut by the chunk end", "01 00 01 00 00 00 80"},
      {"plain count above the bytes left", "85 80 04 00 01 00 00 00 01"},
      {"step chunk beyond the data", "03 01 00 00 02 00 00 00 01"},
      {"steps without their chunk", "05 01 00 00"},
      {"common step count above the limit", "81 80 80 10 01 00 01"},
  };
  for (const auto& c : cases) {
    const std::string bytes = Hex(c.bytes);
    TFileBufferReader reader;
    AttachTo(reader, bytes);
    std::vector<uint64_t> values;
    try {
      reader.GetInt64Array(values);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EStoreException& error) {
      EXPECT_STREQ(error.what(), "TFileBufferReader: invalid content") << c.name;
    }
  }
}

TEST(IntArrayEncoding, EmptyChunksAreAccepted) {
  // Any division into chunks reads back, even one with an empty chunk in it.
  const std::string bytes = Hex("02 03 00 00 00 00 07 00 00 00 07 00 00 00 00 05 00");
  TFileBufferReader reader;
  AttachTo(reader, bytes);
  TIntegerDynArray values;
  // The empty first chunk is skipped, and the first value 7 comes from the second. 00 05 00 then
  // adds 5 in the wide form, which the reader takes although the writer would use a single byte.
  EXPECT_EQ(reader.GetVarUInt32Array(values), 2);
  EXPECT_EQ(values, (TIntegerDynArray{7, 12}));
}

TEST(IntArrayEncoding, ArraysHoldNoMoreEntriesThanTheFileHasBytes) {
  // Runs and common steps describe many values in a few bytes, so an array's count is held to
  // what a file of that many bytes can store: 5 values need 5 bytes, whatever their encoding.
  struct Case {
    const char* name;
    const char* bytes;
    bool sixtyFour;
  };
  const Case cases[] = {
      {"common step", "05 04 00 01", false},
      {"signed common step", "05 05 00 02", false},
      {"sorted-token run", "05 03 06 00 00 00 01 00 00 00 FF 04", false},
      {"count only", "05 06", false},
      {"64-bit common step", "05 01 00 01", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Hex(c.bytes);
    // The limits lie on both sides of the rule: 4 is one entry too few for the five values, and 5
    // is just enough.
    for (const int64_t limit : {int64_t{4}, int64_t{5}}) {
      TFileBufferReader reader;
      AttachTo(reader, bytes, limit);
      TIntegerDynArray values;
      std::vector<uint64_t> wide;
      auto read = [&] { return c.sixtyFour ? reader.GetInt64Array(wide) : reader.GetVarUInt32Array(values); };
      // A count-only array allocates nothing and says nothing about values: it is not held.
      if (limit < 5 && std::string(c.name) != "count only") {
        EXPECT_THROW(read(), EStoreException);
      } else {
        // The absolute value is taken because the count-only case returns -5 and the others 5.
        EXPECT_EQ(std::abs(read()), 5);
      }
    }
  }
  // Without a limit, the bytes themselves are the limit.
  const std::string step = Hex("80 80 40 04 00 01");
  TFileBufferReader reader;
  AttachTo(reader, step);
  TIntegerDynArray values;
  // The six bytes announce 2^20 values with a common step of 1. The count must be refused before
  // the array is sized for it, which the check below confirms.
  EXPECT_THROW(reader.GetVarUInt32Array(values), EStoreException);
  EXPECT_LT(values.size(), 1u << 20);
}

}  // namespace
}  // namespace apprepo

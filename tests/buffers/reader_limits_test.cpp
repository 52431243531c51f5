// The reader's limits at their boundaries: each buffer is refused (or read short) by one limit
// alone, and the buffer one byte or one value inside it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BufferTestSupport.h"
#include "buffers/StoreException.h"

namespace apprepo {
namespace {

using test::AttachTo;
using test::ExpectInvalidContent;
using test::Hex;

TEST(ReaderLimits, SortedTokensAtTheChunkEnd) {
  struct Case {
    const char* name;
    const char* bytes;  // a byte after the chunk keeps a read past its end inside the buffer
    TIntegerDynArray values;  // empty: invalid content
  };
  const Case cases[] = {
      {"16-bit difference with one byte left", "02 03 06 00 00 00 01 00 00 00 00 05  07", {}},
      {"16-bit difference with its two bytes", "02 03 07 00 00 00 01 00 00 00 00 05 00  07", {1, 6}},
      {"16-bit run with one byte left", "03 03 06 00 00 00 01 00 00 00 FE 02  00", {}},
      {"16-bit run with its two bytes", "03 03 07 00 00 00 01 00 00 00 FE 02 00  00", {1, 2, 3}},
      {"short run one longer than the entries left", "03 03 06 00 00 00 01 00 00 00 FF 03  00", {}},
      {"short run as long as the entries left", "03 03 06 00 00 00 01 00 00 00 FF 02  00", {1, 2, 3}},
      {"16-bit run one longer than the entries left", "03 03 07 00 00 00 01 00 00 00 FE 03 00  00", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Hex(c.bytes);
    TFileBufferReader reader;
    AttachTo(reader, bytes);
    TIntegerDynArray values;
    if (c.values.empty()) {
      ExpectInvalidContent([&] { reader.GetVarUInt32Array(values); });
    } else {
      ASSERT_EQ(reader.GetVarUInt32Array(values), static_cast<int32_t>(c.values.size()));
      EXPECT_EQ(values, c.values);
    }
  }
}

TEST(ReaderLimits, CountsAboveTheBytesLeftAllocateNothing) {
  // One count above what the bytes after it can hold (a varint or a string takes a byte at
  // least): refused before the array or list grows.
  struct Case {
    const char* name;
    const char* bytes;
    bool stringList;
  };
  const Case cases[] = {
      {"varuint32 count", "06 01 01 00 00 00 05", false},
      {"varint32 count", "06 02 01 00 00 00 05", false},
      {"string list count", "06 00 01 00 00 00 00", true},
      {"fixed-length string list count", "04 02 03 00 00 00 61 62 63", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Hex(c.bytes);
    TFileBufferReader reader;
    AttachTo(reader, bytes);
    TIntegerDynArray values;
    std::vector<std::string> list;
    ExpectInvalidContent([&] { c.stringList ? reader.GetStringList(list) : reader.GetVarUInt32Array(values); });
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(list.empty());
  }
}

TEST(ReaderLimits, MappedVarintNearTheEndReadsOnlyTheBytesLeft) {
  // The bytes after the attached ones would complete the varint: a read of the fast path, which
  // takes up to five (or ten) bytes at once, would take them.
  struct Case {
    const char* bytes;
    uint32_t attached;
    bool sixtyFour;
  };
  const Case cases[] = {{"80 80 80 80 01", 4, false}, {"80 80 80 80 80 80 80 80 80 01", 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string bytes = Hex(c.bytes);
    TFileBufferReader reader;
    reader.AttachBytes(reinterpret_cast<const uint8_t*>(bytes.data()), c.attached);
    EXPECT_EQ(c.sixtyFour ? reader.GetVarUInt64() : reader.GetVarUInt32(), 0u);
    EXPECT_EQ(reader.Tell(), c.attached);
    // With every byte attached the fast path reads the whole varint.
    AttachTo(reader, bytes);
    EXPECT_EQ(c.sixtyFour ? reader.GetVarUInt64() : reader.GetVarUInt32(), c.sixtyFour ? uint64_t{1} << 63 : 1u << 28);
  }
}

}  // namespace
}  // namespace apprepo

/*
 * Reads hand-written bytes through a TFileBufferReader attached to memory and checks values,
 * position and failure behaviour. Single values come straight from the current position, while
 * string lists are a count, a fixed string length and then chunks, with a four-byte little-endian
 * length before each chunk. Running out of data has two outcomes: bytes and varints end quietly
 * with what was there or zero, whereas strings, chunks and lists that promise more than they hold
 * raise invalid content. The reader points into the attached string, so that string has to outlive
 * the reads.
 */
#include <gtest/gtest.h>

#include "BufferTestSupport.h"
#include "buffers/StoreException.h"

namespace apprepo {
namespace {

using test::AttachTo;
using test::ExpectInvalidContent;
using test::Hex;


// The reads depend on each other's end position. AC 02 is 0x2C + 2 * 128 = 300, and five 80 bytes
// before 01 shift that 1 by 35 bits.
TEST(Reader, PrimitivesOverBytes) {
  const std::string bytes = Hex("AB AC 02 80 80 80 80 80 01 03 61 62 63 00 7F");
  TFileBufferReader reader;
  AttachTo(reader, bytes);
  EXPECT_TRUE(reader.Mapped());
  EXPECT_EQ(reader.GetByte(), 0xAB);
  EXPECT_EQ(reader.GetVarUInt32(), 300u);
  EXPECT_EQ(reader.GetVarUInt64(), uint64_t{1} << 35);
  std::string text = "old";
  EXPECT_EQ(reader.GetString(text), 3u);
  EXPECT_EQ(text, "abc");
  // A zero length still assigns the text, so "abc" from the previous read does not linger.
  EXPECT_EQ(reader.GetString(text), 0u);
  EXPECT_EQ(text, "");
  EXPECT_EQ(reader.Remaining(), 1);
  // 1 + 2 + 6 + 4 + 1 bytes are used so far, which leaves only the 7F.
  EXPECT_EQ(reader.Tell(), 14);
  char last[4] = {};
  // Asking for more than is left gives a short read, and the return value is the only sign of it.
  EXPECT_EQ(reader.GetBytes(last, 4), 1);
  EXPECT_EQ(last[0], 0x7F);
  EXPECT_EQ(reader.GetBytes(last, 4), 0);
  // Zero at the end looks the same as a stored zero, so callers that must tell them apart have to
  // check Remaining first.
  EXPECT_EQ(reader.GetByte(), 0);
  EXPECT_EQ(reader.GetVarUInt32(), 0u);
  EXPECT_EQ(reader.GetVarUInt64(), 0u);
}

TEST(Reader, VarintCutOffByTheEndEndsThere) {
  const std::string bytes = Hex("AC");
  TFileBufferReader reader;
  AttachTo(reader, bytes);
  // AC announces another byte that never comes; its low seven bits, 0x2C, are returned.
  EXPECT_EQ(reader.GetVarUInt32(), 0x2Cu);
  EXPECT_EQ(reader.Remaining(), 0);
}

// The length says 5 and three bytes follow. Unlike GetBytes, a string is not shortened to what is
// there.
TEST(Reader, StringShorterThanItsLengthIsInvalid) {
  const std::string bytes = Hex("05 61 62 63");
  TFileBufferReader reader;
  AttachTo(reader, bytes);
  std::string text;
  ExpectInvalidContent([&] { reader.GetString(text); });
}

TEST(Reader, SpanAndChunkPastTheEnd) {
  const std::string bytes = Hex("03 00 00 00 61 62");
  TFileBufferReader reader;
  AttachTo(reader, bytes);
  std::string scratch;
  EXPECT_EQ(reader.TakeSpan(7, scratch), nullptr);
  // A refused span leaves the position where it was, so the next TakeSpan still starts at the
  // first byte.
  EXPECT_EQ(reader.Tell(), 0);
  const uint8_t* span = reader.TakeSpan(4, scratch);
  ASSERT_NE(span, nullptr);
  // The span is the attached memory itself, not a copy in scratch.
  EXPECT_EQ(span, reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(reader.TakeSpan(2, scratch), span + 4);
  // An empty span at the very end is still non-null, which keeps nullptr as the sign of failure.
  EXPECT_EQ(reader.TakeSpan(0, scratch), span + 6);
  EXPECT_EQ(reader.TakeSpan(1, scratch), nullptr);

  reader.SeekTo(0);
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  // The first four bytes are now read as a length of 3, but only two bytes follow.
  ExpectInvalidContent([&] { reader.TakeChunk(start, end, scratch); });
}

TEST(Reader, MalformedChunks) {
  // The length is signed: FF FF FF FF is -1, and 00 00 00 80 is the lowest 32-bit value. Both must
  // be refused before they are used to move a pointer.
  const char* const cases[] = {
      "",                 // no length at all
      "01 00 00",         // length cut off
      "FF FF FF FF",      // negative length
      "00 00 00 80",      // negative length
      "02 00 00 00 61",   // longer than the data left
  };
  for (const char* bytes : cases) {
    const std::string data = Hex(bytes);
    TFileBufferReader reader;
    AttachTo(reader, data);
    std::string scratch;
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    ExpectInvalidContent([&] { reader.TakeChunk(start, end, scratch); });
  }
}

// Zero is a valid length and gives an empty range, in contrast to the negative ones.
TEST(Reader, ChunkOfZeroLength) {
  const std::string data = Hex("00 00 00 00");
  TFileBufferReader reader;
  AttachTo(reader, data);
  std::string scratch;
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  reader.TakeChunk(start, end, scratch);
  EXPECT_EQ(start, end);
}

TEST(Reader, StringListKeepsEntriesBeyondTheCount) {
  // Count 3, fixed length 2, then one chunk of 6 bytes. With a fixed length the strings carry no
  // lengths of their own.
  const std::string bytes = Hex("03 02 06 00 00 00 61 62 63 64 65 66");
  TFileBufferReader reader;
  AttachTo(reader, bytes);
  std::vector<std::string> list = {"x", "x", "x", "x", "keep"};
  EXPECT_EQ(reader.GetStringList(list), 3);
  // The first three entries are overwritten and the list is not shrunk, so the returned count, not
  // the list's size, says what was read.
  EXPECT_EQ(list, (std::vector<std::string>{"ab", "cd", "ef", "x", "keep"}));
  EXPECT_EQ(reader.Remaining(), 0);
}

TEST(Reader, StringListAcrossChunksAndEmptyChunks) {
  // An empty chunk first, as the writer makes when the first string does not fit.
  const std::string bytes = Hex("03 00 00 00 00 00 02 00 00 00 01 61 03 00 00 00 00 01 62");
  TFileBufferReader reader;
  AttachTo(reader, bytes);
  std::vector<std::string> list;
  EXPECT_EQ(reader.GetStringList(list), 3);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "b"}));
}

TEST(Reader, MalformedStringLists) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  // Several cases carry bytes after the chunk, so the chunk's end has to stop the read and not the
  // end of the data: in the cut varint, 80 is the whole chunk, and the 01 behind it would
  // otherwise complete a length of 128.
  const Case cases[] = {
      {"count beyond the data", "FF FF FF FF 0F 00"},
      {"count above the bytes left", "09 00 02 00 00 00 00 00"},
      {"fixed length times count above the bytes left", "02 04 06 00 00 00 61 62 63 64 65 66"},
      {"fixed string cut by the chunk end", "02 02 03 00 00 00 61 62 63 00 00 00 00"},
      {"string longer than its chunk", "01 00 03 00 00 00 05 61 62 00"},
      {"length varint cut by the chunk end", "01 00 01 00 00 00 80 01 00"},
      {"chunks run out", "02 00 02 00 00 00 01 61"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Hex(c.bytes);
    TFileBufferReader reader;
    AttachTo(reader, data);
    std::vector<std::string> list;
    ExpectInvalidContent([&] { reader.GetStringList(list); });
  }
}

TEST(Reader, EmptyStringListLeavesTheListAlone) {
  // A count of zero is the whole encoding; neither a fixed length nor a chunk has to follow.
  const std::string data = Hex("00");
  TFileBufferReader reader;
  AttachTo(reader, data);
  std::vector<std::string> list = {"a"};
  EXPECT_EQ(reader.GetStringList(list), 0);
  EXPECT_EQ(list, (std::vector<std::string>{"a"}));
}

TEST(Reader, SeeksOverBytes) {
  const std::string data = Hex("01 02 03 04");
  TFileBufferReader reader;
  AttachTo(reader, data);
  // SeekTo accepts the position just past the last byte, where reads give zero, but SeekTo32
  // refuses the same 4 and takes 3 at most.
  EXPECT_TRUE(reader.SeekTo(4));
  EXPECT_EQ(reader.GetByte(), 0);
  EXPECT_FALSE(reader.SeekTo(5));
  EXPECT_FALSE(reader.SeekTo(-1));
  EXPECT_FALSE(reader.SeekTo32(4));
  EXPECT_TRUE(reader.SeekTo32(3));
  EXPECT_EQ(reader.GetByte(), 4);
  EXPECT_TRUE(reader.SeekTo(1));
  EXPECT_EQ(reader.GetByte(), 2);
}

TEST(Reader, DetachedReaderReadsNothing) {
  TFileBufferReader reader;
  EXPECT_FALSE(reader.Attached());
  EXPECT_EQ(reader.GetByte(), 0);
  std::string scratch;
  EXPECT_EQ(reader.TakeSpan(1, scratch), nullptr);
  EXPECT_FALSE(reader.SeekTo(0));
  EXPECT_EQ(reader.Remaining(), 0);
  // Attaching no bytes differs from being detached: the null pointer with length 0 counts as
  // attached, and SeekTo(0), refused before, now succeeds.
  reader.AttachBytes(nullptr, 0);
  EXPECT_TRUE(reader.Attached());
  EXPECT_TRUE(reader.SeekTo(0));
  reader.Detach();
  EXPECT_FALSE(reader.Attached());
}

}  // namespace
}  // namespace apprepo

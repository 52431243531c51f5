/*
 * These tests fix how the buffered writer lays out bytes and when it hands them to its stream.
 * Puts collect in a buffer of limited size, which goes out when a put does not fit or when
 * FlushBuffer is called. An in-memory stream records the size of each write, so order and grouping
 * can be checked as well as content. FlushBuffer must come before the writer is destroyed, because
 * destruction drops what is still buffered. The last tests repeat this on real files and handles.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "BufferTestSupport.h"
#include "buffers/StoreException.h"

namespace apprepo {
namespace {

using test::Hex;
using test::ToHex;
using test::Written;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A string is its length as a varint followed by its bytes. A zero or negative length, or a null
// pointer, writes nothing at all, not even a length.
TEST(Writer, PrimitiveBytes) {
  struct Case {
    const char* name;
    std::function<void(TFileBufferWriter&)> write;
    const char* bytes;
  };
  const Case cases[] = {
      {"string abc", [](TFileBufferWriter& w) { w.PutString("abc"); }, "03 61 62 63"},
      {"empty string", [](TFileBufferWriter& w) { w.PutString(""); }, "00"},
      {"varint 127", [](TFileBufferWriter& w) { w.PutVarUInt32(127); }, "7F"},
      {"varint 128", [](TFileBufferWriter& w) { w.PutVarUInt32(128); }, "80 01"},
      {"varint max", [](TFileBufferWriter& w) { w.PutVarUInt32(4294967295u); }, "FF FF FF FF 0F"},
      {"bytes of length 0", [](TFileBufferWriter& w) { w.PutBytes("x", 0); }, ""},
      {"bytes of negative length", [](TFileBufferWriter& w) { w.PutBytes("x", -1); }, ""},
      {"absent bytes", [](TFileBufferWriter& w) { w.PutBytes(nullptr, 4); }, ""},
      {"one byte", [](TFileBufferWriter& w) { w.PutByte(0xAB); }, "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(Written(c.write)), ToHex(Hex(c.bytes))) << c.name;
}

// Requests are clamped, not refused: 16 MiB comes down to 4 MiB, while 10 and -5 are raised to 32,
// which leaves room for the 16 bytes a varint reserves.
TEST(Writer, BufferSizeIsHeldWithinLimits) {
  TStringStream stream;
  EXPECT_EQ(TFileBufferWriter(stream, 16 * 1024 * 1024).Capacity(), 4 * 1024 * 1024);
  EXPECT_EQ(TFileBufferWriter(stream, 10).Capacity(), 32);
  EXPECT_EQ(TFileBufferWriter(stream, -5).Capacity(), 32);
  EXPECT_EQ(TFileBufferWriter(stream, 65536).Capacity(), 65536);
}

// FlushBuffer returns the total since the last flush and sets it back to zero. Here that is 10 + 0
// + 2 = 12, then 0. The later "ab" counts 3 because of its length byte.
TEST(Writer, WrittenTotalCountsUntilFlush) {
  TStringStream stream;
  TFileBufferWriter writer(stream, 64);
  writer.PutBytes("0123456789", 10);
  writer.PutBytes("x", 0);
  EXPECT_EQ(writer.WrittenTotal(), 10u);
  writer.PutVarUInt32(300);
  EXPECT_TRUE(stream.Bytes().empty());
  EXPECT_EQ(writer.FlushBuffer(), 12u);
  EXPECT_EQ(writer.FlushBuffer(), 0u);
  EXPECT_EQ(stream.Bytes().size(), 12u);
  writer.PutString("ab");
  EXPECT_EQ(writer.WrittenTotal(), 3u);
}

// A block larger than the buffer bypasses it. The three buffered bytes must go first, or the
// stream would hold them in the wrong order.
TEST(Writer, LargeBlockGoesToTheStreamInOneWriteAfterTheBufferedBytes) {
  TStringStream stream;
  TFileBufferWriter writer(stream, 32);
  writer.PutBytes("abc", 3);
  const std::string block(100, 'z');
  writer.PutBytes(block.data(), 100);
  EXPECT_EQ(stream.WriteSizes(), (std::vector<size_t>{3, 100}));
  EXPECT_EQ(stream.Bytes(), "abc" + block);
  // The total covers bytes already passed to the stream. The buffer is empty by now, so this flush
  // adds no third write.
  EXPECT_EQ(writer.FlushBuffer(), 103u);
  EXPECT_EQ(stream.WriteSizes().size(), 2u);
}

// 20 + 20 exceeds 32, so the first block goes out alone. The second fits the emptied buffer and
// waits there for the flush.
TEST(Writer, BlockThatWouldOverflowFlushesFirst) {
  TStringStream stream;
  TFileBufferWriter writer(stream, 32);
  writer.PutBytes(std::string(20, 'a').data(), 20);
  writer.PutBytes(std::string(20, 'b').data(), 20);
  EXPECT_EQ(stream.WriteSizes(), (std::vector<size_t>{20}));
  writer.FlushBuffer();
  EXPECT_EQ(stream.Bytes(), std::string(20, 'a') + std::string(20, 'b'));
}

// The space is checked against a fixed reserve before encoding, not against the real length, which
// is one byte here.
TEST(Writer, VarintReservesSixteenBytes) {
  TStringStream stream;
  TFileBufferWriter writer(stream, 32);
  writer.PutBytes(std::string(17, 'a').data(), 17);
  writer.PutVarUInt32(1);  // 17 + 16 > 32: the buffer goes out first
  EXPECT_EQ(stream.WriteSizes(), (std::vector<size_t>{17}));
}

TEST(Writer, DestroyingWithoutFlushLosesTheBuffer) {
  TStringStream stream;
  {
    TFileBufferWriter writer(stream, 64);
    writer.PutString("lost");
  }
  EXPECT_TRUE(stream.Bytes().empty());
}

// Rewind moves the stream back to its start without cutting it. The ten flushed bytes remain, and
// "xy" overwrites only the first two of them.
TEST(Writer, RewindDropsTheBufferAndStartsOver) {
  TStringStream stream;
  TFileBufferWriter writer(stream, 64);
  writer.PutBytes("0123456789", 10);
  writer.FlushBuffer();
  writer.PutBytes("dropped", 7);
  writer.Rewind();
  EXPECT_EQ(writer.WrittenTotal(), 0u);
  writer.PutBytes("xy", 2);
  EXPECT_EQ(writer.FlushBuffer(), 2u);
  EXPECT_EQ(stream.Bytes(), "xy23456789");
}

// The layout is the count, the common length F, then chunks that each begin with a four-byte size,
// low byte first. With F above zero the strings follow without lengths. With F zero each has its
// own length: "a", "" and "abc" take 2 + 1 + 4 = 7 bytes. Strings that are all empty also give F
// zero, and an empty list is the count alone.
TEST(Writer, StringListBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> strings;
    const char* bytes;
  };
  const Case cases[] = {
      {"three of one length", {"ab", "cd", "ef"}, "03 02 06 00 00 00 61 62 63 64 65 66"},
      {"mixed lengths", {"a", "", "abc"}, "03 00 07 00 00 00 01 61 00 03 61 62 63"},
      {"nothing", {}, "00"},
      {"one string", {"xyz"}, "01 03 03 00 00 00 78 79 7A"},
      {"empty first", {"", "a"}, "02 00 03 00 00 00 00 01 61"},
      {"empty later", {"ab", ""}, "02 00 04 00 00 00 02 61 62 00"},
      {"only empties", {"", ""}, "02 00 02 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    const std::string bytes =
        Written([&](TFileBufferWriter& w) { w.PutStringList(c.strings, static_cast<int32_t>(c.strings.size())); });
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.bytes))) << c.name;
  }
}

// F is worked out from the counted strings only: "e" would make the lengths differ, yet F is 2. A
// count above the list's size is refused.
TEST(Writer, StringListWritesOnlyTheCountedStrings) {
  const std::vector<std::string> strings = {"ab", "cd", "e"};
  EXPECT_EQ(ToHex(Written([&](TFileBufferWriter& w) { w.PutStringList(strings, 2); })),
            ToHex(Hex("02 02 04 00 00 00 61 62 63 64")));
  EXPECT_THROW(Written([&](TFileBufferWriter& w) { w.PutStringList(strings, 4); }), EAssertionFailed);
}

TEST(Writer, StringTooLongForAnyChunkGetsAChunkOfItsOwn) {
  // Capacity 32: an empty chunk has room for strings shorter than 20 bytes.
  const std::string longOne(25, 'x');
  // After the count and F the first chunk cannot take it: it ends empty, and the string follows
  // in a chunk that is longer than the buffer.
  EXPECT_EQ(ToHex(Written([&](TFileBufferWriter& w) { w.PutStringList({longOne}, 1); }, 32)),
            ToHex(Hex("01 19 00 00 00 00 19 00 00 00") + longOne));
  // Differing lengths make F zero, so the long string brings its length byte along: its chunk is 1
  // + 25 = 26 bytes, 1A. "b" then starts a new chunk.
  EXPECT_EQ(ToHex(Written([&](TFileBufferWriter& w) { w.PutStringList({"a", longOne, "b"}, 3); }, 32)),
            ToHex(Hex("03 00 02 00 00 00 01 61 1A 00 00 00 19") + longOne + Hex("02 00 00 00 01 62")));
}

// The view claims more bytes than exist behind it, so the refusal has to come before any byte is
// copied. The total of zero shows that no length was written either.
TEST(Writer, TooLongStringIsRefused) {
  // Only the length is looked at; no such string is ever built.
  const std::string_view fake("x", size_t{TFileBufferWriter::kMaxStringLength} + 1);
  TStringStream stream;
  TFileBufferWriter writer(stream, 64);
  EXPECT_THROW(writer.PutString(fake), EStoreException);
  EXPECT_EQ(writer.WrittenTotal(), 0u);
}

TEST(Writer, CreateForFileTruncatesAndWrites) {
  test::ScratchFile file("writer_create.bin");
  {
    std::ofstream old(file.Path(), std::ios::binary);
    old << std::string(100, 'o');
  }
  auto writer = TFileBufferWriter::CreateForFile(file.Path(), 1 << 16);
  writer->PutString("abc");
  EXPECT_EQ(writer->FlushBuffer(), 4u);
  // The writer is released before the file is read back. The flush above is what wrote the bytes.
  writer.reset();
  EXPECT_EQ(ToHex(ReadWholeFile(file.Path())), ToHex(Hex("03 61 62 63")));
}

TEST(Writer, CreateForFileFailureNamesTheFile) {
  const std::string path = test::ScratchPath("no_such_folder") + "/x/y.bin";
  try {
    TFileBufferWriter::CreateForFile(path, 64);
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.File(), path);
    EXPECT_FALSE(error.Reason().empty());
  }
}

// The handle stays the caller's: the writer continues after "head", and the "!" lands after the
// writer's two bytes, so both share one file position.
TEST(Writer, HandleWriterLeavesTheFileOpenAndWritesAtItsPosition) {
  test::ScratchFile file("writer_handle.bin");
  FileHandle handle = CreateNewFile(file.Path());
  ASSERT_TRUE(handle.IsOpen());
  handle.Write("head", 4);
  {
    auto writer = TFileBufferWriter::CreateForHandle(handle, 64);
    writer->PutVarUInt32(300);
    EXPECT_EQ(writer->FlushBuffer(), 2u);
  }
  EXPECT_TRUE(handle.IsOpen());
  handle.Write("!", 1);
  handle.Close();
  EXPECT_EQ(ReadWholeFile(file.Path()), "head" + Hex("AC 02") + "!");
}

TEST(Writer, FailedStreamWriteIsAnError) {
  test::ScratchFile file("writer_readonly.bin");
  { std::ofstream(file.Path(), std::ios::binary) << "x"; }
  FileHandle handle = OpenExistingFile(file.Path(), false, FileShare::ReadWrite);
  ASSERT_TRUE(handle.IsOpen());
  auto writer = TFileBufferWriter::CreateForHandle(handle, 64);
  // The four bytes fit the buffer, so the fault of the handle shows only at the flush.
  writer->PutString("abc");
  EXPECT_THROW(writer->FlushBuffer(), EOSError);
}

}  // namespace
}  // namespace apprepo

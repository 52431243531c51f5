// Everything the writer makes, written to a real file and read back through a mapping and
// through the file itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "BufferTestSupport.h"
#include "buffers/StoreException.h"

namespace apprepo {
namespace {

// Past this size a file is read through its handle.
constexpr int64_t kFileModeSize = int64_t{1} << 31;

// Sample content with one member for each shape of data: strings of equal and of mixed length,
// sorted numbers, numbers with negatives, uneven steps and a common 64-bit step. The constructor
// computes the arrays, so the writing and the checking side can share one object.
struct Document {
  std::string text = "hello";
  std::vector<std::string> fixedList = {"abcd", "efgh", "ijkl", "mnop", "qrst", "uvwx", "yz01", "2345"};
  std::vector<std::string> mixedList = {"a", "", std::string(60, 'L'), "bc", "", "def"};
  TIntegerDynArray ids;
  TIntegerDynArray anything;
  TIntegerDynArray offsets;
  std::vector<uint64_t> wideOffsets;

  Document() {
    // Multiples of 5 are tripled and each full hundred adds 1000, so id 5 gives 15 and id 100
    // gives 1300, ahead of the 1101 of id 101. The sort below is needed because akSortedTokens
    // refuses decreasing values.
    for (int32_t id = 1; id <= 300; ++id) ids.push_back(id * (id % 5 == 0 ? 3 : 1) + 1000 * (id / 100));
    std::sort(ids.begin(), ids.end());
    for (int32_t index = 0; index < 200; ++index) anything.push_back(index * 7919 - 500000);
    // The steps go 41, 41, 38 and repeat, so no common step can stand for the whole array.
    for (int32_t index = 0; index < 100; ++index) offsets.push_back(index * 40 + (index % 3));
    for (uint64_t index = 0; index < 100; ++index) wideOffsets.push_back(index * 1000003);
  }
};

// The order here is a contract with ExpectDocument: nothing in the bytes names the members, so a
// change on one side needs the same change on the other.
void WriteDocument(TFileBufferWriter& writer, const Document& doc) {
  writer.PutString(doc.text);
  writer.PutStringList(doc.fixedList, static_cast<int32_t>(doc.fixedList.size()));
  writer.PutStringList(doc.mixedList, static_cast<int32_t>(doc.mixedList.size()));
  writer.WriteVarUInt32Array(doc.ids, static_cast<int32_t>(doc.ids.size()), akSortedTokens);
  for (IntArrayKind kind : {akFixed32, akVarUInt32, akVarInt32, akUnsignedSteps, akSignedSteps}) {
    writer.WriteVarUInt32Array(doc.anything, static_cast<int32_t>(doc.anything.size()), kind);
  }
  writer.WriteVarUInt32Array(doc.offsets, static_cast<int32_t>(doc.offsets.size()), akUnsignedSteps);
  writer.PutInt64Array(doc.wideOffsets, static_cast<int32_t>(doc.wideOffsets.size()), true);
  writer.PutInt64Array(doc.wideOffsets, static_cast<int32_t>(doc.wideOffsets.size()), false);
  // A length that no file can back: reading it must fail without allocating.
  writer.PutVarUInt32(0xFFFFFFFFu);
}

// Expects the reader to stand at the first byte of the document and leaves it at the unbacked
// length that ends it.
void ExpectDocument(TFileBufferReader& reader, const Document& doc) {
  std::string text;
  EXPECT_EQ(reader.GetString(text), doc.text.size());
  EXPECT_EQ(text, doc.text);
  std::vector<std::string> list;
  ASSERT_EQ(reader.GetStringList(list), static_cast<int32_t>(doc.fixedList.size()));
  EXPECT_EQ(list, doc.fixedList);
  list.clear();
  ASSERT_EQ(reader.GetStringList(list), static_cast<int32_t>(doc.mixedList.size()));
  EXPECT_EQ(list, doc.mixedList);
  TIntegerDynArray values;
  ASSERT_EQ(reader.GetVarUInt32Array(values), static_cast<int32_t>(doc.ids.size()));
  EXPECT_EQ(TIntegerDynArray(values.begin(), values.begin() + doc.ids.size()), doc.ids);
  for (int kind = 0; kind < 5; ++kind) {
    // A read keeps the entries beyond its count. Without this, the first pass would still hold the
    // last 100 of the 300 ids behind its 200 values and the comparison would fail.
    values.clear();
    ASSERT_EQ(reader.GetVarUInt32Array(values), static_cast<int32_t>(doc.anything.size())) << kind;
    EXPECT_EQ(values, doc.anything) << kind;
  }
  values.clear();
  ASSERT_EQ(reader.GetVarUInt32Array(values), static_cast<int32_t>(doc.offsets.size()));
  EXPECT_EQ(values, doc.offsets);
  // The step form comes first, then the plain form; both must give the same values.
  for (int form = 0; form < 2; ++form) {
    std::vector<uint64_t> wide;
    ASSERT_EQ(reader.GetInt64Array(wide), static_cast<int32_t>(doc.wideOffsets.size()));
    EXPECT_EQ(wide, doc.wideOffsets);
  }
  EXPECT_THROW(reader.GetString(text), EStoreException);
}

// The small buffer of 40 bytes forces the longer arrays to be split into several chunks. The
// writer is destroyed on return, before the callers open the file again.
std::string WriteDocumentFile(const std::string& path, const Document& doc) {
  auto writer = TFileBufferWriter::CreateForFile(path, 40);
  WriteDocument(*writer, doc);
  writer->FlushBuffer();
  return path;
}

TEST(FileRoundTrip, MemoryMode) {
  test::ScratchFile file("roundtrip_memory.bin");
  const Document doc;
  WriteDocumentFile(file.Path(), doc);
  FileHandle handle = OpenExistingFile(file.Path(), false, FileShare::Read);
  ASSERT_TRUE(handle.IsOpen());
  TFileBufferReader reader;
  EXPECT_TRUE(reader.Attach(handle));
  EXPECT_TRUE(reader.Mapped());
  ASSERT_TRUE(reader.SeekTo(0));
  ExpectDocument(reader, doc);

  const int64_t size = handle.Size();
  // The end itself is a valid place for SeekTo, but SeekTo32 refuses it; anything before the start
  // or past the end is refused by SeekTo.
  EXPECT_TRUE(reader.SeekTo(size));
  EXPECT_FALSE(reader.SeekTo32(static_cast<uint32_t>(size)));
  EXPECT_FALSE(reader.SeekTo(-1));
  EXPECT_FALSE(reader.SeekTo(size + 1));

  // Detaching gives up the reader's hold but leaves the handle open for its owner, who can go on
  // seeking and reading with it.
  reader.Detach();
  EXPECT_FALSE(reader.Attached());
  ASSERT_TRUE(handle.IsOpen());
  ASSERT_EQ(handle.Seek(0, kSeekBegin), 0);
  uint8_t first = 0;
  EXPECT_EQ(handle.Read(&first, 1), 1);
  // The file begins with the length of the text, 5, which fits in one byte.
  EXPECT_EQ(first, doc.text.size());
}

TEST(FileRoundTrip, FileModeForFilesOfTwoGibibytesAndMore) {
  test::ScratchFile file("roundtrip_filemode.bin");
  const Document doc;
  WriteDocumentFile(file.Path(), doc);
  {
    // A sparse tail makes the file too big to map.
    FileHandle handle = OpenExistingFile(file.Path(), true, FileShare::None);
    ASSERT_TRUE(handle.IsOpen());
    // Writing one byte at offset 2^31 makes the file 2^31 + 1 bytes long; the gap before it reads
    // as zeros.
    ASSERT_EQ(handle.Seek(kFileModeSize, kSeekBegin), kFileModeSize);
    handle.Write("E", 1);
  }
  FileHandle handle = OpenExistingFile(file.Path(), false, FileShare::Read);
  ASSERT_TRUE(handle.IsOpen());
  TFileBufferReader reader;
  // False here means that the file is not mapped, not that attaching failed, as Attached() shows
  // below.
  EXPECT_FALSE(reader.Attach(handle));
  EXPECT_FALSE(reader.Mapped());
  EXPECT_TRUE(reader.Attached());
  // Reading starts at the end until the caller seeks.
  EXPECT_EQ(reader.GetByte(), 0);
  // The read at the end returned 0 without moving the position.
  EXPECT_EQ(reader.Tell(), kFileModeSize + 1);
  ASSERT_TRUE(reader.SeekTo(0));
  ExpectDocument(reader, doc);

  EXPECT_TRUE(reader.SeekTo(kFileModeSize));
  EXPECT_EQ(reader.GetByte(), 'E');
  EXPECT_EQ(reader.Remaining(), 0);
  EXPECT_TRUE(reader.SeekTo(kFileModeSize + 1));
  EXPECT_FALSE(reader.SeekTo(kFileModeSize + 2));
  // Offset 2 is past the length byte and the 'h', so the three bytes taken are "ell". With no
  // mapping to point into, they are placed in scratch.
  EXPECT_TRUE(reader.SeekTo32(2));
  std::string scratch;
  const uint8_t* span = reader.TakeSpan(3, scratch);
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(span), 3), "ell");
  EXPECT_GE(scratch.size(), 3u);
  EXPECT_TRUE(reader.SeekTo(kFileModeSize));
  // Only the 'E' is left here, and a span is given whole or not at all.
  EXPECT_EQ(reader.TakeSpan(2, scratch), nullptr);
  reader.Detach();
  EXPECT_TRUE(handle.IsOpen());
}

// An empty file has nothing to map, yet Attach returns true. Reads at its end give zeros, so an
// array read there has a count of 0 and does not throw.
TEST(FileRoundTrip, EmptyFile) {
  test::ScratchFile file("roundtrip_empty.bin");
  TFileBufferWriter::CreateForFile(file.Path(), 64)->FlushBuffer();
  FileHandle handle = OpenExistingFile(file.Path(), false, FileShare::Read);
  ASSERT_TRUE(handle.IsOpen());
  TFileBufferReader reader;
  EXPECT_TRUE(reader.Attach(handle));
  EXPECT_FALSE(reader.Mapped());
  EXPECT_EQ(reader.GetByte(), 0);
  EXPECT_TRUE(reader.SeekTo(0));
  EXPECT_FALSE(reader.SeekTo(1));
  TIntegerDynArray values;
  EXPECT_EQ(reader.GetVarUInt32Array(values), 0);
}

TEST(FileRoundTrip, MalformedContentInFileMode) {
  test::ScratchFile file("roundtrip_filemode_bad.bin");
  TFileBufferWriter::CreateForFile(file.Path(), 64)->FlushBuffer();
  FileHandle handle = OpenExistingFile(file.Path(), true, FileShare::None);
  ASSERT_TRUE(handle.IsOpen());
  // At the end of a sparse 2 GiB file: a chunk whose length runs past the end, then a fixed32
  // array that is too short.
  ASSERT_EQ(handle.Seek(kFileModeSize, kSeekBegin), kFileModeSize);
  // The first six bytes are one varuint32 value with a chunk length of 0x7FFFFFFF. The next six,
  // at offset 6 of the tail, announce five fixed32 values but hold only one.
  const std::string tail = test::Hex("01 01 FF FF FF 7F 05 00 01 00 00 00");
  handle.Write(tail.data(), tail.size());
  TFileBufferReader reader;
  EXPECT_FALSE(reader.Attach(handle));
  TIntegerDynArray values;
  ASSERT_TRUE(reader.SeekTo(kFileModeSize));
  EXPECT_THROW(reader.GetVarUInt32Array(values), EStoreException);
  ASSERT_TRUE(reader.SeekTo(kFileModeSize + 6));
  EXPECT_THROW(reader.GetVarUInt32Array(values), EStoreException);
  EXPECT_LE(values.size(), 5u);
  std::string scratch;
  EXPECT_TRUE(reader.SeekTo(kFileModeSize));
  EXPECT_EQ(reader.TakeSpan(0x7FFFFFFF, scratch), nullptr);
  // The span is checked against the bytes left before scratch grows, so a huge length costs no
  // memory.
  EXPECT_TRUE(scratch.empty());
}

}  // namespace
}  // namespace apprepo

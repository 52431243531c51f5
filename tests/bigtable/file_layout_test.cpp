// The bytes of a table file, reopening, appending flushes, invalid files and the offset width.
#include "TableTestUtil.h"
#include "buffers/StoreException.h"

namespace apprepo::testing {
namespace {

class FileLayout : public TableTest {};

// Tables whose file the test reads while they hold it open share it.
constexpr uint32_t kShareAll = 0x40;

// "abc" as record 1: data, index, trailer.
const Bytes kOneRecord = Hex(
    "61 62 63  01 00 00 01  01 03 04 00 00 00 01 00 00 00  00 00 00 00  01 04 03  1D 00 00 00 06 00 AB AB");

struct Seam : TBigTable {
  using TBigTable::SetThresholdsForTesting;
};

TEST_F(FileLayout, RecordDeletedBeforeTheFirstFlushLeavesAnEighteenByteFile) {
  const std::string path = PathOf("t.bt");
  {
    auto table = OpenTable(path);
    ASSERT_EQ(table->AddData("x"), 1);
    ASSERT_TRUE(table->Delete(1));
    table->FlushToFile(false, false);
  }
  EXPECT_EQ(ReadBytes(path), Hex("00 00 00 01 00 00 00 00 00 00  12 00 00 00 06 00 AB AB"));
  auto table = OpenTable(path);
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->GetLastID(), 0);
  EXPECT_EQ(table->AddData("y"), 1);
}

TEST_F(FileLayout, OneRecordIsTheThirtyTwoByteFile) {
  const std::string path = PathOf("t.bt");
  {
    auto table = OpenTable(path, kShareAll);
    table->AddData("abc");
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(ReadBytes(path).size(), 0u);  // a new file stays empty until the first flush
  }
  EXPECT_EQ(ReadBytes(path), kOneRecord);
  auto table = OpenTable(path);
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->GetLastID(), 1);
  EXPECT_EQ(Read(*table, 1), "abc");
  EXPECT_EQ(table->DiskSize(), 32);
}

TEST_F(FileLayout, WrittenBytesOpenAsTheSameTable) {
  // The fixture bytes, written by hand, open like a file the table wrote itself.
  const std::string path = PathOf("t.bt");
  WriteBytes(path, kOneRecord);
  auto table = OpenTable(path, kShareAll);
  EXPECT_EQ(Read(*table, 1), "abc");
  table->AddData("de");
  table->FlushToFile(true, false);
  // Appended: the old data area stays, the new record follows it.
  EXPECT_EQ(Prefix(ReadBytes(path), 5), Hex("61 62 63 64 65"));
  EXPECT_EQ(Read(*table, 2), "de");
}

TEST_F(FileLayout, FlushWithoutChangesLeavesTheFileUntouched) {
  const std::string path = PathOf("t.bt");
  WriteBytes(path, kOneRecord);
  {
    auto table = OpenTable(path, kShareAll);
    // Appended while the table holds the file: a flush with nothing to write does not truncate.
    std::ofstream(path, std::ios::binary | std::ios::app).put('\xEE');
    table->FlushToFile(true, false);
  }
  EXPECT_EQ(ReadBytes(path).size(), kOneRecord.size() + 1);
}

TEST_F(FileLayout, DeletingAStoredRecordKeepsItsBytes) {
  const std::string path = PathOf("t.bt");
  WriteBytes(path, kOneRecord);
  {
    auto table = OpenTable(path);
    table->AddData("de");
    table->FlushToFile(false, false);
    ASSERT_TRUE(table->Delete(1));
    table->FlushToFile(false, false);
    EXPECT_EQ(table->RecordCount(), 1);
  }
  EXPECT_EQ(Prefix(ReadBytes(path), 5), Hex("61 62 63 64 65"));
  auto table = OpenTable(path);
  EXPECT_EQ(Counted(table->GetRemovedIDs(), table->GetRemovedCount()), (std::vector<int32_t>{1}));
  EXPECT_EQ(Read(*table, 1), "<none>");
  EXPECT_EQ(Read(*table, 2), "de");
}

TEST_F(FileLayout, IDGapAboveTheSortedTokenRangeReadsBack) {
  const std::string path = PathOf("t.bt");
  {
    auto table = OpenTable(path);
    table->AddData("a");
    ASSERT_EQ(table->AddData("b", 70000), 70000);
    table->AddData("c");
    table->FlushToFile(false, false);
    ASSERT_TRUE(table->Delete(1));
    ASSERT_TRUE(table->Delete(70001));
  }
  auto table = OpenTable(path);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(IDs(*table, OrderByID), (std::vector<int32_t>{70000}));
  EXPECT_EQ(Counted(table->GetRemovedIDs(), table->GetRemovedCount()), (std::vector<int32_t>{1, 70001}));
  EXPECT_EQ(Read(*table, 70000), "b");
}

TEST_F(FileLayout, StayDetachedReadsNoStoredRecord) {
  auto table = OpenTable(PathOf("t.bt"));
  table->AddData("abc");
  table->FlushToFile(false, true);
  EXPECT_EQ(Read(*table, 1), "<none>");
  table->AddData("de");
  EXPECT_EQ(Read(*table, 2), "de");
  table->FlushToFile(false, false);
  EXPECT_EQ(Read(*table, 1), "abc");
}

// Opening never empties a file (another process may be about to write it): a short one reads as
// empty, and the first flush writes over it.
TEST_F(FileLayout, ShortFileReadsAsEmptyAndTheFirstFlushWritesOverIt) {
  const std::string path = PathOf("t.bt");
  WriteBytes(path, Bytes(15, 0x41));
  {
    auto table = OpenTable(path);
    EXPECT_TRUE(table->IsOpen());
    EXPECT_EQ(table->RecordCount(), 0);
  }
  EXPECT_EQ(ReadBytes(path), Bytes(15, 0x41));
  {
    auto table = OpenTable(path);
    table->AddData("abc");
    table->FlushToFile(true, false);
  }
  auto table = OpenTable(path);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(Read(*table, 1), "abc");
}

// A valid file with one change each: the table stays closed and the file exactly as it was.
TEST_F(FileLayout, InvalidIndexLeavesTheTableClosedAndTheFileUntouched) {
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"magic of the record table", 28, {0x01, 0x00, 0xA5, 0xA5}},
      {"index length 0", 24, {0x00}},
      {"index length beyond the file", 24, {0x40}},
      {"index length negative", 24, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"more removed than stored", 4, {0x02}},
      {"removed count without its array", 4, {0x01}},
      {"LastID 0", 6, {0x00}},
      {"stored ID above LastID", 13, {0x02}},
      {"end offset inside the index", 23, {0x05}},
      {"stored count above its array", 3, {0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = PathOf("bad.bt");
    Bytes bytes = kOneRecord;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    WriteBytes(path, bytes);
    {
      auto table = OpenTable(path);
      EXPECT_FALSE(table->IsOpen());
      EXPECT_EQ(table->RecordCount(), 0);
      EXPECT_EQ(table->AddData("x"), 0);
    }
    EXPECT_EQ(ReadBytes(path), bytes);
  }
}

TEST_F(FileLayout, MalformedArrayFailsTheConstruction) {
  const std::string path = PathOf("t.bt");
  Bytes bytes = kOneRecord;
  bytes[9] = 0x7F;  // chunk length of the stored IDs far beyond the file
  WriteBytes(path, bytes);
  EXPECT_THROW(OpenTable(path), EStoreException);
  EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(FileLayout, DataAreaAboveTheLimitSwitchesTo64BitOffsetsUntilARewrite) {
  const std::string path = PathOf("t.bt");
  Seam::SetThresholdsForTesting(4, 0);
  {
    auto table = OpenTable(path);
    table->AddData("abc");
    table->FlushToFile(false, false);
    EXPECT_FALSE(table->Uses64BitOffsets());
    table->AddData("de");  // 3 + 2 > 4
    table->FlushToFile(false, false);
    EXPECT_TRUE(table->Uses64BitOffsets());
  }
  {
    auto table = OpenTable(path);
    EXPECT_TRUE(table->Uses64BitOffsets());
    EXPECT_EQ(Read(*table, 1), "abc");
    EXPECT_EQ(Read(*table, 2), "de");
    EXPECT_EQ(table->StoredEnd(1), 5u);
    ASSERT_TRUE(table->Delete(2));
    table->FlushToFile(false, false);  // within the limit again, but a flush keeps the width
    EXPECT_TRUE(table->Uses64BitOffsets());
  }
  auto table = OpenTable(path);
  EXPECT_TRUE(table->Uses64BitOffsets());
  table->Rewrite(0, [](TBigTable&, void* opaque, int32_t id, int32_t position, const uint8_t* data,
                       int32_t length) {
    auto* event = static_cast<TUpdateFieldEvent*>(opaque);
    event->Writer->PutBytes(data, length);
    return event->NoteWritten(id, position);
  });
  Seam::SetThresholdsForTesting(0, 0);
  EXPECT_FALSE(table->Uses64BitOffsets());
  EXPECT_EQ(Read(*table, 1), "abc");
  table.reset();
  EXPECT_EQ(ReadBytes(path), kOneRecord);
}

TEST_F(FileLayout, SixtyFourBitOffsetsOfOneRecord) {
  const std::string path = PathOf("t.bt");
  Seam::SetThresholdsForTesting(2, 0);
  {
    auto table = OpenTable(path);
    table->AddData("abc");
  }
  Seam::SetThresholdsForTesting(0, 0);
  EXPECT_EQ(ReadBytes(path),
            Hex("61 62 63  01 00 00 01  01 03 04 00 00 00 01 00 00 00  00 00 00 01  01 01 03"
                "  1D 00 00 00 06 00 AB AB"));
  auto table = OpenTable(path);
  EXPECT_TRUE(table->Uses64BitOffsets());
  EXPECT_EQ(Read(*table, 1), "abc");
}

}  // namespace
}  // namespace apprepo::testing

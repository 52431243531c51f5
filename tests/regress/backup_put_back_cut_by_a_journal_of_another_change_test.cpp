// A journal made for one change was applied to a backup copied back over the table: the backup
// shares every byte before the flush's start with the state the journal was made for (records
// only grow) and, whenever its index is as long as the change's, the trailer too. Recovery took
// it for that change stopped half-way and cut it back, losing what the backup held. A journal
// with valid checksums whose saved bytes were not the old table's index made a reading call write
// the journal's whole old length into the table.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "bigtable/CrashAt.h"
#include "bigtable/Journal.h"
#include "bigtable/TableTestUtil.h"

namespace apprepo::testing {
namespace {

class BackupPutBack : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    if (!faults::Available()) GTEST_SKIP() << "built without the file fault seam";
    path_ = PathOf("t.bt");
    auto table = OpenTable(path_);
    for (int i = 1; i <= 4; ++i) table->AddData(Numbered("application ", i));
    table->FlushToFile(true, false);
    table.reset();
    stateA_ = ReadBytes(path_);
  }

  // State A with one record of the given length added.
  Bytes WithRecord(char fill, size_t length) {
    WriteBytes(path_, stateA_);
    auto table = OpenTable(path_);
    table->AddData(std::string(length, fill));
    table->FlushToFile(true, false);
    table.reset();
    return ReadBytes(path_);
  }

  // From state A, a change adding a record of the given length stops: killed before it touches
  // the table, or finished with its journal's invalidation lost.
  void StopChange(size_t length, bool finished) {
    WriteBytes(path_, stateA_);
    {
      // The invalidation is the journal's one write of a header alone.
      CrashAt crash([&](const faults::Operation& o) {
        if (!finished) return Is(o, faults::FileOp::Write, path_);
        return Is(o, faults::FileOp::Write, JournalPathOf(path_)) && o.bytes == kJournalHeaderSize;
      });
      auto table = OpenTable(path_);
      table->AddData(std::string(length, 'q'));
      EXPECT_ANY_THROW(table->FlushToFile(true, false));
    }
    ASSERT_EQ(ProbeJournal(path_), JournalState::AwaitsRecovery);
  }

  std::string path_;
  Bytes stateA_;
};

// Record lengths on both sides of the varint step at 128, the change's at least as long as the
// backup's: their indexes are then as long.
TEST_F(BackupPutBack, IsNeverCutBackByAJournalOfAnotherChange) {
  const size_t backupLengths[] = {1, 60, 127};
  const size_t changeLengths[] = {1, 60, 127, 128, 200, 300};
  enum class How { Copy, Rename, CopyAfterLostInvalidation };
  for (const How how : {How::Copy, How::Rename, How::CopyAfterLostInvalidation}) {
    for (const size_t backupLength : backupLengths) {
      for (const size_t changeLength : changeLengths) {
        SCOPED_TRACE(::testing::Message() << "backup record " << backupLength << ", change record " << changeLength
                                          << ", put back by " << static_cast<int>(how));
        const Bytes backup = WithRecord('p', backupLength);
        StopChange(changeLength, how == How::CopyAfterLostInvalidation);
        if (how == How::Rename) {
          const std::string copy = PathOf("backup.bt");
          WriteBytes(copy, backup);
          std::filesystem::rename(copy, path_);
        } else {
          WriteBytes(path_, backup);
        }
        {
          // A reader who may not write sees the backup as it is.
          FileHandle file = OpenExistingFile(path_, false, FileShare::ReadWrite);
          ASSERT_TRUE(file.IsOpen());
          std::string image;
          EXPECT_NE(JudgeJournal(path_, file, &image), JournalVerdict::RollBack);
        }
        auto table = OpenTable(path_);
        ASSERT_TRUE(table->IsOpen());
        EXPECT_EQ(table->RecordCount(), 5);
        EXPECT_EQ(Read(*table, 5), std::string(backupLength, 'p'));
        table.reset();
        EXPECT_EQ(ReadBytes(path_), backup);
        EXPECT_EQ(ProbeJournal(path_), JournalState::None);
      }
    }
  }
}

TEST_F(BackupPutBack, AJournalWhoseSavedBytesAreNoIndexNeverGrowsTheTable) {
  // A complete journal in every checksum, its old length 256 MiB past the flush's start, its
  // saved bytes zeros (sparse on the disk), its old trailer the table's own and its new bytes a
  // trailer the table does not end in.
  const uint64_t start = stateA_.size() - 8, savedLength = uint64_t{1} << 28;
  Bytes header(kJournalHeaderSize, 0);
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const auto put64 = [&](size_t at, uint64_t v) {
    put32(at, static_cast<uint32_t>(v));
    put32(at + 4, static_cast<uint32_t>(v >> 32));
  };
  Bytes newBytes{8, 0, 0, 0};
  newBytes.insert(newBytes.end(), stateA_.end() - 4, stateA_.end());
  const Bytes oldTrailer(stateA_.end() - 8, stateA_.end());
  uLong savedCRC = 0;
  const std::string zeros(1 << 20, '\0');
  for (uint64_t done = 0; done < savedLength; done += zeros.size()) {
    savedCRC = crc32_z(savedCRC, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  }
  put32(0, kJournalMagic);
  put64(8, start + savedLength);
  put64(16, start);
  put64(24, start + newBytes.size());
  put32(32, static_cast<uint32_t>(crc32_z(0, newBytes.data(), newBytes.size())));
  put32(36, static_cast<uint32_t>(savedCRC));
  std::copy(oldTrailer.begin(), oldTrailer.end(), header.begin() + 48);
  std::copy(newBytes.begin(), newBytes.end(), header.begin() + 56);
  put32(64, static_cast<uint32_t>(crc32_z(0, header.data(), 64)));
  {
    std::ofstream journal(JournalPathOf(path_), std::ios::binary);
    journal.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  }
  std::filesystem::resize_file(JournalPathOf(path_), kJournalHeaderSize + savedLength);
  {
    std::fstream journal(JournalPathOf(path_), std::ios::binary | std::ios::in | std::ios::out);
    journal.seekp(static_cast<std::streamoff>(kJournalHeaderSize + savedLength));
    journal.write(reinterpret_cast<const char*>(newBytes.data()), static_cast<std::streamsize>(newBytes.size()));
  }
  {
    FileHandle file = OpenExistingFile(path_, false, FileShare::ReadWrite);
    std::string image;
    EXPECT_NE(JudgeJournal(path_, file, &image), JournalVerdict::RollBack);
    EXPECT_TRUE(image.empty());
  }
  auto table = OpenTable(path_);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 4);
  table.reset();
  EXPECT_EQ(ReadBytes(path_), stateA_);
}

}  // namespace
}  // namespace apprepo::testing

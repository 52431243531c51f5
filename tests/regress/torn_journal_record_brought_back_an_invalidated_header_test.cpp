// An invalidated journal had only its magic zeroed. The next record is written over it in place,
// and a power cut may leave that record's first sector torn after its first bytes: the new magic
// over the old header, whose checksum then held again. Once a rewrite had put another file in the
// table's place, that old journal was rolled back onto the new file and damaged it. Found by the
// power-cut test.
#include <gtest/gtest.h>

#include <fstream>

#include "bigtable/Journal.h"
#include "bigtable/TableTestUtil.h"

namespace apprepo::testing {
namespace {

class TornJournalRecord : public TableTest {
 protected:
  // Writes the journal's magic over the first bytes of the file, as a torn record leaves them.
  static void TearRecordAfterMagic(const std::string& journal) {
    std::fstream file(journal, std::ios::binary | std::ios::in | std::ios::out);
    const char magic[4] = {'V', 'N', 'J', '1'};
    static_assert(sizeof magic == sizeof kJournalMagic);
    file.write(magic, sizeof magic);
  }
};

TEST_F(TornJournalRecord, OverAnInvalidatedHeaderLeavesNoJournalToApply) {
  const std::string path = PathOf("t.bt"), other = PathOf("other.bt");
  {
    auto table = OpenTable(path);
    for (int i = 1; i <= 20; ++i) table->AddData(Numbered("record ", i));
    table->FlushToFile(true, false);
    table->AddData("one more");  // this flush's journal saves the old index
    table->FlushToFile(true, false);
  }
  {
    auto table = OpenTable(other);
    for (int i = 1; i <= 5; ++i) table->AddData(Numbered("rewritten ", i));
    table->FlushToFile(true, false);
  }
  // What a rewrite does: the journal retired, then the other file in the table's place.
  RetireJournal(path);
  WriteBytes(path, ReadBytes(other));
  TearRecordAfterMagic(JournalPathOf(path));

  EXPECT_EQ(ProbeJournal(path), JournalState::None);
  auto table = OpenTable(path);
  ASSERT_TRUE(table->IsOpen());
  EXPECT_EQ(table->RecordCount(), 5);
  EXPECT_EQ(Read(*table, 5), "rewritten 5");
  table.reset();
  EXPECT_EQ(ReadBytes(path), ReadBytes(other));
}

}  // namespace
}  // namespace apprepo::testing

// A stored record of no bytes read back as a pointer with length 0, where an empty record is no
// data. The record table then took that pointer for a record to be measured, and measured it past
// the end of the mapped file. Found by fuzzing table files.
#include <gtest/gtest.h>

#include <string>

#include "bigtable/BigTableRecord.h"
#include "bigtable/TableTestUtil.h"
#include "schema/TableData.h"

namespace apprepo::testing {
namespace {

constexpr uint32_t kShareAll = 0x40;

// A record table file of nine fields whose record 1 is stored with no bytes.
const Bytes kRecordTableWithEmptyRecord = Hex(
    "0161010000000000009b6174614103000003010300040002010303001100"
    "000005616c70686104626574610c4170705265706f546109035049440d01"
    "0201020000000302035665560d0000074170704e616d650d000007417070"
    "50c1c1c1c1c1c1c1c1530401010c4170705265706f5461626c6509035049"
    "440d010201020000000302035665560d0000074170704e616d650d000007"
    "417070506174680d0000044d61696e0d000006457863636d640d00000553"
    "766349440b00000653766342696e0d0000094576656e74506c616e0d0000"
    "0404030600000001000000ff030103040000000200000001030400000001"
    "000000010101000000040004040b00030000004b0e00aa0000000100a5a5");

class EmptyStoredRecord : public TableTest {};

TEST_F(EmptyStoredRecord, ReadsAsNoDataInAPlainTable) {
  const std::string path = PathOf("t.bt");
  {
    auto table = OpenTable(path, kShareAll);
    ASSERT_EQ(table->AddData(""), 1);
    ASSERT_EQ(table->AddData("b"), 2);
    table->FlushToFile(false, false);
  }
  auto table = OpenTable(path, kShareAll);
  std::string scratch;
  int32_t length = -1;
  EXPECT_EQ(table->ReadData(1, scratch, &length), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(Read(*table, 2), "b");
}

TEST_F(EmptyStoredRecord, GivesNoVariantInARecordTable) {
  const std::string path = PathOf("t.bt");
  WriteBytes(path, kRecordTableWithEmptyRecord);
  auto table = TBigTable::Create<TBigTableRecord>(path, "AppRepoTable", kShareAll);
  ASSERT_TRUE(table->IsOpen());
  std::string scratch;
  int32_t length = -1;
  ASSERT_EQ(table->ReadData(1, scratch, &length), nullptr);
  EXPECT_EQ(length, 0);
  TTableData variant;
  table->RecordAsVariant(1, variant);
  EXPECT_EQ(variant.Table, nullptr);
  EXPECT_EQ(table->ReadRecord(1).ID, 0);
}

}  // namespace
}  // namespace apprepo::testing

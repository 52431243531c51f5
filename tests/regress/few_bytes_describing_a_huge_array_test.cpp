// A common step or a run lets a few bytes describe an array of millions of values, and the reader
// allocated whatever count it read up to 256 MiB an array, before the count was compared with
// anything: inputs of a few dozen bytes (found by the fuzzers) took seconds and gigabytes through
// the reader, the engine and `apprepo check`. The same inputs are seeds of the fuzzers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bigtable/BigTable.h"
#include "bigtable/IndexDecoder.h"
#include "buffers/FileBufferReader.h"
#include "buffers/StoreException.h"
#include "schema/TableSchema.h"
#include "support/HexBytes.h"

namespace apprepo::testing {
namespace {

// 23 bytes for the reader fuzzer (its first byte picks a buffer size): a 64-bit array of 2^26
// values by a common step at byte 1.
const char* const kReaderInput = "019d6bffffffffffff9d9d9d040500310a0a0a000a310a";

// A 191-byte plain table whose ReplacedIDs claim 2^26 values by a common step.
const char* const kPlainTable =
    "7a616263000000fb0000000100000005050505050505050505050505050505fbfafafafafafaf805050505050505"
    "050505050505054105050505050000000000000000000000000005050505050505050505050505050505050505"
    "050505050505050505050505050505050505050505050505050505050505050505054105050505050000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "ab1dab0000000600abab";

// A 140-byte metadata table whose CopyIDs do the same.
const char* const kMetaDataTable =
    "646174613064617461316461746132030000044d657461030453697a65050000044e616d650d01030103000000"
    "020001035461670d03030103000000000102030a1e00000000000000026e30020000044e616d650d0103010300"
    "000002000103027432030306000000010000000101030303060000000100000001010000ffffff1c05177d0000"
    "000200a5a5";

TEST(FewBytesDescribingAHugeArray, TheReaderHoldsEveryArrayToTheBytes) {
  const std::string bytes = test_support::Hex(kReaderInput);
  // Every array read from every offset: refused or read, it never grows past the bytes.
  for (size_t offset = 0; offset < bytes.size(); ++offset) {
    for (int read = 0; read < 3; ++read) {
      TFileBufferReader reader;
      reader.AttachBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + offset,
                         static_cast<uint32_t>(bytes.size() - offset));
      TIntegerDynArray values;
      std::vector<uint64_t> wide;
      std::vector<std::string> list;
      try {
        if (read == 0) reader.GetVarUInt32Array(values);
        if (read == 1) reader.GetInt64Array(wide);
        if (read == 2) reader.GetStringList(list);
      } catch (const EStoreException&) {
      }
      EXPECT_LE(values.size() + wide.size() + list.size(), bytes.size() - offset) << "offset " << offset;
    }
  }
}

TEST(FewBytesDescribingAHugeArray, TheIndexOfSuchATableIsRefusedWithinItsBytes) {
  struct Case {
    const char* name;
    const char* hex;
    uint32_t magic;
  };
  const Case cases[] = {
      {"plain table", kPlainTable, kBigTableMagic},
      {"metadata table", kMetaDataTable, kMetaDataTableMagic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = test_support::Hex(c.hex);
    TFileBufferReader reader;
    reader.AttachBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    TDecodedIndex index;
    TTableSchema schema("Table");
    std::vector<std::string> metaRecords;
    TIntegerDynArray metaIDs;
    // The metadata table's section, as the class reads it.
    auto section = [&](TFileBufferReader& in, TDecodedIndex& counts) {
      if (c.magic != kMetaDataTableMagic) return;
      schema.LoadSchema(in, counts.LiveCount());
      ReadMetaSection(in, counts.LiveCount(), metaRecords, metaIDs);
    };
    std::string fault;
    try {
      fault = DecodeIndex(reader, c.magic, section, index);
    } catch (const EStoreException&) {
      fault = index.part;
    }
    EXPECT_FALSE(fault.empty());
    for (const TIntegerDynArray* array : {&index.storedIDs, &index.removedIDs, &index.replacedIDs, &index.copyIDs,
                                          &index.ends32, &metaIDs}) {
      EXPECT_LE(array->size(), bytes.size());
    }
    EXPECT_LE(index.ends64Values.size(), bytes.size());
  }
}

}  // namespace
}  // namespace apprepo::testing

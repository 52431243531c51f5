// Arbitrary bytes as a table file, opened as every class of the family: a damaged file may leave
// the table closed or raise EStoreException or EOSError, nothing else. An EAssertionFailed, any
// other exception, a read outside a buffer or a sanitizer report is a fault and ends the run.
// When the file opens, every read runs on what was loaded; the record table also adds a record,
// flushes and reopens, and the flushed file must open again with that record in it.
// Every input costs time and memory in proportion to its length: run with -rss_limit_mb=512 -timeout=2.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "bigtable/BigTable.h"
#include "bigtable/BigTableMetaData.h"
#include "bigtable/BigTableRecord.h"
#include "bigtable/BigTableString.h"
#include "bigtable/BigTableTable.h"
#include "buffers/StoreException.h"
#include "platform/Platform.h"
#include "schema/TableData.h"
#include "schema/TableSchema.h"

namespace {

using namespace apprepo;

// Every table shares the file, as the repository's callers open it.
constexpr uint32_t kOpenMode = 0x40;
constexpr const char* kRecordTableName = "AppRepoTable";
// Larger files take long to load and find nothing a smaller one would not.
constexpr size_t kMaxInputBytes = 1 << 20;
constexpr uint8_t kOrderCount = 4;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The scratch file of this process, reused for every input. Plain characters, so that the exit
// handler that removes the file never sees them destroyed.
char scratchPath[64];
char rewritePath[80];
// The journal an input's changing call may leave: the next input must not find it beside its file.
char journalPath[80];

std::string ScratchPath() { return scratchPath; }

void RemoveScratch() {
  std::remove(scratchPath);
  std::remove(rewritePath);
  std::remove(journalPath);
}

void WriteScratch(const uint8_t* data, size_t size) {
  RemoveScratch();
  FILE* file = std::fopen(ScratchPath().c_str(), "wb");
  Require(file != nullptr);
  Require(size == 0 || std::fwrite(data, 1, size, file) == size);
  Require(std::fclose(file) == 0);
}

// Reads common to every class: counts, the ID lists in every order and the data of every ID.
void ReadAll(TBigTable& table) {
  const int32_t count = table.RecordCount();
  Require(count >= 0);
  table.DiskSize();
  for (uint8_t order = 0; order < kOrderCount; ++order) {
    TIntegerDynArray ids;
    const int32_t listed = table.ListIDs(ids, order);
    Require(listed >= 0 && static_cast<size_t>(listed) <= ids.size());
    std::string scratch;
    for (int32_t index = 0; index < listed; ++index) {
      int32_t length = -1;
      const uint8_t* data = table.ReadData(ids[index], scratch, &length);
      Require(length >= 0);
      volatile uint8_t sum = 0;
      for (int32_t at = 0; data != nullptr && at < length; ++at) sum = sum + data[at];
    }
  }
  for (int32_t index = 0; index <= count; ++index) table.IDAt(index);
}

// Every field of every record as text, and a search by each indexed field's value of each record,
// through the index and by a scan.
void ReadRecords(TBigTableTable& table) {
  TTableSchema& schema = table.Schema();
  TIntegerDynArray ids;
  const int32_t listed = table.ListIDs(ids, OrderByID);
  for (int32_t index = 0; index < listed; ++index) {
    TTableData record = table.ReadRecord(ids[index]);
    TTableData variant;
    table.RecordAsVariant(ids[index], variant);
    if (record.ID == 0 || record.Data.empty()) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.Data.data());
    const auto length = static_cast<uint32_t>(record.Data.size());
    for (int32_t position = 0; position < schema.FieldCount(); ++position) {
      TTableFieldProperties* field = schema.FieldByIndex(position);
      field->DecodeAsText(bytes);
      if ((field->Options & FieldIndexed) == 0) continue;
      const uint8_t* value = schema.FieldValueAt(bytes, length, field);
      if (value == nullptr) continue;
      const int32_t valueLength = field->ValueLengthWithin(value, bytes + length);
      Require(valueLength >= 0);
      const std::string valueBytes(reinterpret_cast<const char*>(value), static_cast<size_t>(valueLength));
      for (uint8_t order : {OrderUnspecified, OrderByID}) {
        TIntegerDynArray found;
        int32_t count = 0;
        table.Search(field, valueBytes, found, count, 0, order);
        Require(count >= 0 && static_cast<size_t>(count) <= found.size());
      }
    }
  }
}

// The record table's writer path: one default record added, flushed and read back after a reopen.
void AddFlushReopen(std::unique_ptr<TBigTableRecord>& table) {
  TTableData record;
  record.InitRecord(&table->Schema(), 0);
  const int32_t id = table->AddRecord(record);
  const int32_t count = table->RecordCount();
  table->FlushToFile(false, false);
  table.reset();
  // What a flush wrote must open again, with every record it held.
  try {
    table = TBigTable::Create<TBigTableRecord>(ScratchPath(), kRecordTableName, kOpenMode);
  } catch (const EStoreException&) {
    __builtin_trap();
  }
  Require(table->IsOpen());
  Require(table->RecordCount() == count);
  if (id != 0) {
    std::string scratch;
    int32_t length = -1;
    table->ReadData(id, scratch, &length);
    Require(length >= 0);
  }
  ReadAll(*table);
  ReadRecords(*table);
}

// Opens the scratch file as T and runs the reads; errors of a damaged file are expected.
template <class T, class... Args>
void OpenAndRead(const uint8_t* data, size_t size, Args&&... args) {
  WriteScratch(data, size);
  try {
    auto table = TBigTable::Create<T>(ScratchPath(), std::forward<Args>(args)...);
    if (!table->IsOpen()) return;
    ReadAll(*table);
    if constexpr (std::is_base_of_v<TBigTableTable, T>) ReadRecords(*table);
    if constexpr (std::is_same_v<T, TBigTableRecord>) AddFlushReopen(table);
  } catch (const EStoreException&) {
  } catch (const EOSError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(scratchPath, sizeof scratchPath, "/tmp/table_file_fuzz-%ld.bt", static_cast<long>(getpid()));
  std::snprintf(rewritePath, sizeof rewritePath, "%s%s", scratchPath, kRewriteSuffix);
  std::snprintf(journalPath, sizeof journalPath, "%s.~jrn", scratchPath);
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return 0;
  OpenAndRead<TBigTableRecord>(data, size, RawText(kRecordTableName), kOpenMode);
  OpenAndRead<TBigTable>(data, size, kOpenMode);
  OpenAndRead<TBigTableString>(data, size, kOpenMode);
  OpenAndRead<TBigTableMetaData>(data, size, RawText(kRecordTableName), kOpenMode);
  return 0;
}

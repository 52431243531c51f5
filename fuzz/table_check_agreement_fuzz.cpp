// Arbitrary bytes as a table file, read by the engine and by the command line: the engine opens the
// file as a class exactly when `apprepo check` finds the file of that class with no fault (its
// further problems aside), and dump and check answer 0 or 4 on any bytes without a fault of their
// own. Past the open, the whole call agrees too: on a record table that check finds sound the
// engine lists exactly the live records and finds each by the value of every indexed field, and
// a changing call (an add and a flush with the file to itself) leaves a record table file that
// check finds a fault in exactly as it was. Files under the minimum size are left out: the engine replaces them
// by an empty table.
// Every input costs time and memory in proportion to its length: run with -rss_limit_mb=512 -timeout=2.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "TableChecks.h"
#include "TableCommands.h"
#include "TableImage.h"
#include "TableValues.h"
#include "bigtable/BigTable.h"
#include "bigtable/BigTableMetaData.h"
#include "bigtable/BigTableRecord.h"
#include "bigtable/BigTableString.h"
#include "buffers/StoreException.h"
#include "platform/Platform.h"
#include "schema/TableData.h"
#include "support/KeptStateCheck.h"

namespace {

using namespace apprepo;
using apprepo::cli::TableClass;

// Shared, as the reading calls open the repository: such an open must not write either.
constexpr uint32_t kOpenMode = 0x40;
// Without sharing, as the changing calls open it.
constexpr uint32_t kChangingMode = 2;
constexpr const char* kTableName = "AppRepoTable";
constexpr size_t kMaxInputBytes = 1 << 20;
constexpr int kExitOK = 0;
constexpr int kExitInvalidFile = 4;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

char scratchPath[64];
char sideNames[2][80];  // the rewrite's file and the journal the engine may leave beside it
FILE* quietFile = nullptr;  // /dev/null: the tool's output is not what is tested

void RemoveScratch() {
  std::remove(scratchPath);
  for (const char* side : sideNames) std::remove(side);
}

void WriteScratch(const uint8_t* data, size_t size) {
  RemoveScratch();
  FILE* file = std::fopen(scratchPath, "wb");
  Require(file != nullptr);
  Require(size == 0 || std::fwrite(data, 1, size, file) == size);
  Require(std::fclose(file) == 0);
}

std::string ReadScratch() {
  std::string bytes;
  FILE* file = std::fopen(scratchPath, "rb");
  Require(file != nullptr);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

// True when the engine opens the scratch file as T. A refusal is a closed table or an
// EStoreException; anything else raised is a fault. A shared open writes nothing, so the file
// is written once for every class.
template <class T, class... Args>
bool EngineOpens(Args&&... args) {
  try {
    auto table = TBigTable::Create<T>(scratchPath, std::forward<Args>(args)...);
    return table->IsOpen();
  } catch (const EStoreException&) {
    return false;
  }
}

// Runs a command of the tool with its standard output and error going nowhere. The streams are
// swapped, not the descriptors: the fuzzer's own reports (a timeout, running out of memory) go
// to the real standard error while the command runs.
template <class Command>
int Quietly(Command command) {
  std::fflush(stdout);
  std::fflush(stderr);
  FILE* const savedOut = stdout;
  FILE* const savedErr = stderr;
  stdout = quietFile;
  stderr = quietFile;
  const int code = command();
  std::fflush(quietFile);
  stdout = savedOut;
  stderr = savedErr;
  return code;
}

// What the process keeps of the scratch file for its next opening is what reading it gives.
void KeptStateAgrees() {
  const std::string difference = apprepo::testing::KeptStateDifference(scratchPath, kTableName);
  if (difference.empty()) return;
  std::fprintf(stderr, "%s", difference.c_str());
  __builtin_trap();
}

// A record table's reading call: the live IDs listed, and a search by every indexed field's value
// of every live record, which must find that record. Requires: check finds the file sound.
void ReadingCallAgrees(const cli::TableImage& image) {
  std::unique_ptr<TBigTableRecord> table;
  try {
    table = TBigTable::Create<TBigTableRecord>(scratchPath, RawText(kTableName), kOpenMode);
  } catch (const EStoreException&) {
    __builtin_trap();
  }
  Require(table->IsOpen());
  TIntegerDynArray ids;
  const int32_t listed = table->ListIDs(ids, OrderByID);
  Require(listed == static_cast<int32_t>(image.records.size()));
  for (int32_t index = 0; index < listed; ++index) Require(ids[static_cast<size_t>(index)] == image.records[static_cast<size_t>(index)].id);
  TTableSchema& schema = table->Schema();
  for (const cli::LiveRecord& record : image.records) {
    const std::string_view data = cli::RecordBytes(image, record);
    if (data.empty()) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (int32_t position = 0; position < schema.FieldCount(); ++position) {
      TTableFieldProperties* field = schema.FieldByIndex(position);
      if ((field->Options & FieldIndexed) == 0) continue;
      const uint8_t* value = schema.FieldValueAt(bytes, static_cast<uint32_t>(data.size()), field);
      if (value == nullptr) continue;
      const int32_t length = field->ValueLengthWithin(value, bytes + data.size());
      // A kind without a value (fkNone) has nothing to search by.
      if (length <= 0) continue;
      TIntegerDynArray found;
      int32_t count = 0;
      table->Search(field, std::string_view(reinterpret_cast<const char*>(value), static_cast<size_t>(length)), found,
                    count, 0, OrderUnspecified);
      bool hit = false;
      for (int32_t at = 0; at < count; ++at) hit = hit || found[static_cast<size_t>(at)] == record.id;
      Require(hit);
    }
  }
}

// A record table's changing call: an add and a flush with the file to itself. A file check finds
// a fault in stays as it was.
void ChangingCallAgrees(const uint8_t* data, size_t size, bool refused) {
  WriteScratch(data, size);
  try {
    auto table = TBigTable::Create<TBigTableRecord>(scratchPath, RawText(kTableName), kChangingMode);
    if (table->IsOpen()) {
      TTableData record;
      record.InitRecord(&table->Schema(), 0);
      table->AddRecord(record);
      table->FlushToFile(false, false);
    }
  } catch (const EStoreException&) {
  } catch (const EOSError&) {
  }
  if (refused) {
    const std::string after = ReadScratch();
    Require(after.size() == size && std::memcmp(after.data(), data, size) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(scratchPath, sizeof scratchPath, "/tmp/table_check_agreement-%ld.bt", static_cast<long>(getpid()));
  std::snprintf(sideNames[0], sizeof sideNames[0], "%s%s", scratchPath, kRewriteSuffix);
  std::snprintf(sideNames[1], sizeof sideNames[1], "%s.~jrn", scratchPath);
  quietFile = std::fopen("/dev/null", "w");
  Require(quietFile != nullptr);
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes || size < static_cast<size_t>(kMinTableFileSize)) return 0;
  WriteScratch(data, size);
  cli::TableImage image;
  std::string error;
  Require(cli::ReadTableImage(scratchPath, image, error));
  const bool sound = image.fault.empty();
  Require(EngineOpens<TBigTable>(kOpenMode) == (sound && image.tableClass == TableClass::Plain));
  Require(EngineOpens<TBigTableString>(kOpenMode) == (sound && image.tableClass == TableClass::Keyed));
  const bool record = sound && image.tableClass == TableClass::Record;
  Require(EngineOpens<TBigTableRecord>(RawText(kTableName), kOpenMode) == record);
  Require(EngineOpens<TBigTableMetaData>(RawText(kTableName), kOpenMode) ==
          (sound && image.tableClass == TableClass::MetaData));
  const std::string afterReads = ReadScratch();
  Require(afterReads.size() == size && std::memcmp(afterReads.data(), data, size) == 0);
  if (record) {
    cli::Problems problems;
    if (image.schema != nullptr) cli::CheckSchema(image, problems);
    cli::CheckRecords(image, problems);
    if (problems.empty()) ReadingCallAgrees(image);
    KeptStateAgrees();
  }
  if (image.tableClass == TableClass::Record) {
    ChangingCallAgrees(data, size, !sound);
    KeptStateAgrees();
  }
  for (const bool json : {false, true}) {
    const int code = Quietly([&] { return cli::DumpTable(image, json); });
    Require(code == kExitOK || code == kExitInvalidFile);
    if (!sound) Require(code == kExitInvalidFile);
  }
  const int code = Quietly([&] { return cli::CheckTable(image); });
  Require(sound ? code == kExitOK || code == kExitInvalidFile : code == kExitInvalidFile);
  return 0;
}

// Arbitrary bytes as the register, met by each kind of changing call: a removal, a replacement,
// a compaction, a new extension field (a rewrite) and an import that defines a field (a staged
// rewrite), each on a fresh copy. A file `apprepo check` finds a fault in, or of another class,
// stays as it was; a sound one is still sound to check after the change. A damaged file may make
// a call fail with EStoreException or EOSError; anything else raised, a read outside a buffer or
// a sanitizer report is a fault. Files under the minimum size are left out: the engine replaces
// them by an empty register.
// Every input costs time and memory in proportion to its length: run with -rss_limit_mb=512 -timeout=2.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "RegisterTransfer.h"
#include "TableChecks.h"
#include "TableImage.h"
#include "apprepo/AppRepoTable.h"
#include "bigtable/BigTable.h"
#include "bigtable/DecodedIndexCache.h"
#include "buffers/StoreException.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using apprepo::cli::TableClass;

constexpr uint32_t kChangingMode = 2;
constexpr size_t kMaxInputBytes = 1 << 20;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

char scratchPath[64];
char sideNames[2][80];  // the rewrite's file and the journal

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

// Sound to check: the class's file without a fault, its schema and records without problems.
bool SoundRegister(cli::TableImage& image) {
  std::string error;
  Require(cli::ReadTableImage(scratchPath, image, error));
  if (!image.fault.empty() || image.tableClass != TableClass::Record) return false;
  cli::Problems problems;
  if (image.schema != nullptr) cli::CheckSchema(image, problems);
  cli::CheckRecords(image, problems);
  return problems.empty();
}

int32_t FirstLiveID(TAppRepoTable& table) {
  TIntegerDynArray ids;
  return table.Table().ListIDs(ids, OrderByID) > 0 ? ids[0] : 0;
}

const std::function<void(TAppRepoTable&)> kChanges[] = {
    [](TAppRepoTable& table) {
      if (const int32_t id = FirstLiveID(table); id != 0) table.Table().Delete(id);
      table.Flush(true);
    },
    [](TAppRepoTable& table) {
      if (const int32_t id = FirstLiveID(table); id != 0) {
        TTableData record = table.Table().ReadRecord(id);
        if (record.ID != 0) table.Table().UpdateRecord(record);
      }
      table.Flush(true);
    },
    [](TAppRepoTable& table) { table.Table().Compact(); },
    [](TAppRepoTable& table) {
      table.AddExtField("Fuzzed");
      table.Flush(true);
    },
    [](TAppRepoTable& table) {
      cli::Register content;
      content.extensionFields = {"Imported"};
      cli::Application application;
      application.pid = "fuzzed-import";
      application.version = "1.0";
      application.path = "C:\\Fuzzed";
      application.ext = {{"Imported", "yes"}};
      content.applications.push_back(application);
      std::string reason;
      cli::ImportRegister(table, content, false, reason);
    },
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(scratchPath, sizeof scratchPath, "/tmp/register_changes-%ld.info", static_cast<long>(getpid()));
  std::snprintf(sideNames[0], sizeof sideNames[0], "%s%s", scratchPath, kRewriteSuffix);
  std::snprintf(sideNames[1], sizeof sideNames[1], "%s.~jrn", scratchPath);
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes || size < static_cast<size_t>(kMinTableFileSize)) return 0;
  for (const auto& change : kChanges) {
    WriteScratch(data, size);
    cli::TableImage image;
    const bool sound = SoundRegister(image);
    const bool mayChange = image.fault.empty() && image.tableClass == TableClass::Record;
    try {
      TAppRepoTable table(scratchPath, kAppRepoTableName, kChangingMode);
      if (table.Table().IsOpen()) change(table);
    } catch (const EStoreException&) {
    } catch (const EOSError&) {
    }
    DropDecodedIndexes();
    if (!mayChange) {
      cli::TableImage after;
      std::string error;
      Require(cli::ReadTableImage(scratchPath, after, error));
      Require(after.bytes.size() == size && std::memcmp(after.bytes.data(), data, size) == 0);
    } else if (sound) {
      cli::TableImage after;
      Require(SoundRegister(after));
    }
  }
  return 0;
}

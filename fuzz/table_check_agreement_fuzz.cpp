// Arbitrary bytes as a table file, read by the engine and by the command line: the engine opens the
// file as a class exactly when `apprepo check` finds the file of that class with no fault (its
// further problems aside), and dump and check answer 0 or 4 on any bytes without a fault of their
// own. Files under the minimum size are left out: the engine replaces them by an empty table.
// Every input costs time and memory in proportion to its length: run with -rss_limit_mb=512 -timeout=2.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "TableCommands.h"
#include "TableImage.h"
#include "bigtable/BigTable.h"
#include "bigtable/BigTableMetaData.h"
#include "bigtable/BigTableRecord.h"
#include "bigtable/BigTableString.h"
#include "buffers/StoreException.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;
using apprepo::cli::TableClass;

// Shared, as the reading calls open the repository: such an open must not write either.
constexpr uint32_t kOpenMode = 0x40;
constexpr const char* kTableName = "AppRepoTable";
constexpr size_t kMaxInputBytes = 1 << 20;
constexpr int kExitOK = 0;
constexpr int kExitInvalidFile = 4;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

char scratchPath[64];
char sideNames[2][80];  // the rewrite's file and the journal the engine may leave beside it
int quietFd = -1;       // /dev/null: the tool's output is not what is tested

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

// True when the engine opens the scratch file as T. A refusal is a closed table or an
// EStoreException; anything else raised is a fault.
template <class T, class... Args>
bool EngineOpens(const uint8_t* data, size_t size, Args&&... args) {
  WriteScratch(data, size);
  try {
    auto table = TBigTable::Create<T>(scratchPath, std::forward<Args>(args)...);
    return table->IsOpen();
  } catch (const EStoreException&) {
    return false;
  }
}

// Runs a command of the tool with its standard output and error going nowhere.
template <class Command>
int Quietly(Command command) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(1), savedErr = dup(2);
  dup2(quietFd, 1);
  dup2(quietFd, 2);
  const int code = command();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(scratchPath, sizeof scratchPath, "/tmp/table_check_agreement-%ld.bt", static_cast<long>(getpid()));
  std::snprintf(sideNames[0], sizeof sideNames[0], "%s%s", scratchPath, kRewriteSuffix);
  std::snprintf(sideNames[1], sizeof sideNames[1], "%s.~jrn", scratchPath);
  quietFd = open("/dev/null", O_WRONLY);
  Require(quietFd >= 0);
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
  Require(EngineOpens<TBigTable>(data, size, kOpenMode) == (sound && image.tableClass == TableClass::Plain));
  Require(EngineOpens<TBigTableString>(data, size, kOpenMode) == (sound && image.tableClass == TableClass::Keyed));
  Require(EngineOpens<TBigTableRecord>(data, size, RawText(kTableName), kOpenMode) ==
          (sound && image.tableClass == TableClass::Record));
  Require(EngineOpens<TBigTableMetaData>(data, size, RawText(kTableName), kOpenMode) ==
          (sound && image.tableClass == TableClass::MetaData));
  for (const bool json : {false, true}) {
    const int code = Quietly([&] { return cli::DumpTable(image, json); });
    Require(code == kExitOK || code == kExitInvalidFile);
    if (!sound) Require(code == kExitInvalidFile);
  }
  const int code = Quietly([&] { return cli::CheckTable(image); });
  Require(sound ? code == kExitOK || code == kExitInvalidFile : code == kExitInvalidFile);
  return 0;
}

// Arbitrary bytes as a register and the journal beside it, read by a user who may not write
// them: the reading open writes nothing (both files stay as they were), and what it reads is what
// a writer reads once it has opened the files (and recovered them where a journal says so). The
// input's first four bytes give the register's length; the rest after it is the journal, when
// there is any. The refusal to write comes through the file fault seam.
// Every input costs time and memory in proportion to its length: run with -rss_limit_mb=512 -timeout=2.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bigtable/BigTableRecord.h"
#include "bigtable/DecodedIndexCache.h"
#include "buffers/StoreException.h"
#include "platform/FileFaults.h"
#include "platform/Platform.h"

namespace {

using namespace apprepo;

constexpr uint32_t kReadingMode = 0x40;
constexpr uint32_t kChangingMode = 2;
constexpr const char* kTableName = "AppRepoTable";
constexpr size_t kMaxInputBytes = 1 << 20;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Refuses every open for writing and every create, as the system does to such a user.
class WritingRefused final : public faults::Observer {
 public:
  WritingRefused() : previous_(faults::SetObserver(this)) {}
  ~WritingRefused() override { faults::SetObserver(previous_); }
  WritingRefused(const WritingRefused&) = delete;
  WritingRefused& operator=(const WritingRefused&) = delete;
  faults::Verdict Before(const faults::Operation& operation) override {
    const bool writes = (operation.op == faults::FileOp::Open && operation.forWriting) ||
                        operation.op == faults::FileOp::Create;
    return writes ? faults::Verdict{faults::Verdict::AccessDenied} : faults::Verdict{};
  }

 private:
  faults::Observer* previous_;
};

char scratchPath[64];
char journalPath[80];
char rewritePath[80];

void RemoveScratch() {
  std::remove(scratchPath);
  std::remove(journalPath);
  std::remove(rewritePath);
}

void WriteFile(const char* path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path, "wb");
  Require(file != nullptr);
  Require(size == 0 || std::fwrite(data, 1, size, file) == size);
  Require(std::fclose(file) == 0);
}

std::optional<std::string> ReadFile(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

// The live records in ID order, each with its data; nothing when the table does not open.
std::optional<std::vector<std::string>> View(uint32_t mode) {
  std::vector<std::string> view;
  try {
    auto table = TBigTable::Create<TBigTableRecord>(scratchPath, RawText(kTableName), mode);
    if (!table->IsOpen()) return std::nullopt;
    TIntegerDynArray ids;
    const int32_t listed = table->ListIDs(ids, OrderByID);
    std::string scratch;
    for (int32_t index = 0; index < listed; ++index) {
      int32_t length = -1;
      const uint8_t* data = table->ReadData(ids[static_cast<size_t>(index)], scratch, &length);
      Require(length >= 0);
      std::string record = std::to_string(ids[static_cast<size_t>(index)]) + ":";
      if (data != nullptr) record.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
      view.push_back(record);
    }
  } catch (const EStoreException&) {
    return std::nullopt;
  } catch (const EOSError&) {
    return std::nullopt;
  }
  return view;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::snprintf(scratchPath, sizeof scratchPath, "/tmp/read_only_register-%ld.info", static_cast<long>(getpid()));
  std::snprintf(journalPath, sizeof journalPath, "%s.~jrn", scratchPath);
  std::snprintf(rewritePath, sizeof rewritePath, "%s%s", scratchPath, kRewriteSuffix);
  std::atexit(RemoveScratch);
  Require(faults::Available());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > kMaxInputBytes) return 0;
  const size_t rest = size - 4;
  const size_t tableLength = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8 |
                              static_cast<size_t>(data[2]) << 16 | static_cast<size_t>(data[3]) << 24) % (rest + 1);
  RemoveScratch();
  WriteFile(scratchPath, data + 4, tableLength);
  const bool withJournal = tableLength < rest;
  if (withJournal) WriteFile(journalPath, data + 4 + tableLength, rest - tableLength);
  const std::optional<std::string> tableBefore = ReadFile(scratchPath), journalBefore = ReadFile(journalPath);

  std::optional<std::vector<std::string>> read;
  {
    WritingRefused readOnly;
    read = View(kReadingMode);
  }
  DropDecodedIndexes();
  Require(ReadFile(scratchPath) == tableBefore);
  Require(ReadFile(journalPath) == journalBefore);
  // A file too short for a table reads as empty to both; the writer's first flush fills it.
  const std::optional<std::vector<std::string>> written = View(kChangingMode);
  DropDecodedIndexes();
  if (read && written) Require(*read == *written);
  return 0;
}

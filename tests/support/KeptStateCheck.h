// The check that what a process keeps of a record table between openings is what reading the
// file afresh gives. Test programs call it after each of their calls; nothing of it is built into
// the library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bigtable/BigTableRecord.h"
#include "bigtable/DecodedIndexCache.h"
#include "buffers/StoreException.h"
#include "platform/Platform.h"

namespace apprepo::testing {

// Everything an opening decodes into a record table, as text.
inline std::string DecodedStateOf(TBigTableRecord& table) {
  std::string state;
  const auto add = [&](const char* what, const TIntegerDynArray& values, int32_t count) {
    state += what;
    state += ':';
    for (int32_t i = 0; i < count; ++i) state += ' ' + std::to_string(values[static_cast<size_t>(i)]);
    state += '\n';
  };
  state += "counts " + std::to_string(table.GetStoredCount()) + ' ' + std::to_string(table.GetRemovedCount()) + ' ' +
           std::to_string(table.GetReplacedCount()) + ' ' + std::to_string(table.GetLastID()) + ' ' +
           std::to_string(table.Uses64BitOffsets() ? 1 : 0) + '\n';
  add("stored", table.GetStoredIDs(), table.GetStoredCount());
  add("removed", table.GetRemovedIDs(), table.GetRemovedCount());
  add("replaced", table.GetReplacedIDs(), table.GetReplacedCount());
  add("copies", table.GetCopyIDs(), table.GetReplacedCount());
  state += "ends:";
  for (int32_t position = 0; position < table.GetStoredCount(); ++position) {
    state += ' ' + std::to_string(table.StoredEnd(position));
  }
  state += '\n';
  const TTableSchema& schema = table.Schema();
  state += "table " + std::string(schema.TableName) + '\n';
  for (int32_t i = 0; i < schema.FieldCount(); ++i) {
    const TTableFieldProperties& field = *schema.FieldByIndex(i);
    const std::string what = "field " + std::string(field.Name) + ' ' + std::to_string(field.Kind) + ' ' +
                             std::to_string(field.Options);
    add(what.c_str(), field.OrderedIndex, field.OrderedCount);
  }
  return state;
}

// The first lines of two states that differ, each cut short.
inline std::string LinesThatDiffer(const std::string& kept, const std::string& fresh) {
  constexpr size_t kShown = 160;
  std::string shown;
  int lines = 0;
  for (size_t a = 0, b = 0; (a < kept.size() || b < fresh.size()) && lines < 4;) {
    const size_t aEnd = std::min(kept.find('\n', a), kept.size()), bEnd = std::min(fresh.find('\n', b), fresh.size());
    const std::string keptLine = kept.substr(a, aEnd - a), freshLine = fresh.substr(b, bEnd - b);
    if (keptLine != freshLine) {
      shown += "  kept: " + keptLine.substr(0, kShown) + "\n  file: " + freshLine.substr(0, kShown) + "\n";
      ++lines;
    }
    a = std::min(aEnd + 1, kept.size() + 1);
    b = std::min(bEnd + 1, fresh.size() + 1);
    if (a > kept.size() && b > fresh.size()) break;
  }
  return shown.empty() ? "the states differ" : shown;
}

// path as the library takes it (a Windows path, which the platform places on posix).
inline bool ReadWholeFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  FILE* file = std::fopen(HostPath(path).c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[1 << 14];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
  std::fclose(file);
  return true;
}

// Empty when the state the process keeps for the record table at path is the one a fresh
// decoding of its file gives; otherwise the first lines where they differ. Also empty when
// nothing is kept for the file, when it does not open, or when another program changed it
// meanwhile (nothing can be told then). What is kept stays kept: the table that took it keeps it
// again when it closes.
inline std::string KeptStateDifference(const std::string& path, const std::string& tableName = "AppRepoTable") {
  constexpr uint32_t kSharedReading = 0x40;
  std::string before, after;
  if (!ReadWholeFile(path, before)) return {};
  std::string kept, fresh;
  try {
    const uint64_t takes = KeptIndexTakes();
    auto keeping = TBigTable::Create<TBigTableRecord>(path, RawText(tableName), kSharedReading);
    if (!keeping->IsOpen() || KeptIndexTakes() == takes) return {};
    kept = DecodedStateOf(*keeping);
    {
      // The kept state is taken: this opening decodes the file.
      auto reading = TBigTable::Create<TBigTableRecord>(path, RawText(tableName), kSharedReading);
      if (!reading->IsOpen() || KeptIndexTakes() != takes + 1) return {};
      fresh = DecodedStateOf(*reading);
    }
  } catch (const EStoreException&) {
    return {};
  } catch (const EOSError&) {
    return {};
  }
  if (!ReadWholeFile(path, after) || after != before || kept == fresh) return {};
  return LinesThatDiffer(kept, fresh);
}

}  // namespace apprepo::testing

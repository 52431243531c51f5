// The types shared by the big table and the code that walks or rewrites it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "buffers/FileBufferWriter.h"
#include "buffers/IntArray.h"

namespace apprepo {

class TBigTable;

// Iteration orders of ForEachRecord and ListIDs (the byte the walk is asked with).
enum TIterationOrder : uint8_t {
  OrderUnspecified = 0,  // every live record once; the core walks as OrderByID
  OrderByPosition = 1,   // every live record once, where its current data lies
  OrderByID = 2,         // ascending record ID, at the position of the current data
  OrderByKey = 3,        // subclasses give it a meaning; the core walks as OrderByID
  OrderNthRecord = 4,    // internal to IDAt
  OrderPositions = 5,    // internal to ListPositions
};

// The callback of every walk: (table, the caller's opaque pointer, record ID, position, data,
// length). Answers true to go on, false to stop the walk. Data is nullptr for an empty record
// and in walks without data (position 0, length 0 then).
using RecordVisitor = std::function<bool(TBigTable& table, void* opaque, int32_t id,
                                         int32_t position, const uint8_t* data, int32_t length)>;

// What Rewrite hands to its visitor as the opaque pointer. For each record the visitor writes
// the record's new bytes with Writer and then calls NoteWritten (or does its bookkeeping itself).
struct TUpdateFieldEvent {
  int32_t WrittenCount = 0;           // records written so far
  TIntegerDynArray NewIDs;            // record ID of each written record, in writing order
  std::vector<uint64_t> NewEnds;      // end offset in the new file of each written record
  TIntegerDynArray PositionMap;       // old position -> index in writing order (0 if not visited)
  uint64_t UserParam = 0;             // the caller's 8 bytes
  TFileBufferWriter* Writer = nullptr;  // writer on the new file, which it started at offset 0

  // Records that the bytes of record id, visited at old position, are written: its end offset is
  // the writer's WrittenTotal. False, with nothing recorded, when no room is left or the position
  // is outside the map.
  bool NoteWritten(int32_t id, int32_t position) {
    if (WrittenCount < 0 || static_cast<size_t>(WrittenCount) >= NewIDs.size() ||
        position < 0 || static_cast<size_t>(position) >= PositionMap.size()) {
      return false;
    }
    NewIDs[WrittenCount] = id;
    NewEnds[WrittenCount] = Writer->WrittenTotal();
    PositionMap[position] = WrittenCount;
    ++WrittenCount;
    return true;
  }
};

// The two positions ReplaceData reports.
struct TReplacePositions {
  int32_t OldPosition = -1;  // where the record's data was
  int32_t NewPosition = -1;  // where it is now
};

}  // namespace apprepo

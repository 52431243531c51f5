// The one reading of a table file's index: trailer, counts, the class's section, the ID lists and
// end offsets, and the checks that make them safe to rely on. The engine opens a file with it, and
// a dump or check tool reads files with it, so the two never disagree about which files are sound.
// Nothing here writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "buffers/FileBufferReader.h"
#include "buffers/IntArray.h"
#include "schema/TableSchema.h"

namespace apprepo {

// What the index of a file holds, in the order of the file. Arrays hold exactly their counts.
struct TDecodedIndex {
  int64_t fileSize = 0;
  bool trailerRead = false;   // the file is long enough for a trailer, which was read
  uint32_t indexLength = 0;   // as the trailer holds it
  uint32_t magic = 0;         // as the trailer holds it
  int64_t indexStart = 0;     // valid once the trailer was found sound
  bool countsRead = false;    // the three counts were read and found to fit
  int32_t storedCount = 0;
  int32_t removedCount = 0;
  int32_t replacedCount = 0;
  int32_t lastID = 0;         // 0 when nothing is stored: the rest of the index is not read then
  TIntegerDynArray storedIDs, removedIDs, replacedIDs, copyIDs;
  bool ends64 = false;        // the width byte: 64-bit end offsets
  TIntegerDynArray ends32;    // unsigned 32-bit end offsets when !ends64
  std::vector<uint64_t> ends64Values;  // when ends64
  bool tailRead = false;      // LastID, the lists and the end offsets were read
  int64_t indexEnd = 0;       // where reading the index stopped
  const char* part = "the trailer";  // what was being read: names the part an exception came from

  // Live records on opening: a stored entry that is neither removed nor a current copy.
  int32_t LiveCount() const { return storedCount - removedCount - replacedCount; }
  // End offset of stored entry position. Requires: tailRead, 0 <= position < storedCount.
  uint64_t EndAt(int32_t position) const {
    return ends64 ? ends64Values[static_cast<size_t>(position)]
                  : static_cast<uint32_t>(ends32[static_cast<size_t>(position)]);
  }
};

// Reads the section of the class that wrote the file, at the reader's position just after the
// counts (index holds them; the reader may name its parts in index.part). Raises what the reader
// raises on content that does not fit.
using TSectionReader = std::function<void(TFileBufferReader& reader, TDecodedIndex& index)>;

// Decodes the index of the file attached to reader, whose trailer must carry magic. Empty when
// the index is sound; otherwise why the file is refused. An exception raised while reading (by the
// reader, the schema or readSection) propagates, with index.part naming what was being read.
std::string DecodeIndex(TFileBufferReader& reader, uint32_t magic, const TSectionReader& readSection,
                        TDecodedIndex& index);

// The live record IDs, ascending. Requires: DecodeIndex answered empty.
TIntegerDynArray LiveIDsOf(const TDecodedIndex& index);

// A keyed section: one key ID per live record, then as many keys. Answers the count; raises
// invalid content when either count is another.
int32_t ReadKeyedSection(TFileBufferReader& reader, int32_t liveCount, TIntegerDynArray& keyIDs,
                         std::vector<std::string>& keys);
// A metadata section after its schema block: one metadata record per live record, then as many
// IDs. Answers the count; raises invalid content when either count is another.
int32_t ReadMetaSection(TFileBufferReader& reader, int32_t liveCount, std::vector<std::string>& records,
                        TIntegerDynArray& ids);

// Why a keyed table's keys cannot be used with its records (keys not strictly ascending by
// unsigned bytes, key IDs not the live IDs); empty when they can. Only the first count entries of
// keys and keyIDs count.
std::string KeysFault(const std::vector<std::string>& keys, const TIntegerDynArray& keyIDs, int32_t count,
                      const TIntegerDynArray& liveIDs, int32_t liveCount);
// Why a metadata table's IDs cannot be used with its records (not the live IDs, in ascending
// order); empty when they can. Only the first count entries of ids count.
std::string MetaIDsFault(const TIntegerDynArray& ids, int32_t count, const TIntegerDynArray& liveIDs,
                         int32_t liveCount);

// Why a record table's field index that opening keeps (see NeedsRebuild) cannot be used: it names
// a position that holds no live record's current data (a removed entry, or a replaced record's
// first data). With its positions distinct and stored, as the schema reads them, and none dead,
// such an index then holds exactly the live records. Empty when every kept index can be used.
// Requires: the lists were decoded without fault; each field's LoadedPositions as LoadSchema
// left them.
std::string KeptIndexFault(const TTableSchema& schema, const TIntegerDynArray& storedIDs, int32_t storedCount,
                           const TIntegerDynArray& removedIDs, int32_t removedCount,
                           const TIntegerDynArray& replacedIDs, int32_t replacedCount);

// True when opening rebuilds the field's index: it is indexed and does not hold all count entries.
bool NeedsRebuild(const TTableFieldProperties& field, int32_t count);
// Why opening cannot rebuild the field indexes that do not hold all count entries (as opening
// does): sorting an index of two or more entries reads the field's value in every entry's record
// (schema.RecordGetter gives entry entries[i]), and a record that does not hold its value makes
// the sort raise. Empty when every such index can be rebuilt. A record without data reads as none.
std::string IndexRebuildFault(const TTableSchema& schema, const TIntegerDynArray& entries, int32_t count);

}  // namespace apprepo

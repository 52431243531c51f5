#include "bigtable/IndexDecoder.h"

#include <algorithm>
#include <cstdio>

#include "bigtable/BigTable.h"
#include "buffers/ChunkCodec.h"

namespace apprepo {
namespace {

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string Number(int64_t value) { return std::to_string(value); }

// Whether some entry of values[1 .. count) breaks the order with the one before it, by
// outOfOrder(previous, value). Sound arrays are the rule, so the pass has no early exit, and its
// blocks of a fixed length let the compiler use vector instructions; only a fault is then looked
// for entry by entry.
template <class Value, class OutOfOrder>
bool AnyOutOfOrder(const Value* values, int32_t count, OutOfOrder outOfOrder) {
  constexpr int32_t kBlock = 64;
  int32_t i = 1;
  bool fault = false;
  for (; i + kBlock <= count; i += kBlock) {
    int lanes = 0;
    for (int32_t k = 0; k < kBlock; ++k) lanes |= outOfOrder(values[i + k - 1], values[i + k]) ? 1 : 0;
    fault = fault || lanes != 0;
  }
  for (; i < count; ++i) fault = fault || outOfOrder(values[i - 1], values[i]);
  return fault;
}

// Index of the first entry of values[0 .. count) by which outOfOrder(previous, value); -1 for none.
template <class Value, class OutOfOrder>
int32_t FirstOutOfOrder(const Value* values, int32_t count, OutOfOrder outOfOrder) {
  if (!AnyOutOfOrder(values, count, outOfOrder)) return -1;
  for (int32_t i = 1; i < count; ++i) {
    if (outOfOrder(values[i - 1], values[i])) return i;
  }
  return -1;
}

// Index of the first entry of values[0 .. count) that is not above the one before; -1 for none.
template <class Value>
int32_t FirstNotAscending(const Value* values, int32_t count) {
  return FirstOutOfOrder(values, count, [](Value previous, Value value) { return value <= previous; });
}

int32_t FirstNotAscending(const TIntegerDynArray& values, int32_t count) {
  return FirstNotAscending(values.data(), count);
}

// Index of the first entry of values[0 .. count) below the one before; -1 for none.
template <class Value>
int32_t FirstGoingBack(const Value* values, int32_t count) {
  return FirstOutOfOrder(values, count, [](Value previous, Value value) { return value < previous; });
}

bool Contains(const TIntegerDynArray& sorted, int32_t count, int32_t value) {
  return IntArraySortedFind(sorted, count - 1, value) >= 0;
}

// Reads exactly count entries; false when the file holds another count.
bool ReadList(TFileBufferReader& reader, int32_t count, TIntegerDynArray& values) {
  if (reader.GetVarUInt32Array(values) != count) return false;
  values.resize(static_cast<size_t>(count));
  return true;
}

// The lists agree with each other and with the index start: the searches and the walk depend on it.
std::string ListsFault(const TDecodedIndex& index) {
  const int32_t stored = index.storedCount, removed = index.removedCount, replaced = index.replacedCount;
  const TIntegerDynArray& ids = index.storedIDs;
  if (ids[0] <= 0) return "StoredIDs holds an ID not above 0";
  if (const int32_t at = FirstNotAscending(ids, stored); at >= 0) {
    return "StoredIDs is not strictly ascending at " + Number(at);
  }
  if (ids[static_cast<size_t>(stored - 1)] > index.lastID) {
    return "StoredIDs holds " + Number(ids[static_cast<size_t>(stored - 1)]) + ", above LastID " +
           Number(index.lastID);
  }
  if (const int32_t at = FirstNotAscending(index.removedIDs, removed); at >= 0) {
    return "RemovedIDs is not strictly ascending at " + Number(at);
  }
  if (const int32_t at = FirstNotAscending(index.replacedIDs, replaced); at >= 0) {
    return "ReplacedIDs is not strictly ascending at " + Number(at);
  }
  for (int32_t i = 0; i < removed; ++i) {
    const int32_t id = index.removedIDs[static_cast<size_t>(i)];
    if (!Contains(ids, stored, id)) return "RemovedIDs names " + Number(id) + ", which is not stored";
  }
  for (int32_t i = 0; i < replaced; ++i) {
    const int32_t id = index.replacedIDs[static_cast<size_t>(i)], copy = index.copyIDs[static_cast<size_t>(i)];
    const std::string pair = Number(id) + "->" + Number(copy);
    if (!Contains(ids, stored, id) || Contains(index.removedIDs, removed, id)) {
      return "the replacement " + pair + " names a record that is not stored or is removed";
    }
    if (!Contains(ids, stored, copy) || Contains(index.removedIDs, removed, copy) ||
        Contains(index.replacedIDs, replaced, copy)) {
      return "the replacement " + pair + " names a copy that is not stored, removed or replaced itself";
    }
  }
  if (replaced > 1) {
    TIntegerDynArray copies(index.copyIDs.begin(), index.copyIDs.begin() + replaced);
    std::sort(copies.begin(), copies.end());
    if (const int32_t at = FirstNotAscending(copies, replaced); at >= 0) {
      return "the copy " + Number(copies[static_cast<size_t>(at)]) + " serves two records";
    }
  }
  // End offsets never go back and the data area ends where the index begins: an end offset that
  // a damaged step moved would move every record behind it.
  const int32_t back = index.ends64 ? FirstGoingBack(index.ends64Values.data(), stored)
                                    : FirstGoingBack(reinterpret_cast<const uint32_t*>(index.ends32.data()), stored);
  if (back >= 0) return "the end offset of position " + Number(back) + " goes back";
  const uint64_t previous = index.EndAt(stored - 1);
  if (previous > static_cast<uint64_t>(index.indexStart)) {
    return "the data area ends at " + std::to_string(previous) + ", inside the index that starts at " +
           Number(index.indexStart);
  }
  if (previous < static_cast<uint64_t>(index.indexStart)) {
    return "the data area ends at " + std::to_string(previous) + ", before the index that starts at " +
           Number(index.indexStart);
  }
  // The index ends where the trailer begins.
  const int64_t trailerStart = index.fileSize - kTrailerSize;
  if (index.indexEnd > trailerStart) {
    return "the index runs " + Number(index.indexEnd - trailerStart) + " bytes into the trailer";
  }
  if (index.indexEnd < trailerStart) {
    return Number(trailerStart - index.indexEnd) + " bytes lie between the index and the trailer";
  }
  return {};
}

// LastID, the ID lists and the end offsets.
std::string ReadTail(TFileBufferReader& reader, TDecodedIndex& index) {
  index.part = "LastID";
  index.lastID = static_cast<int32_t>(reader.GetVarUInt32());
  if (index.lastID <= 0) return "LastID is " + Number(index.lastID) + ", not above 0";
  struct List {
    const char* name;
    int32_t count;
    TIntegerDynArray& values;
  };
  for (const List& list : {List{"StoredIDs", index.storedCount, index.storedIDs},
                           List{"RemovedIDs", index.removedCount, index.removedIDs},
                           List{"ReplacedIDs", index.replacedCount, index.replacedIDs},
                           List{"CopyIDs", index.replacedCount, index.copyIDs}}) {
    index.part = list.name;
    if (!ReadList(reader, list.count, list.values)) {
      return std::string(list.name) + " does not hold " + Number(list.count) + " entries";
    }
  }
  index.part = "the end offsets";
  index.ends64 = reader.GetByte() != 0;
  if (index.ends64) {
    if (reader.GetInt64Array(index.ends64Values) != index.storedCount) {
      return "the 64-bit end offsets are not " + Number(index.storedCount);
    }
    index.ends64Values.resize(static_cast<size_t>(index.storedCount));
  } else if (!ReadList(reader, index.storedCount, index.ends32)) {
    return "the 32-bit end offsets are not " + Number(index.storedCount);
  }
  index.tailRead = true;
  index.indexEnd = reader.Tell();
  index.part = "the index";
  return ListsFault(index);
}

}  // namespace

std::string DecodeIndex(TFileBufferReader& reader, uint32_t magic, const TSectionReader& readSection,
                        TDecodedIndex& index) {
  index = TDecodedIndex();
  const int64_t size = reader.Map().fileSize;
  index.fileSize = size;
  uint8_t trailer[kTrailerSize];
  if (size < kTrailerSize || !reader.SeekTo(size - kTrailerSize) ||
      reader.GetBytes(trailer, kTrailerSize) != kTrailerSize) {
    return "the file has " + Number(size) + " bytes, too few for a trailer";
  }
  index.trailerRead = true;
  index.indexLength = LoadLE32(trailer);
  index.magic = LoadLE32(trailer + 4);
  if (index.magic != magic) return "the trailer's magic " + Hex32(index.magic) + " is not the class's " + Hex32(magic);
  const auto indexLength = static_cast<int32_t>(index.indexLength);
  if (indexLength <= 0 || indexLength > size) {
    return "the trailer's index length " + std::to_string(index.indexLength) + " does not lie inside the " +
           Number(size) + "-byte file";
  }
  index.indexStart = size - indexLength;
  if (!reader.SeekTo(index.indexStart)) return "the index start cannot be reached";

  index.part = "the counts";
  const uint32_t stored = reader.GetVarUInt32();
  const uint32_t removed = reader.GetVarUInt32();
  const uint32_t replaced = reader.GetVarUInt32();
  // Every stored entry costs the file a byte at least (its data or its step), so a larger count
  // is malformed and must not size the arrays.
  if (static_cast<int32_t>(stored) < 0 || stored < removed || stored < replaced ||
      stored > static_cast<uint64_t>(size)) {
    return "the counts do not fit: " + std::to_string(stored) + " stored, " + std::to_string(removed) +
           " removed, " + std::to_string(replaced) + " replaced";
  }
  index.storedCount = static_cast<int32_t>(stored);
  index.removedCount = static_cast<int32_t>(removed);
  index.replacedCount = static_cast<int32_t>(replaced);
  index.countsRead = true;
  index.part = "the section";
  if (readSection) readSection(reader, index);
  index.indexEnd = reader.Tell();
  // Nothing stored: the rest is not read, and LastID starts at 0 again.
  if (index.storedCount == 0) return {};
  return ReadTail(reader, index);
}

TIntegerDynArray LiveIDsOf(const TDecodedIndex& index) {
  TIntegerDynArray copies(index.copyIDs.begin(), index.copyIDs.begin() + index.replacedCount);
  std::sort(copies.begin(), copies.end());
  TIntegerDynArray live;
  for (int32_t position = 0; position < index.storedCount; ++position) {
    const int32_t id = index.storedIDs[static_cast<size_t>(position)];
    if (Contains(index.removedIDs, index.removedCount, id)) continue;
    if (std::binary_search(copies.begin(), copies.end(), id)) continue;
    live.push_back(id);
  }
  return live;
}

int32_t ReadKeyedSection(TFileBufferReader& reader, int32_t liveCount, TIntegerDynArray& keyIDs,
                         std::vector<std::string>& keys) {
  const int32_t count = reader.GetVarUInt32Array(keyIDs);
  if (count != liveCount) TFileBufferReader::RaiseInvalidContent();
  if (reader.GetStringList(keys) != count) TFileBufferReader::RaiseInvalidContent();
  return count;
}

int32_t ReadMetaSection(TFileBufferReader& reader, int32_t liveCount, std::vector<std::string>& records,
                        TIntegerDynArray& ids) {
  const int32_t count = reader.GetStringList(records);
  if (count != liveCount) TFileBufferReader::RaiseInvalidContent();
  if (reader.GetVarUInt32Array(ids) != count) TFileBufferReader::RaiseInvalidContent();
  return count;
}

std::string KeysFault(const std::vector<std::string>& keys, const TIntegerDynArray& keyIDs, int32_t count,
                      const TIntegerDynArray& liveIDs, int32_t liveCount) {
  for (int32_t slot = 1; slot < count; ++slot) {
    // std::string orders by unsigned bytes, as the keys must be.
    if (!(keys[static_cast<size_t>(slot - 1)] < keys[static_cast<size_t>(slot)])) {
      return "the keys are not in ascending byte order at key " + Number(slot);
    }
  }
  TIntegerDynArray sorted;
  IntArrayCopySorted(keyIDs, count, sorted);
  if (count != liveCount || !std::equal(sorted.begin(), sorted.begin() + count, liveIDs.begin())) {
    return "the key IDs are not the IDs of the live records";
  }
  return {};
}

std::string MetaIDsFault(const TIntegerDynArray& ids, int32_t count, const TIntegerDynArray& liveIDs,
                         int32_t liveCount) {
  if (count != liveCount || !std::equal(ids.begin(), ids.begin() + count, liveIDs.begin())) {
    return "the metadata IDs are not the IDs of the live records in ascending order";
  }
  return {};
}

std::string KeptIndexFault(const TTableSchema& schema, const TIntegerDynArray& storedIDs, int32_t storedCount,
                           const TIntegerDynArray& removedIDs, int32_t removedCount,
                           const TIntegerDynArray& replacedIDs, int32_t replacedCount) {
  constexpr int kWordBits = 64;
  const int32_t live = storedCount - removedCount - replacedCount;
  for (const auto& field : schema.FieldList) {
    if (live == 0 || (field->Options & FieldIndexed) == 0 || NeedsRebuild(*field, live)) continue;
    // The positions the index held when it was read; a dead entry is looked up among them, which
    // costs a search a removed or replaced ID rather than a pass over the index.
    const std::vector<uint64_t>& held = field->LoadedPositions;
    for (const auto& [ids, count] : {std::pair{&removedIDs, removedCount}, std::pair{&replacedIDs, replacedCount}}) {
      for (int32_t i = 0; i < count; ++i) {
        // The decoder found every removed and replaced ID stored.
        const int32_t position = IntArraySortedFind(storedIDs, storedCount - 1, (*ids)[static_cast<size_t>(i)]);
        const auto word = static_cast<size_t>(position) / kWordBits;
        if (position >= 0 && word < held.size() && (held[word] >> (position % kWordBits) & 1) != 0) {
          return "the index of " + field->Name + " holds position " + Number(position) + ", where no live record is";
        }
      }
    }
  }
  return {};
}

bool NeedsRebuild(const TTableFieldProperties& field, int32_t count) {
  return (field.Options & FieldIndexed) != 0 &&
         !(field.OrderedCount == count && field.OrderedIndex.size() >= static_cast<size_t>(count));
}

std::string IndexRebuildFault(const TTableSchema& schema, const TIntegerDynArray& entries, int32_t count) {
  if (count < 2 || !schema.RecordGetter) return {};
  std::string scratch;
  for (const auto& field : schema.FieldList) {
    if (!NeedsRebuild(*field, count)) continue;
    for (int32_t i = 0; i < count; ++i) {
      uint32_t length = 0;
      const uint8_t* record = schema.RecordGetter(entries[static_cast<size_t>(i)], scratch, length);
      try {
        if (record != nullptr) schema.FieldValueAt(record, length, field.get());
      } catch (const std::exception&) {
        return "the index of " + field->Name + " must be rebuilt, but its entry " +
               Number(entries[static_cast<size_t>(i)]) + " names a record without a value of it";
      }
    }
  }
  return {};
}

}  // namespace apprepo

// The reader over a table file: a read-only mapping of the whole file, or the file itself.
// Bounds are checked here, once: nothing is read outside the view or the file, and no count read
// from the file allocates more than the bytes left can justify.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "buffers/IntArray.h"
#include "platform/Platform.h"

namespace apprepo {

// A mapping of a whole file. The map never closes the file.
struct TMemoryMap {
  const uint8_t* view = nullptr;
  uint32_t viewSize = 0;
  FileHandle* file = nullptr;
  MappedView mapping;
  int64_t fileSize = 0;

  // True when the file is empty or mapped; false (no view) when it cannot be mapped or is 2 GiB
  // or more. Raises EStoreException "TMemoryMap.Map: CreateFileMapping()=0" when no mapping object
  // can be made. Without a view it leaves the file position at its end.
  bool Map(FileHandle& handle);
  // Unmaps; forgets the file without closing it. The recorded size stays.
  void Release();
  // The bytes [offset, offset + n) of the view, read from the file first where the system's view
  // reads as it is used (posix); raises EOSError when that read fails.
  // Requires: a view, and the range inside it.
  const uint8_t* Bytes(uint64_t offset, uint64_t n) const;
};

// Moves a file's position; the new position or -1.
int64_t SeekFile64(FileHandle& file, int origin, int64_t offset);

class TFileBufferReader {
 public:
  // No array read from a file is given more memory than this, even where a few bytes describe
  // its values (runs, common steps). A table with longer lists could not be loaded anyway: in the
  // 32-bit process the library serves, its mapping and its other lists share the same 2 GiB.
  static constexpr int64_t kMaxArrayBytes = int64_t{1} << 28;
  // Nor more entries than MaxArrayEntries: for a file, as many as it has bytes. Every entry of a
  // table file's arrays stands for a stored entry, and each costs the file a byte at least (its
  // data, or a step of its end offset), so a few bytes never make a long array, and reading an
  // n-byte file costs O(n) time and memory.
  int64_t MaxArrayEntries() const { return maxArrayEntries_; }

  TFileBufferReader() = default;
  TFileBufferReader(const TFileBufferReader&) = delete;
  TFileBufferReader& operator=(const TFileBufferReader&) = delete;

  // Position 0, then maps the file: memory mode with a view, file mode without.
  bool Attach(FileHandle& file);
  // A reader over bytes the caller keeps alive (memory mode, no file). An array read from them
  // holds at most maxArrayEntries entries; a negative limit means as many as there are bytes, as
  // for a file.
  void AttachBytes(const uint8_t* data, uint32_t size, int64_t maxArrayEntries = -1);
  // Releases the map; the file stays open.
  void Detach();
  // True in memory mode.
  bool Mapped() const { return map_.view != nullptr; }
  // True when attached to a file or to bytes.
  bool Attached() const { return map_.view != nullptr || map_.file != nullptr; }

  // Copies up to n bytes; the count copied (-1 when a system read fails in file mode).
  // The varints below read like the codec of Varint.h (at most 5 or 10 bytes); one cut off by the
  // end of the data ends there.
  int32_t GetBytes(void* destination, int32_t n);
  // The next byte, or 0 when there is none.
  uint8_t GetByte();
  uint32_t GetVarUInt32();
  uint64_t GetVarUInt64();
  // Reads a byte string into text; answers its length. Too few bytes: invalid content.
  uint32_t GetString(std::string& text);
  // The address of the next n bytes (in the view, or in scratch in file mode), or nullptr when fewer
  // remain (the position is then unchanged in memory mode).
  const uint8_t* TakeSpan(uint32_t n, std::string& scratch);
  // Reads a chunk's length and takes its bytes; a malformed chunk is invalid content.
  void TakeChunk(const uint8_t*& start, const uint8_t*& end, std::string& scratch);
  // Reads a string list into list (grown, never shrunk); answers the count. A count or length that
  // the bytes left cannot hold is invalid content.
  int32_t GetStringList(std::vector<std::string>& list);
  // Reads a 32-bit integer array (grown, never shrunk); answers n, or -n for akCountOnly. A count
  // that the bytes left cannot hold, above MaxArrayEntries or above kMaxArrayBytes of entries, is
  // invalid content.
  int32_t GetVarUInt32Array(TIntegerDynArray& values);
  // Reads a 64-bit integer array (grown, never shrunk); answers n. Limits as for 32-bit arrays.
  int32_t GetInt64Array(std::vector<uint64_t>& values);
  // To absolute position p (0 .. file size, the end included); true when there.
  bool SeekTo(int64_t p);
  // To absolute position p; in memory mode the end of the file itself is refused.
  bool SeekTo32(uint32_t p);
  // Bytes left from the current position to the end of the data.
  int64_t Remaining();
  // The current absolute position.
  int64_t Tell();
  // Raises EStoreException "TFileBufferReader: invalid content".
  [[noreturn]] static void RaiseInvalidContent();

  const TMemoryMap& Map() const { return map_; }

 private:
  // Takes chunks until items first .. count-1 are decoded; decodeChunk(cursor, end, item) decodes
  // what the chunk holds from item on and answers the next item.
  template <class DecodeChunk>
  void ReadChunks(int32_t first, int32_t count, DecodeChunk decodeChunk);
  // Takes chunks and decodes items first .. count-1 from them; decode(item, cursor, end) reads one.
  template <class Decode>
  void ReadChunkItems(int32_t first, int32_t count, Decode decode);
  // Takes chunks and decodes 32-bit varints for items first .. count-1 from them, calling
  // store(item, value) for each (see DecodeVarUInt32Chunk).
  template <class Store>
  void ReadVarUInt32Chunks(int32_t first, int32_t count, Store store);
  // Fills entries 0 .. count-1 from sorted-token chunks.
  void ReadSortedTokens(TIntegerDynArray& values, int32_t count);

  uint32_t position_ = 0;
  int64_t maxArrayEntries_ = 0;
  TMemoryMap map_;
  std::string scratch_;
};

template <class DecodeChunk>
void TFileBufferReader::ReadChunks(int32_t first, int32_t count, DecodeChunk decodeChunk) {
  int32_t item = first;
  while (item < count) {
    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;
    TakeChunk(cursor, end, scratch_);
    item = decodeChunk(cursor, end, item);
  }
}

template <class Decode>
void TFileBufferReader::ReadChunkItems(int32_t first, int32_t count, Decode decode) {
  ReadChunks(first, count, [count, &decode](const uint8_t* cursor, const uint8_t* end, int32_t item) {
    while (item < count && cursor < end) decode(item++, cursor, end);
    return item;
  });
}

}  // namespace apprepo

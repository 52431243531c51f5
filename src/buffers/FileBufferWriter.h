// The buffered writer through which every byte of a table file passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "buffers/IntArray.h"
#include "buffers/IntArrayKind.h"
#include "buffers/Streams.h"

namespace apprepo {

class TFileBufferWriter {
 public:
  static constexpr int32_t kMinCapacity = 32;
  static constexpr int32_t kMaxCapacity = 4 * 1024 * 1024;
  // The longest string the writer takes: its chunk length must still fit a signed 32-bit field.
  static constexpr uint32_t kMaxStringLength = INT32_MAX - 5;

  // Writes to the caller's stream from its current position. The buffer size is held to 32 .. 4 MiB.
  TFileBufferWriter(TStream& stream, int32_t bufferSize);
  // A writer on an open file from its current position; the file stays the caller's.
  static std::unique_ptr<TFileBufferWriter> CreateForHandle(FileHandle& file, int32_t bufferSize);
  // A writer that creates the file (truncating an existing one). Raises EOSError when it cannot.
  static std::unique_ptr<TFileBufferWriter> CreateForFile(const std::string& path, int32_t bufferSize);
  // Destroying a writer does not flush it.
  virtual ~TFileBufferWriter();

  TFileBufferWriter(const TFileBufferWriter&) = delete;
  TFileBufferWriter& operator=(const TFileBufferWriter&) = delete;

  // The bytes as they are; nothing for a length of 0 or less or absent data.
  void PutBytes(const void* data, int32_t length);
  // One byte.
  void PutByte(uint8_t value);
  // An unsigned 32-bit varint.
  void PutVarUInt32(uint32_t value);
  // A byte string: the length varint, then the bytes.
  void PutString(std::string_view text);
  // A string list of the first count strings. A string too long for an empty chunk gets a chunk
  // of its own. Requires: 0 <= count <= strings.size().
  void PutStringList(const std::vector<std::string>& strings, int32_t count);
  // A 32-bit integer array of kind 0 .. 5. An akSortedTokens array with a gap above 65,535 is
  // written as akVarUInt32 instead. Raises EStoreException
  // "TFileBufferWriter.WriteVarUInt32Array: data not sorted" for a decreasing akSortedTokens array,
  // and for a value (akVarInt32) or step (akSignedSteps) of -2^31, which has no varint; either is
  // found before anything is written. Requires: 0 <= count <= values.size().
  void WriteVarUInt32Array(const TIntegerDynArray& values, int32_t count, IntArrayKind kind);
  // A 64-bit integer array, in step form or plain. The step form falls back to the plain form when
  // neighbours differ by more than a signed 32-bit step. Raises EStoreException, before writing,
  // for a value of 2^63 or more that would need a varint. Requires: 0 <= count <= values.size().
  void PutInt64Array(const std::vector<uint64_t>& values, int32_t count, bool stepForm);
  // Hands the buffered bytes to the stream; answers WrittenTotal and sets it to 0.
  uint64_t FlushBuffer();
  // Drops the buffered bytes, zeroes the counters and seeks the stream to its start.
  virtual void Rewind();

  // Bytes accepted since construction or the last FlushBuffer.
  uint64_t WrittenTotal() const { return writtenTotal_; }
  int32_t Capacity() const { return capacity_; }
  TStream& Stream() { return *stream_; }

 private:
  TFileBufferWriter(std::unique_ptr<TStream> owned, int32_t bufferSize);

  // Hands the buffered bytes to the stream and empties the buffer.
  void FlushPending();
  // Makes the bytes from position_ to cursor part of the output.
  void Commit(uint8_t* cursor);
  uint8_t* Cursor() { return buffer_.data() + position_; }
  uint8_t* BufferAt(int32_t offset) { return buffer_.data() + offset; }
  // An unsigned 64-bit varint. Requires: value below 2^63.
  void PutVarUInt64(uint64_t value);
  // A string that no chunk of this buffer can hold, in a chunk of its own, straight to the stream.
  // Requires: an empty buffer.
  void PutOversizeString(std::string_view text, bool fixedLength);
  // Writes items first .. count-1 in chunks; encode(item, cursor) writes one and answers the cursor.
  template <class Encode>
  void PutItemChunks(int32_t first, int32_t count, Encode encode);
  // The values from first on as raw 4-byte values, buffer by buffer.
  void PutFixed32Values(const int32_t* values, int32_t count);
  // One sorted-token chunk from values[first]; answers the first value it did not take.
  int32_t PutSortedTokenChunk(const int32_t* values, int32_t first, int32_t count);

  uint32_t position_ = 0;
  int32_t capacity_ = 0;
  TStream* stream_ = nullptr;
  uint64_t writtenTotal_ = 0;
  std::unique_ptr<TStream> ownedStream_;
  std::vector<uint8_t> buffer_;
};

}  // namespace apprepo

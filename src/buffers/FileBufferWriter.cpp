// The writer's buffering, varints, strings and string lists.
#include "buffers/FileBufferWriter.h"

#include <algorithm>
#include <cstring>

#include "buffers/ChunkCodec.h"
#include "buffers/StoreException.h"
#include "buffers/Varint.h"

namespace apprepo {

namespace {

// Distance of a string list's chunk limit from the end of the buffer.
constexpr int32_t kListChunkMargin = 8;

int32_t HeldCapacity(int32_t requested) {
  return std::clamp(requested, TFileBufferWriter::kMinCapacity, TFileBufferWriter::kMaxCapacity);
}

uint32_t CheckedLength(std::string_view text) {
  if (text.size() > TFileBufferWriter::kMaxStringLength) {
    throw EStoreException("TFileBufferWriter.PutString: string too long");
  }
  return static_cast<uint32_t>(text.size());
}

}  // namespace

TFileBufferWriter::TFileBufferWriter(TStream& stream, int32_t bufferSize)
    : capacity_(HeldCapacity(bufferSize)), stream_(&stream), buffer_(static_cast<size_t>(capacity_)) {}

// stream_ has to take the pointer before the move empties owned. Members are initialised in
// declaration order, so stream_ must stay declared ahead of ownedStream_, and capacity_ ahead of
// buffer_.
TFileBufferWriter::TFileBufferWriter(std::unique_ptr<TStream> owned, int32_t bufferSize)
    : capacity_(HeldCapacity(bufferSize)),
      stream_(owned.get()),
      ownedStream_(std::move(owned)),
      buffer_(static_cast<size_t>(capacity_)) {}

std::unique_ptr<TFileBufferWriter> TFileBufferWriter::CreateForHandle(FileHandle& file, int32_t bufferSize) {
  return std::unique_ptr<TFileBufferWriter>(
      new TFileBufferWriter(std::make_unique<THandleStream>(file), bufferSize));
}

std::unique_ptr<TFileBufferWriter> TFileBufferWriter::CreateForFile(const std::string& path, int32_t bufferSize) {
  return std::unique_ptr<TFileBufferWriter>(
      new TFileBufferWriter(std::make_unique<TFileStream>(path), bufferSize));
}

// Nothing is flushed here: bytes still in the buffer are lost unless FlushBuffer was called first.
TFileBufferWriter::~TFileBufferWriter() = default;

void TFileBufferWriter::FlushPending() {
  if (position_ == 0) return;
  stream_->Write(buffer_.data(), position_);
  // Reached only when the stream's Write returns, so an exception leaves the bytes pending.
  position_ = 0;
}

void TFileBufferWriter::Commit(uint8_t* cursor) {
  // Measured from Cursor() before position_ moves, so no flush may come between taking the cursor
  // and committing it.
  const auto produced = static_cast<uint32_t>(cursor - Cursor());
  position_ += produced;
  Check(position_ <= static_cast<uint32_t>(capacity_), "TFileBufferWriter: wrote past the buffer");
  writtenTotal_ += produced;
}

void TFileBufferWriter::PutBytes(const void* data, int32_t length) {
  if (data == nullptr || length <= 0) return;
  const auto n = static_cast<uint32_t>(length);
  // Pending bytes go out first, so a block too long for the buffer can be written straight to the
  // stream and still land in order.
  if (uint64_t{position_} + n > static_cast<uint32_t>(capacity_)) FlushPending();
  if (length > capacity_) {
    stream_->Write(static_cast<const uint8_t*>(data), n);
  } else {
    std::memcpy(Cursor(), data, n);
    position_ += n;
  }
  writtenTotal_ += n;
}

void TFileBufferWriter::PutByte(uint8_t value) {
  if (position_ + 1 > static_cast<uint32_t>(capacity_)) FlushPending();
  uint8_t* cursor = Cursor();
  *cursor++ = value;
  Commit(cursor);
}

void TFileBufferWriter::PutVarUInt32(uint32_t value) {
  // Flushing early guarantees room for the longest varint, so the encoder needs no checks of its
  // own.
  if (position_ + kVarintReserve > static_cast<uint32_t>(capacity_)) FlushPending();
  Commit(EncodeVarUInt32(value, Cursor()));
}

void TFileBufferWriter::PutString(std::string_view text) {
  const uint32_t length = CheckedLength(text);
  PutVarUInt32(length);
  PutBytes(text.data(), static_cast<int32_t>(length));
}

// Writes one string as a chunk of its own. The buffer must be empty, because the head of up to
// nine bytes is stored without a check for room.
void TFileBufferWriter::PutOversizeString(std::string_view text, bool fixedLength) {
  const uint32_t length = CheckedLength(text);
  uint8_t lengthBytes[kMaxVarUInt32Bytes];
  // A mixed list's chunk length includes the string's own varint: 5000 bytes of text take a 2-byte
  // prefix and give 5002, while a fixed-length list gives 5000.
  const uint32_t prefix =
      fixedLength ? 0 : static_cast<uint32_t>(EncodeVarUInt32(length, lengthBytes) - lengthBytes);
  uint8_t* cursor = StoreLE32(length + prefix, Cursor());
  std::memcpy(cursor, lengthBytes, prefix);
  Commit(cursor + prefix);
  // Longer than the buffer, so PutBytes flushes the chunk head and writes the bytes in one piece.
  PutBytes(text.data(), static_cast<int32_t>(length));
}

void TFileBufferWriter::PutStringList(const std::vector<std::string>& strings, int32_t count) {
  Check(count >= 0 && static_cast<size_t>(count) <= strings.size(), "PutStringList: count out of range");
  PutVarUInt32(static_cast<uint32_t>(count));
  if (count == 0) return;

  // A shared length is stored once for the list: "ab", "cd" give 2, while "ab", "c" give 0, which
  // means each string carries its own length. A list of empty strings also gives 0, at one byte
  // per string.
  size_t fixedLength = strings[0].size();
  for (int32_t index = 1; index < count && fixedLength > 0; ++index) {
    if (strings[index].size() != fixedLength) fixedLength = 0;
  }
  for (int32_t index = 0; index < count; ++index) CheckedLength(strings[index]);
  PutVarUInt32(static_cast<uint32_t>(fixedLength));

  // The margin absorbs what the room tests leave out. A chunk starts below limit, so its length
  // field ends at most 3 bytes past it, and a string's varint, at most 5 bytes, is not counted
  // when its text is tested for room.
  uint8_t* const limit = BufferAt(capacity_ - kListChunkMargin);
  int32_t next = 0;
  for (;;) {
    if (Cursor() >= limit) FlushPending();
    uint8_t* const chunk = Cursor();
    uint8_t* cursor = chunk + kChunkLengthBytes;
    if (fixedLength > 0) {
      // If capacity_ were 1000, limit would be 992 and an emptied buffer would have 988 bytes
      // after the length field. Strings of 10 bytes would then fill the chunk with 98 of them, 980
      // bytes, leaving 8.
      while (next < count && limit - cursor > static_cast<ptrdiff_t>(fixedLength)) {
        std::memcpy(cursor, strings[next].data(), fixedLength);
        cursor += fixedLength;
        ++next;
      }
    } else {
      while (next < count) {
        const std::string& text = strings[next];
        if (text.empty()) {
          *cursor++ = 0;
          ++next;
          if (cursor >= limit) break;
          continue;
        }
        // The room is signed: the reserved length field may already reach past the limit.
        if (limit - cursor <= static_cast<ptrdiff_t>(text.size())) break;
        cursor = EncodeVarUInt32(static_cast<uint32_t>(text.size()), cursor);
        std::memcpy(cursor, text.data(), text.size());
        cursor += text.size();
        ++next;
      }
    }
    // When nothing fits behind earlier bytes, a chunk of length 0 is written and flushed, and the
    // string is tried again in an empty buffer. Only if it fails there too does it go out alone.
    const bool emptyBuffer = chunk == buffer_.data();
    if (emptyBuffer && cursor == chunk + kChunkLengthBytes) {
      // Not even an empty chunk has room for this string: writing it the usual way would never end.
      PutOversizeString(strings[next], fixedLength > 0);
      ++next;
      if (next == count) return;
      continue;
    }
    // The stored length leaves out its own 4 bytes.
    StoreLE32(static_cast<uint32_t>(cursor - chunk - kChunkLengthBytes), chunk);
    Commit(cursor);
    // The last chunk stays in the buffer, so later values can follow it without a flush.
    if (next == count) return;
    FlushPending();
  }
}

// Answers the bytes accepted since the last FlushBuffer or Rewind, including those that earlier
// flushes already sent to the stream.
uint64_t TFileBufferWriter::FlushBuffer() {
  FlushPending();
  const uint64_t total = writtenTotal_;
  writtenTotal_ = 0;
  return total;
}

// Pending bytes are dropped, not written. The stream is only moved to its start, so old content
// beyond what is written next stays.
void TFileBufferWriter::Rewind() {
  position_ = 0;
  writtenTotal_ = 0;
  stream_->Seek(0, kSeekBegin);
}

}  // namespace apprepo

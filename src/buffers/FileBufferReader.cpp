// The reader: the mapping of a file, its two modes, and the primitive reads.
#include "buffers/FileBufferReader.h"

#include <algorithm>
#include <cstring>

#include "buffers/ChunkCodec.h"
#include "buffers/StoreException.h"
#include "buffers/Varint.h"

namespace apprepo {

namespace {

// Files above this size are read through the handle: every offset in a view stays 32-bit.
constexpr int64_t kMaxMappedSize = INT32_MAX;
// A varint byte carries seven value bits, lowest group first, and its top bit says that another
// byte follows: 0x96 0x01 is 0x16 | 1 << 7 = 150.
constexpr uint8_t kMoreBit = 0x80;
constexpr uint8_t kGroupMask = 0x7F;
// What an empty byte range points at, so that it still counts as memory mode.
constexpr uint8_t kNoBytes[1] = {0};

// A varint read byte by byte, as the codec reads one from memory. next() answers 0 at the end.
template <class UInt, int maxBytes, class NextByte>
UInt ReadVarint(NextByte next) {
  UInt result = 0;
  int shift = 0;
  for (int count = 1; count < maxBytes; ++count, shift += 7) {
    const UInt byte = next();
    if ((byte & kMoreBit) == 0) return result | (byte << shift);
    result |= (byte & kGroupMask) << shift;
  }
  // The last permitted byte is taken whole, without testing its top bit, so corrupt input cannot
  // run on. The shift is 28 for five bytes and 63 for ten, and bits above the type's width drop
  // out.
  return result | (static_cast<UInt>(next()) << shift);
}

}  // namespace

bool TMemoryMap::Map(FileHandle& handle) {
  Release();
  file = &handle;
  switch (mapping.MapWhole(handle, static_cast<uint64_t>(kMaxMappedSize), fileSize)) {
    case MapResult::NoMappingObject:
      throw EStoreException("TMemoryMap.Map: CreateFileMapping()=0");
    case MapResult::NoView:
      // Read through the handle, from the end until the reader seeks.
      SeekFile64(handle, kSeekEnd, 0);
      return false;
    case MapResult::Mapped:
      break;
  }
  view = mapping.Start();
  viewSize = static_cast<uint32_t>(fileSize);
  return true;
}

const uint8_t* TMemoryMap::Bytes(uint64_t offset, uint64_t n) const {
  if (view == nullptr || view != mapping.Start()) return view + offset;
  const uint8_t* bytes = mapping.Bytes(offset, n);
  if (bytes == nullptr) throw EOSError("ReadFile", file != nullptr ? file->Path() : std::string(), LastErrorText());
  return bytes;
}

void TMemoryMap::Release() {
  mapping.Release();
  view = nullptr;
  viewSize = 0;
  file = nullptr;
}

int64_t SeekFile64(FileHandle& file, int origin, int64_t offset) {
  // Checked before the cast, so that only the three known origins reach the handle.
  if (origin < kSeekBegin || origin > kSeekEnd) return -1;
  return file.Seek(offset, static_cast<SeekOrigin>(origin));
}

bool TFileBufferReader::Attach(FileHandle& file) {
  position_ = 0;
  const bool mapped = map_.Map(file);
  maxArrayEntries_ = std::max<int64_t>(map_.fileSize, 0);
  return mapped;
}

void TFileBufferReader::AttachBytes(const uint8_t* data, uint32_t size, int64_t maxArrayEntries) {
  // Release clears file as well, so reads cannot fall back to an earlier handle. Null data gives
  // an empty reader whatever size says: Mapped() stays true through kNoBytes, and the zero
  // viewSize keeps its one byte from being read.
  map_.Release();
  map_.view = data != nullptr ? data : kNoBytes;
  map_.viewSize = data != nullptr ? size : 0;
  map_.fileSize = map_.viewSize;
  maxArrayEntries_ = maxArrayEntries >= 0 ? maxArrayEntries : map_.fileSize;
  position_ = 0;
}

void TFileBufferReader::Detach() { map_.Release(); }

int32_t TFileBufferReader::GetBytes(void* destination, int32_t n) {
  if (n <= 0) return 0;
  if (Mapped()) {
    const auto count = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint32_t>(n), map_.viewSize - position_));
    std::memcpy(destination, map_.Bytes(position_, static_cast<uint32_t>(count)), static_cast<size_t>(count));
    position_ += static_cast<uint32_t>(count);
    return count;
  }
  if (map_.file == nullptr) return 0;
  // A system read may stop short of the end; go on until the end or a failure.
  auto* bytes = static_cast<uint8_t*>(destination);
  int32_t total = 0;
  while (total < n) {
    const int32_t count = map_.file->Read(bytes + total, n - total);
    if (count < 0) return total > 0 ? total : -1;
    if (count == 0) break;
    total += count;
  }
  return total;
}

uint8_t TFileBufferReader::GetByte() {
  if (Mapped()) return position_ < map_.viewSize ? *map_.Bytes(position_++, 1) : 0;
  uint8_t byte = 0;
  if (map_.file == nullptr || map_.file->Read(&byte, 1) != 1) return 0;
  return byte;
}

uint32_t TFileBufferReader::GetVarUInt32() {
  if (Mapped() && map_.viewSize - position_ >= static_cast<uint32_t>(kMaxVarUInt32Bytes)) {
    const uint8_t* const start = map_.Bytes(position_, kMaxVarUInt32Bytes);
    const uint8_t* cursor = start;
    const uint32_t value = DecodeVarUInt32(cursor);
    position_ += static_cast<uint32_t>(cursor - start);
    return value;
  }
  return ReadVarint<uint32_t, kMaxVarUInt32Bytes>([this] { return GetByte(); });
}

uint64_t TFileBufferReader::GetVarUInt64() {
  if (Mapped() && map_.viewSize - position_ >= static_cast<uint32_t>(kMaxVarUInt64Bytes)) {
    const uint8_t* const start = map_.Bytes(position_, kMaxVarUInt64Bytes);
    const uint8_t* cursor = start;
    const uint64_t value = DecodeVarUInt64(cursor);
    position_ += static_cast<uint32_t>(cursor - start);
    return value;
  }
  return ReadVarint<uint64_t, kMaxVarUInt64Bytes>([this] { return GetByte(); });
}

uint32_t TFileBufferReader::GetString(std::string& text) {
  text.clear();
  const uint32_t length = GetVarUInt32();
  if (length == 0) return 0;
  // Compared before the resize, so that a corrupt length cannot allocate more than the data left
  // could fill.
  if (length > static_cast<uint64_t>(std::max<int64_t>(Remaining(), 0))) RaiseInvalidContent();
  text.resize(length);
  if (GetBytes(text.data(), static_cast<int32_t>(length)) != static_cast<int32_t>(length)) RaiseInvalidContent();
  return length;
}

const uint8_t* TFileBufferReader::TakeSpan(uint32_t n, std::string& scratch) {
  if (Mapped()) {
    if (uint64_t{position_} + n > map_.viewSize) return nullptr;
    const uint8_t* span = map_.Bytes(position_, n);
    position_ += n;
    return span;
  }
  // Checked before the scratch grows: a length read from the file allocates nothing it can't fill.
  if (map_.file == nullptr || n > INT32_MAX || int64_t{n} > Remaining()) return nullptr;
  if (scratch.size() < n) scratch.resize(n);
  if (GetBytes(scratch.data(), static_cast<int32_t>(n)) != static_cast<int32_t>(n)) return nullptr;
  return reinterpret_cast<const uint8_t*>(scratch.data());
}

void TFileBufferReader::TakeChunk(const uint8_t*& start, const uint8_t*& end, std::string& scratch) {
  uint8_t lengthBytes[4];
  if (GetBytes(lengthBytes, sizeof lengthBytes) != static_cast<int32_t>(sizeof lengthBytes)) RaiseInvalidContent();
  const auto length = static_cast<int32_t>(LoadLE32(lengthBytes));
  // A stored length of 0x80000000 or more turns negative here. Zero is valid and gives an empty
  // chunk, with start equal to end.
  if (length < 0) RaiseInvalidContent();
  start = TakeSpan(static_cast<uint32_t>(length), scratch);
  if (start == nullptr) RaiseInvalidContent();
  end = start + length;
}

int32_t TFileBufferReader::GetStringList(std::vector<std::string>& list) {
  const uint32_t count = GetVarUInt32();
  if (count == 0) return 0;
  const uint32_t fixedLength = GetVarUInt32();
  // Every string takes at least one byte, a fixed-length one exactly its length.
  const int64_t remaining = Remaining();
  // The count is tested first, which keeps the product below 2^63. A count of 1000 needs 8000
  // bytes left with fixedLength 8, but 1000 with fixedLength 0, where each string has at least its
  // length byte.
  if (count > INT32_MAX || int64_t{count} * std::max<uint32_t>(fixedLength, 1) > remaining) RaiseInvalidContent();
  // Entries past count keep their old strings, so callers go by the returned count and not by the
  // list's size.
  if (list.size() < count) list.resize(count);

  ReadChunkItems(0, static_cast<int32_t>(count),
                 [&list, fixedLength](int32_t item, const uint8_t*& cursor, const uint8_t* end) {
                   uint32_t length = fixedLength;
                   if (fixedLength == 0) length = DecodeVarUInt32Bounded(cursor, end);
                   // The limit is the chunk's end, not the file's, because no string spans two
                   // chunks. The bytes are then copied, since in file mode the next chunk
                   // overwrites scratch_.
                   if (length > static_cast<size_t>(end - cursor)) RaiseInvalidContent();
                   list[static_cast<size_t>(item)].assign(reinterpret_cast<const char*>(cursor), length);
                   cursor += length;
                 });
  return static_cast<int32_t>(count);
}

bool TFileBufferReader::SeekTo(int64_t p) {
  if (p < 0 || p > map_.fileSize) return false;
  if (Mapped()) {
    position_ = static_cast<uint32_t>(p);
    return true;
  }
  return map_.file != nullptr && SeekFile64(*map_.file, kSeekBegin, p) == p;
}

bool TFileBufferReader::SeekTo32(uint32_t p) {
  if (Mapped()) {
    if (int64_t{p} >= map_.fileSize) return false;
    position_ = p;
    return true;
  }
  return map_.file != nullptr && map_.file->Seek(p, kSeekBegin) == int64_t{p};
}

int64_t TFileBufferReader::Remaining() {
  if (Mapped()) return map_.viewSize - position_;
  if (map_.file == nullptr) return 0;
  // File mode asks the handle on each call. A failed query counts as nothing left, so GetString
  // and TakeSpan then refuse any length above 0.
  const int64_t size = map_.file->Size();
  const int64_t position = map_.file->Seek(0, kSeekCurrent);
  if (size < 0 || position < 0) return 0;
  return std::max<int64_t>(size - position, 0);
}

int64_t TFileBufferReader::Tell() {
  if (Mapped()) return position_;
  if (map_.file == nullptr) return 0;
  return map_.file->Seek(0, kSeekCurrent);
}

void TFileBufferReader::RaiseInvalidContent() { throw EStoreException(kInvalidContent); }

}  // namespace apprepo

// The writer's byte sinks.
#include "buffers/Streams.h"

#include <algorithm>

namespace apprepo {

namespace {

// A failed seek would send the next write to the wrong place: an error, never a quiet -1.
int64_t SeekOrRaise(FileHandle& file, int64_t offset, SeekOrigin origin) {
  const int64_t position = file.Seek(offset, origin);
  if (position < 0) throw EOSError("SetFilePointer", file.Path(), LastErrorText());
  return position;
}

}  // namespace

void THandleStream::Write(const uint8_t* data, size_t n) { file_.Write(data, n); }

int64_t THandleStream::Seek(int64_t offset, SeekOrigin origin) { return SeekOrRaise(file_, offset, origin); }

TFileStream::TFileStream(const std::string& path) {
  std::string reason;
  file_ = CreateNewFile(path, nullptr, &reason);
  // Failure shows as a handle that is not open, so raising here keeps a half-made stream from ever
  // reaching a caller.
  if (!file_.IsOpen()) throw EOSError("CreateFile", path, reason);
}

void TFileStream::Write(const uint8_t* data, size_t n) { file_.Write(data, n); }

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) { return SeekOrRaise(file_, offset, origin); }

void TStringStream::Write(const uint8_t* data, size_t n) {
  // Recorded before the empty check, so a write of 0 bytes still appears in WriteSizes.
  writes_.push_back(n);
  if (n == 0) return;
  // Grows only when the write passes the end; an overwrite inside keeps the tail. With 4 bytes
  // held and position 6, writing 3 resizes to 9, and bytes 4 and 5 become zero.
  if (bytes_.size() < position_ + n) bytes_.resize(position_ + n);
  std::copy(data, data + n, bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ += n;
}

int64_t TStringStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  if (origin == kSeekCurrent) base = static_cast<int64_t>(position_);
  if (origin == kSeekEnd) base = static_cast<int64_t>(bytes_.size());
  const int64_t target = base + offset;
  // Unlike the file streams, this answers -1 instead of raising, and the position stays where it
  // was.
  if (target < 0) return -1;
  position_ = static_cast<size_t>(target);
  return target;
}

}  // namespace apprepo

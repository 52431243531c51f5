// Read-only "views" on posix are the file's bytes read into the process's own memory. A mapping
// would be cheaper, but another program may cut the file while a call reads it (a backup copied
// back with cp truncates first), and a mapped page past the new end raises SIGBUS in whatever
// program loaded the library. Windows refuses to cut a mapped file, so it keeps real mappings.
//
// The process keeps the memory of its last view for the next one: a program that makes many
// calls then faults fresh pages in once, not at every call. The bytes are read anew each time,
// so a view always shows the file as it is when mapped, whoever wrote it since.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/Platform.h"
#include "platform/posix/InjectedFault.h"

namespace apprepo {
namespace {

// The memory of the last view, while no view uses it.
struct TSpareMemory {
  std::mutex mutex;
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;
};

TSpareMemory& Spare() {
  static auto* spare = new TSpareMemory;  // never destroyed: a view may be released during exit
  return *spare;
}

// Memory for size bytes: the spare one when it is large enough, else a new block.
std::unique_ptr<uint8_t[]> TakeMemory(size_t size, size_t& capacity) {
  TSpareMemory& spare = Spare();
  {
    std::lock_guard<std::mutex> lock(spare.mutex);
    if (spare.bytes != nullptr && spare.capacity >= size) {
      capacity = spare.capacity;
      spare.capacity = 0;
      return std::move(spare.bytes);
    }
  }
  capacity = size;
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

// Keeps the larger of the spare block and this one.
void GiveBackMemory(uint8_t* bytes, size_t capacity) {
  std::unique_ptr<uint8_t[]> block(bytes);
  TSpareMemory& spare = Spare();
  std::lock_guard<std::mutex> lock(spare.mutex);
  if (spare.bytes == nullptr || spare.capacity < capacity) {
    std::swap(spare.bytes, block);
    spare.capacity = capacity;
  }
}

// Reads up to size bytes from offset 0 into destination; the count read (fewer when the file is
// shorter now), or -1 when a read fails.
int64_t ReadFromStart(int fd, uint8_t* destination, size_t size) {
  size_t done = 0;
  while (done < size) {
    const size_t piece = std::min<size_t>(size - done, size_t{1} << 30);
    const ssize_t count = ::pread(fd, destination + done, piece, static_cast<off_t>(done));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

MapResult MappedView::Map(const FileHandle& file, uint64_t size) {
  Check(size > 0, "MappedView.Map: empty view");
  Release();
  // A view longer than the file is refused, as Windows refuses such a read-only mapping.
  const int64_t fileSize = file.IsOpen() ? file.Size() : -1;
  if (fileSize < 0 || size > static_cast<uint64_t>(fileSize)) return MapResult::NoMappingObject;
  return MapKnownFile(file, size, 0, 0);
}

MapResult MappedView::MapWhole(const FileHandle& file, uint64_t maxSize, int64_t& fileSize) {
  Release();
  fileSize = file.IsOpen() ? file.Size() : -1;
  if (fileSize < 0) return MapResult::NoView;
  if (fileSize == 0) return MapResult::Mapped;
  if (static_cast<uint64_t>(fileSize) > maxSize) return MapResult::NoView;
  const MapResult result = MapKnownFile(file, static_cast<uint64_t>(fileSize), 0, 0);
  // The file may have been cut since its size was asked: the view is what was there.
  if (result == MapResult::Mapped) fileSize = static_cast<int64_t>(size_);
  return result;
}

MapResult MappedView::MapKnownFile(const FileHandle& file, uint64_t size, uint64_t, uint64_t) {
  if (size > std::numeric_limits<size_t>::max()) return MapResult::NoMappingObject;
  if (InjectedFailure({faults::FileOp::Map, file.Path(), &file})) return MapResult::NoView;
  size_t capacity = 0;
  std::unique_ptr<uint8_t[]> bytes = TakeMemory(static_cast<size_t>(size), capacity);
  if (bytes == nullptr) return MapResult::NoView;
  const int64_t count = ReadFromStart(static_cast<int>(file.Native()), bytes.get(), static_cast<size_t>(size));
  if (count < 0) {
    GiveBackMemory(bytes.release(), capacity);
    return MapResult::NoView;
  }
  data_ = bytes.get();
  size_ = static_cast<uint64_t>(count);
  shared_ = std::shared_ptr<const void>(bytes.release(), [capacity](const void* p) {
    GiveBackMemory(static_cast<uint8_t*>(const_cast<void*>(p)), capacity);
  });
  return MapResult::Mapped;
}

void MappedView::Release() {
  shared_.reset();
  data_ = nullptr;
  size_ = 0;
  mapping_ = 0;
}

void DropKeptViews() {
  std::unique_ptr<uint8_t[]> previous;
  TSpareMemory& spare = Spare();
  std::lock_guard<std::mutex> lock(spare.mutex);
  previous = std::move(spare.bytes);
  spare.capacity = 0;
}

}  // namespace apprepo

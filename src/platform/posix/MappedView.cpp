// Read-only "views" on posix are the file's bytes read into the process's own memory, a piece at a
// time as they are first asked for. A mapping would need no copy, but another program may cut the
// file while a call reads it (a backup copied back with cp truncates first), and a mapped page past
// the new end raises SIGBUS in whatever program loaded the library. Windows refuses to cut a
// mapped file, so it keeps real mappings.
//
// The process keeps the memory of its last view for the next one: a program that makes many calls
// then faults fresh pages in once, not at every call. The bytes are read anew for each view, so a
// view shows the file as it is when its bytes are read, whoever wrote it since.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Platform.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/InjectedFault.h"

namespace apprepo {
namespace {

// The pieces a view is read in: a call reads the index at the file's end and the records it
// needs, not the whole file. A page: a search's probes each read a record, and a larger piece
// would copy (and in a fresh process fault in) bytes nobody asks for.
constexpr uint64_t kPieceBytes = uint64_t{1} << 12;
// A read that follows on from the piece before it reaches this many pieces ahead, so that a
// caller reading the file through takes it in few reads. Past kReadsInPieces reads of one view
// its caller is taken to read much of the file, in whatever order (a change sees every record in
// PID order), and each read takes the whole aligned run of kAheadPieces around what it asks for.
constexpr uint64_t kAheadPieces = 16;
constexpr uint32_t kReadsInPieces = 48;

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

// Memory for size bytes: the spare one when it is large enough, else a new block with room for
// the file to grow a little, so that the next view of it takes the same block.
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
  capacity = size + std::min<size_t>(size / 8, size_t{1} << 24);
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[capacity]);
}

// Keeps the larger of the spare block and this one.
void GiveBackMemory(std::unique_ptr<uint8_t[]> block, size_t capacity) {
  TSpareMemory& spare = Spare();
  std::lock_guard<std::mutex> lock(spare.mutex);
  if (spare.bytes == nullptr || spare.capacity < capacity) {
    std::swap(spare.bytes, block);
    spare.capacity = capacity;
  }
}

// What a view holds: its memory, a descriptor of the file to read it from, and which pieces
// have been read. Closes the descriptor and gives the memory back when the last view goes.
struct TViewBytes {
  std::unique_ptr<uint8_t[]> memory;
  size_t capacity = 0;
  uint64_t size = 0;
  int descriptor = -1;
  std::vector<bool> read;  // per piece
  uint32_t reads = 0;

  ~TViewBytes() {
    if (descriptor >= 0) CloseDescriptor(descriptor);
    GiveBackMemory(std::move(memory), capacity);
  }

  // Reads the pieces of [offset, end) not read yet, each run of them in one read; false when a
  // read fails.
  bool Ensure(uint64_t offset, uint64_t end) {
    const uint64_t wanted = (end + kPieceBytes - 1) / kPieceBytes;
    for (uint64_t piece = offset / kPieceBytes; piece < wanted; ++piece) {
      if (read[piece]) continue;
      uint64_t first = piece, reach = wanted;
      if (reads >= kReadsInPieces) {
        reach = std::max(wanted, (piece / kAheadPieces + 1) * kAheadPieces);
        while (first % kAheadPieces != 0 && !read[first - 1]) --first;
      } else if (piece > 0 && read[piece - 1]) {
        reach = std::max(wanted, piece + kAheadPieces);
      }
      ++reads;
      uint64_t last = piece + 1;
      while (last < std::min<uint64_t>(reach, read.size()) && !read[last]) ++last;
      const uint64_t from = first * kPieceBytes;
      const auto length = static_cast<size_t>(std::min(last * kPieceBytes, size) - from);
      size_t done = 0;
      while (done < length) {
        const ssize_t count = ::pread(descriptor, memory.get() + from + done, length - done, static_cast<off_t>(from + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        done += static_cast<size_t>(count);
      }
      // Cut since it was mapped: what is gone reads as zeros, as it would after a rollback.
      std::memset(memory.get() + from + done, 0, length - done);
      for (uint64_t each = first; each < last; ++each) read[each] = true;
      piece = last - 1;
    }
    return true;
  }
};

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
  return MapKnownFile(file, static_cast<uint64_t>(fileSize), 0, 0);
}

MapResult MappedView::MapKnownFile(const FileHandle& file, uint64_t size, uint64_t, uint64_t) {
  if (size > std::numeric_limits<size_t>::max() / 2) return MapResult::NoMappingObject;
  if (InjectedFailure({faults::FileOp::Map, file.Path(), &file})) return MapResult::NoView;
  auto bytes = std::make_shared<TViewBytes>();
  // A descriptor of its own, so that the view outlives the caller's handle. It shares the
  // caller's open file description, whose lock a view never outlives in the library's use, and is
  // kept from forked children as every descriptor of the library is.
  bytes->descriptor = DuplicateDescriptor(static_cast<int>(file.Native()));
  if (bytes->descriptor < 0) return MapResult::NoView;
  bytes->memory = TakeMemory(static_cast<size_t>(size), bytes->capacity);
  if (bytes->memory == nullptr) return MapResult::NoView;
  bytes->size = size;
  bytes->read.assign(static_cast<size_t>((size + kPieceBytes - 1) / kPieceBytes), false);
  data_ = bytes->memory.get();
  size_ = size;
  shared_ = std::move(bytes);
  return MapResult::Mapped;
}

const uint8_t* MappedView::Bytes(uint64_t offset, uint64_t length) const {
  if (offset > size_ || length > size_ - offset) return nullptr;
  if (length == 0) return data_ + offset;
  auto* bytes = static_cast<TViewBytes*>(const_cast<void*>(shared_.get()));
  if (bytes == nullptr || !bytes->Ensure(offset, offset + length)) return nullptr;
  return data_ + offset;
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

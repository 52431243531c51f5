// Read-only views through mmap(2). The process keeps its last view: a program that makes many
// calls on one file then maps it once, instead of mapping, faulting in and unmapping its pages at
// every call.
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/posix/InjectedFault.h"

namespace apprepo {
namespace {

// The view kept for reuse. A view holds the file it maps, so its device and inode name no other
// file while it is kept; its pages show the file as it is now, whoever wrote it.
struct TKeptView {
  std::mutex mutex;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  std::shared_ptr<const void> view;
};

TKeptView& Kept() {
  static auto* kept = new TKeptView;  // never destroyed: a view may be released during exit
  return *kept;
}

// A descriptor of the same file with an open file description of its own. A view holds the
// description it was made from, and a lock lasts as long as its description: a kept view made
// from the caller's descriptor would go on holding the caller's lock. -1 when there is none.
int OwnDescription(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

MapResult MappedView::Map(const FileHandle& file, uint64_t size) {
  Check(size > 0, "MappedView.Map: empty view");
  Release();
  // Pages past the end of the file would fault when read; Windows refuses such a read-only
  // mapping too, so the answer is the same on both systems.
  struct stat status {};
  if (!file.IsOpen() || ::fstat(static_cast<int>(file.Native()), &status) != 0 ||
      size > static_cast<uint64_t>(status.st_size)) {
    return MapResult::NoMappingObject;
  }
  return MapKnownFile(file, size, status.st_dev, status.st_ino);
}

MapResult MappedView::MapWhole(const FileHandle& file, uint64_t maxSize, int64_t& fileSize) {
  Release();
  struct stat status {};
  fileSize = -1;
  if (!file.IsOpen() || ::fstat(static_cast<int>(file.Native()), &status) != 0) return MapResult::NoView;
  fileSize = static_cast<int64_t>(status.st_size);
  if (fileSize == 0) return MapResult::Mapped;
  if (static_cast<uint64_t>(fileSize) > maxSize) return MapResult::NoView;
  return MapKnownFile(file, static_cast<uint64_t>(fileSize), status.st_dev, status.st_ino);
}

MapResult MappedView::MapKnownFile(const FileHandle& file, uint64_t size, uint64_t device, uint64_t inode) {
  if (size > std::numeric_limits<size_t>::max()) return MapResult::NoMappingObject;
  if (InjectedFailure({faults::FileOp::Map, file.Path(), &file})) return MapResult::NoView;
  TKeptView& kept = Kept();
  {
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.view != nullptr && kept.device == device && kept.inode == inode && kept.size == size) {
      shared_ = kept.view;
    }
  }
  if (shared_ == nullptr) {
    const int own = OwnDescription(static_cast<int>(file.Native()));
    void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED,
                        own >= 0 ? own : static_cast<int>(file.Native()), 0);
    if (own >= 0) ::close(own);
    if (view == MAP_FAILED) return MapResult::NoView;
    const auto length = static_cast<size_t>(size);
    shared_ = std::shared_ptr<const void>(view, [length](const void* p) { ::munmap(const_cast<void*>(p), length); });
    // Without a description of its own the view holds the caller's lock: it goes with the call.
    if (own < 0) {
      data_ = static_cast<const uint8_t*>(shared_.get());
      size_ = size;
      return MapResult::Mapped;
    }
    std::shared_ptr<const void> previous;
    std::lock_guard<std::mutex> lock(kept.mutex);
    previous = std::move(kept.view);  // unmapped after the lock, once no view uses it
    kept.device = device;
    kept.inode = inode;
    kept.size = size;
    kept.view = shared_;
  }
  data_ = static_cast<const uint8_t*>(shared_.get());
  size_ = size;
  return MapResult::Mapped;
}

void MappedView::Release() {
  shared_.reset();
  data_ = nullptr;
  size_ = 0;
  mapping_ = 0;
}

void DropKeptViews() {
  std::shared_ptr<const void> previous;
  TKeptView& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  previous = std::move(kept.view);
}

}  // namespace apprepo

// Read-only views through mmap(2).
#include <limits>
#include <sys/mman.h>

#include "platform/Platform.h"
#include "platform/posix/InjectedFault.h"

namespace apprepo {

MapResult MappedView::Map(const FileHandle& file, uint64_t size) {
  Check(size > 0, "MappedView.Map: empty view");
  Release();
  // Pages past the end of the file would fault when read; Windows refuses such a read-only
  // mapping too, so the answer is the same on both systems.
  const int64_t fileSize = file.Size();
  if (!file.IsOpen() || fileSize < 0 || size > static_cast<uint64_t>(fileSize) ||
      size > std::numeric_limits<size_t>::max()) {
    return MapResult::NoMappingObject;
  }
  if (InjectedFailure({faults::FileOp::Map, file.Path(), &file})) return MapResult::NoView;
  void* view = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, static_cast<int>(file.Native()), 0);
  if (view == MAP_FAILED) return MapResult::NoView;
  data_ = static_cast<const uint8_t*>(view);
  size_ = size;
  return MapResult::Mapped;
}

void MappedView::Release() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
  data_ = nullptr;
  size_ = 0;
  mapping_ = 0;
}

}  // namespace apprepo

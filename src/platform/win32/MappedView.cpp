// Read-only views through a file mapping object.
#include <limits>

#include "platform/Platform.h"
#include "platform/win32/InjectedFault.h"
#include "platform/win32/WinApi.h"

namespace apprepo {

// NoMappingObject means the file is closed or the system refused the mapping object, as it does
// for a read-only one larger than the file; NoView means the object was made but not viewed, or a
// fault was injected.
MapResult MappedView::Map(const FileHandle& file, uint64_t size) {
  Check(size > 0, "MappedView.Map: empty view");
  Release();
  if (!file.IsOpen()) return MapResult::NoMappingObject;
  if (InjectedFailure({faults::FileOp::Map, file.Path(), &file})) return MapResult::NoView;
  // The size travels as two 32-bit halves: 5 GiB is passed as high 1 and low 0x40000000.
  HANDLE mapping = ::CreateFileMappingA(AsHandle(file.Native()), nullptr, PAGE_READONLY,
                                        static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) return MapResult::NoMappingObject;
  // A 32-bit process cannot view more than its address space.
  const void* view = size > std::numeric_limits<SIZE_T>::max()
                         ? nullptr
                         : ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  if (view == nullptr) {
    // CloseHandle may change the last error, so the reason is saved around it for the caller.
    const DWORD error = ::GetLastError();
    ::CloseHandle(mapping);
    ::SetLastError(error);
    return MapResult::NoView;
  }
  // The fields are set only once both steps worked; after a failure they stay as Release left
  // them.
  data_ = static_cast<const uint8_t*>(view);
  size_ = size;
  mapping_ = reinterpret_cast<intptr_t>(mapping);
  return MapResult::Mapped;
}

// fileSize is -1 when the size could not be read, and holds the real size even when it exceeds
// maxSize. An empty file counts as Mapped with no data, since Map accepts no size of 0.
MapResult MappedView::MapWhole(const FileHandle& file, uint64_t maxSize, int64_t& fileSize) {
  Release();
  LARGE_INTEGER size{};
  fileSize = -1;
  if (!file.IsOpen() || !::GetFileSizeEx(AsHandle(file.Native()), &size)) return MapResult::NoView;
  fileSize = size.QuadPart;
  if (fileSize == 0) return MapResult::Mapped;
  if (static_cast<uint64_t>(fileSize) > maxSize) return MapResult::NoView;
  return Map(file, static_cast<uint64_t>(fileSize));
}

const uint8_t* MappedView::Bytes(uint64_t offset, uint64_t length) const {
  return offset <= size_ && length <= size_ - offset ? data_ + offset : nullptr;
}

void MappedView::Release() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  if (mapping_ != 0) ::CloseHandle(AsHandle(mapping_));
  data_ = nullptr;
  size_ = 0;
  mapping_ = 0;
}

// A view kept after its call would stop other processes from truncating or replacing the file.
void DropKeptViews() {}

}  // namespace apprepo

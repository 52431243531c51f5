// Ownership of FileHandle and MappedView, the same on every system: moving hands the handle over
// and leaves the source closed, and destruction releases through the system's Close or Release.
#include <utility>

#include "platform/Platform.h"

namespace apprepo {

FileHandle::~FileHandle() { Close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(other.native_), path_(std::move(other.path_)) {
  other.native_ = kClosed;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    path_ = std::move(other.path_);
    other.native_ = kClosed;
  }
  return *this;
}

MappedView::~MappedView() { Release(); }

MappedView::MappedView(MappedView&& other) noexcept
    : data_(other.data_), size_(other.size_), mapping_(other.mapping_), shared_(std::move(other.shared_)) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.mapping_ = 0;
}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    size_ = other.size_;
    mapping_ = other.mapping_;
    shared_ = std::move(other.shared_);
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapping_ = 0;
  }
  return *this;
}

}  // namespace apprepo

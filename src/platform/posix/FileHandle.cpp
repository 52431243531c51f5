// FileHandle over a file descriptor.
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/ErrorText.h"
#include "platform/posix/InjectedFault.h"

namespace apprepo {

void FileHandle::Close() {
  if (native_ == kClosed) return;
  // Closing the descriptor also drops its sharing lock.
  CloseDescriptor(static_cast<int>(native_));
  native_ = kClosed;
}

// Returns the bytes read, which may be fewer than n, 0 at the end of the file, or -1 on failure.
// Callers that need all n bytes must loop.
int32_t FileHandle::Read(void* destination, int32_t n) {
  if (!IsOpen() || n < 0) return -1;
  if (InjectedFailure({faults::FileOp::Read, path_, this, nullptr, static_cast<size_t>(n)})) return -1;
  for (;;) {
    const ssize_t count = ::read(static_cast<int>(native_), destination, static_cast<size_t>(n));
    if (count >= 0) return static_cast<int32_t>(count);
    // A signal that interrupts the call before any byte was read is no failure, so the read is
    // tried again.
    if (errno != EINTR) return -1;
  }
}

// Unlike Read, this leaves the file position alone, so it can come between sequential reads and
// writes without disturbing them.
int32_t FileHandle::ReadAt(int64_t offset, void* destination, int32_t n) {
  if (!IsOpen() || n < 0 || offset < 0) return -1;
  if (InjectedFailure({faults::FileOp::Read, path_, this, nullptr, static_cast<size_t>(n)})) return -1;
  for (;;) {
    const ssize_t count = ::pread(static_cast<int>(native_), destination, static_cast<size_t>(n), static_cast<off_t>(offset));
    if (count >= 0) return static_cast<int32_t>(count);
    if (errno != EINTR) return -1;
  }
}

// Writes all n bytes or throws. After a throw, part of the data may already be in the file and the
// position may have moved.
void FileHandle::Write(const void* source, size_t n) {
  if (!IsOpen()) throw EOSError("WriteFile", path_, "the file is not open");
  const auto* bytes = static_cast<const uint8_t*>(source);
  // The verdict is kept, not just tested, because a torn write also needs its byte count.
  const faults::Verdict verdict = faults::Consult({faults::FileOp::Write, path_, this, nullptr, n});
  if (InjectedFailure(verdict)) throw EOSError("WriteFile", path_, ErrorText(errno));
  bool torn = false;
  // A torn write really stores its prefix and then fails: with n 4096 and tornBytes 512, 512 bytes
  // reach the file before the EIO error. A tornBytes of n or more writes everything and reports no
  // error.
  if (verdict.kind == faults::Verdict::TornWrite && verdict.tornBytes < n) {
    n = verdict.tornBytes;
    torn = true;
  }
  while (n > 0) {
    const ssize_t count = ::write(static_cast<int>(native_), bytes, n);
    if (count < 0 && errno == EINTR) continue;
    // A count of 0 sets no errno and could repeat forever, so it ends the loop with its own
    // reason.
    if (count <= 0) throw EOSError("WriteFile", path_, count < 0 ? ErrorText(errno) : "short write");
    bytes += count;
    n -= static_cast<size_t>(count);
  }
  if (torn) {
    faults::StopAfterTornWrite();
    throw EOSError("WriteFile", path_, ErrorText(EIO));
  }
}

// Returns the new position counted from the start of the file, or -1, also for an unknown origin.
int64_t FileHandle::Seek(int64_t offset, SeekOrigin origin) {
  if (!IsOpen()) return -1;
  int whence = SEEK_SET;
  switch (origin) {
    case kSeekBegin: whence = SEEK_SET; break;
    case kSeekCurrent: whence = SEEK_CUR; break;
    case kSeekEnd: whence = SEEK_END; break;
    default: return -1;
  }
  const off_t position = ::lseek(static_cast<int>(native_), static_cast<off_t>(offset), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

int64_t FileHandle::Size() const {
  struct stat status {};
  // IsOpen comes first, so the observer is not consulted about a closed handle.
  if (IsOpen() && InjectedFailure({faults::FileOp::Size, path_, this})) return -1;
  if (!IsOpen() || ::fstat(static_cast<int>(native_), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

// On false, stamp is left as the caller passed it.
bool FileHandle::Stamp(FileStamp& stamp) const {
  struct stat status {};
  if (IsOpen() && InjectedFailure({faults::FileOp::Size, path_, this})) return false;
  if (!IsOpen() || ::fstat(static_cast<int>(native_), &status) != 0) return false;
  // The change time moves with every write, and with nothing a program can set.
  stamp.device = static_cast<uint64_t>(status.st_dev);
  stamp.file = static_cast<uint64_t>(status.st_ino);
  // Seconds and nanoseconds join in one number: 5 s and 7 ns give 5000000007.
  stamp.changed = static_cast<uint64_t>(status.st_ctim.tv_sec) * 1000000000u + static_cast<uint64_t>(status.st_ctim.tv_nsec);
  stamp.size = static_cast<uint64_t>(status.st_size);
  return true;
}

// The file ends at the current position afterwards, so callers Seek to the wanted size first. A
// position beyond the end extends the file.
void FileHandle::Truncate() {
  if (!IsOpen()) throw EOSError("SetEndOfFile", path_, "the file is not open");
  if (InjectedFailure({faults::FileOp::Truncate, path_, this})) throw EOSError("SetEndOfFile", path_, ErrorText(errno));
  const off_t position = ::lseek(static_cast<int>(native_), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(static_cast<int>(native_), position) != 0) {
    throw EOSError("SetEndOfFile", path_, ErrorText(errno));
  }
}

// Covers the file itself; making its name in the folder durable is the work of PushFolderToDisk.
void FileHandle::FlushToDisk() {
  if (!IsOpen()) throw EOSError("FlushFileBuffers", path_, "the file is not open");
  if (InjectedFailure({faults::FileOp::Push, path_, this})) throw EOSError("FlushFileBuffers", path_, ErrorText(errno));
  if (::fsync(static_cast<int>(native_)) != 0) throw EOSError("FlushFileBuffers", path_, ErrorText(errno));
}

}  // namespace apprepo

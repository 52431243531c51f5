// FileHandle over a Windows file HANDLE.
#include <algorithm>
#include <cstring>

#include "platform/Platform.h"
#include "platform/win32/InjectedFault.h"
#include "platform/win32/WinApi.h"

namespace apprepo {
namespace {

// WriteFile takes a 32-bit count; larger writes go in pieces of this size.
constexpr size_t kLargestWrite = 1u << 30;

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// The file's update sequence number, which every change of its data moves on and no caller can
// hold back; 0 where the volume keeps no change journal (FAT, ReFS without one, Wine).
uint64_t UpdateSequenceNumber(HANDLE file) {
  constexpr DWORD kReadFileUsnData = 0x000900EB;  // FSCTL_READ_FILE_USN_DATA
  alignas(8) unsigned char buffer[2048];
  DWORD returned = 0;
  if (!::DeviceIoControl(file, kReadFileUsnData, nullptr, 0, buffer, sizeof buffer, &returned, nullptr) ||
      returned < 8) {
    return 0;
  }
  // The record's head: its length, its version, then two file references (64 bits in version 2,
  // 128 in version 3, as ReFS gives) before the number.
  uint16_t version = 0;
  std::memcpy(&version, buffer + 4, sizeof version);
  const size_t at = version == 2 ? 24 : version == 3 ? 40 : 0;
  if (at == 0 || returned < at + 8) return 0;
  uint64_t usn = 0;
  std::memcpy(&usn, buffer + at, sizeof usn);
  return usn;
}

}  // namespace

// Resetting native_ to kClosed makes a second call return before CloseHandle, since the system may
// by then have given the same handle value to another object.
void FileHandle::Close() {
  if (native_ == kClosed) return;
  ::CloseHandle(AsHandle(native_));
  native_ = kClosed;
}

// Gives the count ReadFile reports, which can be below n near the end of the file and is 0 at the
// end; -1 stands for a closed handle, a negative n or a failed read.
int32_t FileHandle::Read(void* destination, int32_t n) {
  if (!IsOpen() || n < 0) return -1;
  if (InjectedFailure({faults::FileOp::Read, path_, this, nullptr, static_cast<size_t>(n)})) return -1;
  DWORD count = 0;
  if (!::ReadFile(AsHandle(native_), destination, static_cast<DWORD>(n), &count, nullptr)) return -1;
  return static_cast<int32_t>(count);
}

// Moves the handle's one file position, so a later Read or Write goes on from behind the bytes
// read here.
int32_t FileHandle::ReadAt(int64_t offset, void* destination, int32_t n) {
  if (Seek(offset, kSeekBegin) != offset) return -1;
  return Read(destination, n);
}

// Writes at the current file position and returns only when all n bytes were taken. When it
// throws, pieces already written stay in the file and the position has moved past them.
void FileHandle::Write(const void* source, size_t n) {
  if (!IsOpen()) throw EOSError("WriteFile", path_, "the file is not open");
  const auto* bytes = static_cast<const uint8_t*>(source);
  // Consulted once and kept, because the same verdict is asked first for a plain failure and then
  // for a torn write.
  const faults::Verdict verdict = faults::Consult({faults::FileOp::Write, path_, this, nullptr, n});
  if (InjectedFailure(verdict)) throw EOSError("WriteFile", path_, ErrorText(::GetLastError()));
  bool torn = false;
  // With n = 100 and tornBytes = 40, the loop below writes the first 40 bytes and the call then
  // fails.
  if (verdict.kind == faults::Verdict::TornWrite && verdict.tornBytes < n) {
    n = verdict.tornBytes;
    torn = true;
  }
  while (n > 0) {
    // A write of 2.5 GiB goes out as pieces of 1 GiB, 1 GiB and 0.5 GiB; n = 0 makes no call at
    // all.
    const DWORD piece = static_cast<DWORD>(std::min(n, kLargestWrite));
    DWORD written = 0;
    if (!::WriteFile(AsHandle(native_), bytes, piece, &written, nullptr)) {
      throw EOSError("WriteFile", path_, ErrorText(::GetLastError()));
    }
    if (written != piece) throw EOSError("WriteFile", path_, "short write");
    bytes += piece;
    n -= piece;
  }
  if (torn) {
    faults::StopAfterTornWrite();
    throw EOSError("WriteFile", path_, ErrorText(ERROR_IO_DEVICE));
  }
}

// Returns the new position counted from the start of the file, whatever the origin, so an offset
// of 0 from kSeekCurrent asks for the position without moving it.
int64_t FileHandle::Seek(int64_t offset, SeekOrigin origin) {
  if (!IsOpen()) return -1;
  DWORD method = FILE_BEGIN;
  switch (origin) {
    case kSeekBegin: method = FILE_BEGIN; break;
    case kSeekCurrent: method = FILE_CURRENT; break;
    case kSeekEnd: method = FILE_END; break;
    default: return -1;
  }
  LARGE_INTEGER distance{}, position{};
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(AsHandle(native_), distance, &position, method)) return -1;
  return position.QuadPart;
}

int64_t FileHandle::Size() const {
  LARGE_INTEGER size{};
  if (IsOpen() && InjectedFailure({faults::FileOp::Size, path_, this})) return -1;
  if (!IsOpen() || !::GetFileSizeEx(AsHandle(native_), &size)) return -1;
  return size.QuadPart;
}

bool FileHandle::Stamp(FileStamp& stamp) const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (IsOpen() && InjectedFailure({faults::FileOp::Size, path_, this})) return false;
  const HANDLE file = AsHandle(native_);
  if (!IsOpen() || !::GetFileInformationByHandle(file, &info)) return false;
  stamp = FileStamp{};
  // The 128-bit ID where the volume has one (ReFS's IDs do not fit the 64-bit index).
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    stamp.device = id.VolumeSerialNumber;
    uint64_t halves[2] = {};
    static_assert(sizeof halves == sizeof id.FileId, "a file ID is 128 bits");
    std::memcpy(halves, &id.FileId, sizeof halves);
    stamp.file = halves[0];
    stamp.fileHigh = halves[1];
  } else {
    stamp.device = info.dwVolumeSerialNumber;
    stamp.file = Join(info.nFileIndexHigh, info.nFileIndexLow);
  }
  stamp.changed = Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
  // The last-write time can be frozen by any writer's handle (SetFileTime with -1): the change
  // time, which SetFileTime cannot reach, and the change journal's number tell a write too.
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    stamp.changedToo = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
  }
  stamp.sequence = UpdateSequenceNumber(file);
  stamp.size = Join(info.nFileSizeHigh, info.nFileSizeLow);
  return true;
}

void FileHandle::Truncate() {
  if (!IsOpen()) throw EOSError("SetEndOfFile", path_, "the file is not open");
  // Shrinking a file that another process maps (a scanner, a reader's view) is refused until the
  // view goes: tried again while the call may wait.
  const bool cut = RetryWithinBudget(
      [&] {
        if (InjectedFailure({faults::FileOp::Truncate, path_, this})) return false;
        return ::SetEndOfFile(AsHandle(native_)) != 0;
      },
      false);
  if (!cut) throw EOSError("SetEndOfFile", path_, ErrorText(::GetLastError()));
}

void FileHandle::FlushToDisk() {
  if (!IsOpen()) throw EOSError("FlushFileBuffers", path_, "the file is not open");
  if (InjectedFailure({faults::FileOp::Push, path_, this})) {
    throw EOSError("FlushFileBuffers", path_, ErrorText(::GetLastError()));
  }
  if (!::FlushFileBuffers(AsHandle(native_))) {
    throw EOSError("FlushFileBuffers", path_, ErrorText(::GetLastError()));
  }
}

}  // namespace apprepo

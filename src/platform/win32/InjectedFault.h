// The fault seam's verdict turned into a failure as the system reports it.
#pragma once

#include "platform/FileFaults.h"
#include "platform/win32/WinApi.h"

namespace apprepo {

// True when the operation shall fail; the last error (and the last NT status, which tells a
// delete-pending name from a refusal) then tells why, as the system would set them.
inline bool InjectedFailure(const faults::Verdict& verdict) {
  switch (verdict.kind) {
    case faults::Verdict::IOError: SetLastFailure(ERROR_IO_DEVICE, kStatusIoDeviceError); return true;
    case faults::Verdict::DiskFull: SetLastFailure(ERROR_DISK_FULL, kStatusDiskFull); return true;
    case faults::Verdict::AccessDenied: SetLastFailure(ERROR_ACCESS_DENIED, kStatusAccessDenied); return true;
    case faults::Verdict::SharingViolation:
      SetLastFailure(ERROR_SHARING_VIOLATION, kStatusSharingViolation);
      return true;
    case faults::Verdict::DeletePending: SetLastFailure(ERROR_ACCESS_DENIED, kStatusDeletePending); return true;
    case faults::Verdict::UserMappedFile:
      SetLastFailure(ERROR_USER_MAPPED_FILE, kStatusUserMappedFile);
      return true;
    default: return false;
  }
}

inline bool InjectedFailure(const faults::Operation& operation) {
  return InjectedFailure(faults::Consult(operation));
}

}  // namespace apprepo

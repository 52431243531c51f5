// The fault seam's verdict turned into a failure as the system reports it.
#pragma once

#include "platform/FileFaults.h"
#include "platform/win32/WinApi.h"

namespace apprepo {

// True when the operation shall fail; the last error then tells why, as the system would set it.
inline bool InjectedFailure(const faults::Verdict& verdict) {
  switch (verdict.kind) {
    case faults::Verdict::IOError: ::SetLastError(ERROR_IO_DEVICE); return true;
    case faults::Verdict::DiskFull: ::SetLastError(ERROR_DISK_FULL); return true;
    case faults::Verdict::AccessDenied: ::SetLastError(ERROR_ACCESS_DENIED); return true;
    default: return false;
  }
}

inline bool InjectedFailure(const faults::Operation& operation) {
  return InjectedFailure(faults::Consult(operation));
}

}  // namespace apprepo

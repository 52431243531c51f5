// The fault seam's verdict turned into a failure as the system reports it.
#pragma once

#include "platform/FileFaults.h"
#include "platform/win32/WinApi.h"

namespace apprepo {

// True when the operation shall fail; the last error then tells why, as the system would set it.
inline bool InjectedFailure(const faults::Verdict& verdict) {
  if (verdict.kind != faults::Verdict::IOError && verdict.kind != faults::Verdict::DiskFull) return false;
  ::SetLastError(verdict.kind == faults::Verdict::DiskFull ? ERROR_DISK_FULL : ERROR_IO_DEVICE);
  return true;
}

inline bool InjectedFailure(const faults::Operation& operation) {
  return InjectedFailure(faults::Consult(operation));
}

}  // namespace apprepo

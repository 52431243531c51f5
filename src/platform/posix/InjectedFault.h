// The fault seam's verdict turned into a failure as the system reports it.
#pragma once

#include <cerrno>

#include "platform/FileFaults.h"

namespace apprepo {

// True when the operation shall fail; errno then tells why, as the system would set it.
inline bool InjectedFailure(const faults::Verdict& verdict) {
  if (verdict.kind != faults::Verdict::IOError && verdict.kind != faults::Verdict::DiskFull) return false;
  errno = verdict.kind == faults::Verdict::DiskFull ? ENOSPC : EIO;
  return true;
}

inline bool InjectedFailure(const faults::Operation& operation) {
  return InjectedFailure(faults::Consult(operation));
}

}  // namespace apprepo

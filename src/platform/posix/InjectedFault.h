// The fault seam's verdict turned into a failure as the system reports it.
#pragma once

#include <cerrno>

#include "platform/FileFaults.h"

namespace apprepo {

// True when the operation shall fail; errno then tells why, as the system would set it.
inline bool InjectedFailure(const faults::Verdict& verdict) {
  switch (verdict.kind) {
    case faults::Verdict::IOError: errno = EIO; return true;
    case faults::Verdict::DiskFull: errno = ENOSPC; return true;
    case faults::Verdict::AccessDenied: errno = EACCES; return true;
    case faults::Verdict::SharingViolation: errno = EWOULDBLOCK; return true;
    case faults::Verdict::UserMappedFile: errno = EBUSY; return true;
    default: return false;
  }
}

inline bool InjectedFailure(const faults::Operation& operation) {
  return InjectedFailure(faults::Consult(operation));
}

}  // namespace apprepo

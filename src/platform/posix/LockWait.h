// Taking a flock(2) lock, waiting for it until a deadline without a signal to end the wait.
#pragma once

#include <cstdint>

namespace apprepo {

// Takes lock (LOCK_EX or LOCK_SH) on fd: at once when it is free, else, with waitMilliseconds
// above 0, queued in the kernel behind the other waiters until then. False with errno set
// (EWOULDBLOCK when the wait ran out).
bool TakeLock(int fd, int lock, uint32_t waitMilliseconds);

}  // namespace apprepo

// A blocking flock has no timeout, and ending it with a signal would disturb the host program.
// So the blocking lock is taken by a helper thread on a duplicate of the descriptor (the lock
// belongs to the open file both share) while the caller waits on a condition with the deadline.
// A caller that gives up leaves the helper its duplicate: once the helper gets the lock it closes
// the duplicate, and with the caller's descriptor already closed that lets the lock go again.
#include "platform/posix/LockWait.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace apprepo {
namespace {

struct TWaitState {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  int error = 0;
};

bool TryLock(int fd, int lock) {
  while (::flock(fd, lock | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool TakeLock(int fd, int lock, uint32_t waitMilliseconds) {
  if (TryLock(fd, lock)) return true;
  if (errno != EWOULDBLOCK || waitMilliseconds == 0) return false;
  const int helperFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (helperFd < 0) return false;
  auto state = std::make_shared<TWaitState>();
  try {
    std::thread([state, helperFd, lock] {
      int error = 0;
      while (::flock(helperFd, lock) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      ::close(helperFd);
      {
        const std::lock_guard<std::mutex> held(state->lock);
        state->done = true;
        state->error = error;
      }
      state->changed.notify_all();
    }).detach();
  } catch (...) {
    ::close(helperFd);
    errno = EWOULDBLOCK;
    return false;
  }
  std::unique_lock<std::mutex> held(state->lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  if (!state->changed.wait_until(held, deadline, [&] { return state->done; })) {
    errno = EWOULDBLOCK;
    return false;
  }
  if (state->error != 0) {
    errno = state->error;
    return false;
  }
  return true;
}

}  // namespace apprepo

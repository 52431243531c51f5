// The process's list of the library's descriptors and the fork handlers that use it.
#include "platform/posix/Descriptors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace apprepo {
namespace {

struct TKnown {
  // Held across each open, so that no fork falls between a descriptor's birth and its entry.
  std::mutex lock;
  std::vector<int> descriptors;
};

void PrepareFork();
void AfterForkInParent();
void AfterForkInChild();

TKnown& Known() {
  // Never destroyed: handles may close during exit. The handlers are installed with the list.
  static TKnown* known = [] {
    auto* made = new TKnown;
    ::pthread_atfork(PrepareFork, AfterForkInParent, AfterForkInChild);
    return made;
  }();
  return *known;
}

void PrepareFork() {
  PrepareLockWaitForFork();
  Known().lock.lock();
}

void AfterForkInParent() {
  Known().lock.unlock();
  LockWaitAfterForkInParent();
}

void AfterForkInChild() {
  TKnown& known = Known();
  const int error = errno;
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (const int fd : known.descriptors) {
    if (null < 0 || ::dup3(null, fd, O_CLOEXEC) < 0) ::close(fd);
  }
  if (null >= 0) ::close(null);
  errno = error;
  known.lock.unlock();
  LockWaitAfterForkInChild();
}

int Remember(TKnown& known, int fd) {
  if (fd < 0) return fd;
  try {
    known.descriptors.push_back(fd);
  } catch (...) {
    ::close(fd);
    errno = ENOMEM;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenDescriptor(const char* path, int flags, mode_t mode) {
  TKnown& known = Known();
  const std::lock_guard<std::mutex> held(known.lock);
  return Remember(known, ::open(path, flags | O_CLOEXEC, mode));
}

int DuplicateDescriptor(int fd) {
  TKnown& known = Known();
  const std::lock_guard<std::mutex> held(known.lock);
  return Remember(known, ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

void CloseDescriptor(int fd) {
  if (fd < 0) return;
  const int error = errno;
  TKnown& known = Known();
  {
    // Forgotten and closed in one step: the number may be handed out again at once.
    const std::lock_guard<std::mutex> held(known.lock);
    const auto found = std::find(known.descriptors.rbegin(), known.descriptors.rend(), fd);
    if (found != known.descriptors.rend()) {
      *found = known.descriptors.back();
      known.descriptors.pop_back();
    }
    ::close(fd);
  }
  errno = error;
}

}  // namespace apprepo

// A blocking flock has no timeout, and ending it with a signal would disturb the host program.
// So the blocking lock is taken by a helper thread on a duplicate of the descriptor (the lock
// belongs to the open file both share) while the caller waits on a condition with the deadline.
// A process has at most one helper per file: later callers queue behind it and it serves them in
// turn, so a caller that gives up leaves nothing of its own behind. The helper serving a caller
// who gave up goes on waiting in the system's queue (keeping the process's place there) until it
// gets the lock, then lets it go by closing the duplicate; meanwhile the callers behind it also
// try without waiting now and then, since the lock may pass to them before it reaches the helper.
#include "platform/posix/LockWait.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

#include "platform/posix/Descriptors.h"

namespace apprepo {
namespace {

// How often a caller queued behind a helper that serves one who gave up tries by itself.
constexpr auto kRetryStep = std::chrono::milliseconds(10);

struct TWaiter {
  int fd;
  int lock;
  std::condition_variable changed;
  bool taken = false;   // the helper works on it
  bool done = false;    // the helper's flock returned (error tells how)
  bool gaveUp = false;  // the caller went away
  int error = 0;
};

using TFileKey = std::pair<dev_t, ino_t>;

struct TFileQueue {
  std::deque<std::shared_ptr<TWaiter>> waiting;
  std::shared_ptr<TWaiter> serving;  // the one whose duplicate the helper waits on
};

struct TWaiters {
  std::mutex lock;
  std::map<TFileKey, TFileQueue> files;
};

TWaiters* gWaiters = new TWaiters;  // never destroyed: a helper may outlive main

bool TryLock(int fd, int lock) {
  while (::flock(fd, lock | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The helper of one file: serves its queue until it is empty.
void ServeFile(TFileKey key) {
  std::unique_lock<std::mutex> held(gWaiters->lock);
  for (;;) {
    TFileQueue& queue = gWaiters->files[key];
    if (queue.waiting.empty()) {
      gWaiters->files.erase(key);
      return;
    }
    std::shared_ptr<TWaiter> waiter = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    // Duplicated while the caller is still waiting, so that its descriptor is still its own.
    const int helperFd = DuplicateDescriptor(waiter->fd);
    int error = helperFd < 0 ? errno : 0;
    if (helperFd >= 0) {
      waiter->taken = true;
      queue.serving = waiter;
      held.unlock();
      while (::flock(helperFd, waiter->lock) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      // With the caller's descriptor open the lock stays with it; with the caller gone this
      // closes the last reference, and the lock goes again.
      CloseDescriptor(helperFd);
      held.lock();
      gWaiters->files[key].serving.reset();
    }
    waiter->done = true;
    waiter->error = error;
    waiter->changed.notify_one();
  }
}

void Forget(TFileQueue& queue, const std::shared_ptr<TWaiter>& waiter) {
  for (auto it = queue.waiting.begin(); it != queue.waiting.end(); ++it) {
    if (*it == waiter) {
      queue.waiting.erase(it);
      return;
    }
  }
}

}  // namespace

bool TakeLock(int fd, int lock, uint32_t waitMilliseconds) {
  if (TryLock(fd, lock)) return true;
  if (errno != EWOULDBLOCK || waitMilliseconds == 0) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  const TFileKey key{status.st_dev, status.st_ino};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);

  std::unique_lock<std::mutex> held(gWaiters->lock);
  std::shared_ptr<TWaiter> waiter;
  try {
    waiter = std::make_shared<TWaiter>();
    waiter->fd = fd;
    waiter->lock = lock;
    const auto found = gWaiters->files.find(key);
    const bool helperRuns = found != gWaiters->files.end();
    gWaiters->files[key].waiting.push_back(waiter);
    if (!helperRuns) std::thread(ServeFile, key).detach();
  } catch (...) {
    if (waiter != nullptr) {
      const auto found = gWaiters->files.find(key);
      if (found != gWaiters->files.end()) {
        Forget(found->second, waiter);
        if (found->second.waiting.empty() && found->second.serving == nullptr) gWaiters->files.erase(found);
      }
    }
    errno = EWOULDBLOCK;
    return false;
  }

  while (!waiter->done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const auto found = gWaiters->files.find(key);
    const bool helperServesAGoneCaller = !waiter->taken && found != gWaiters->files.end() &&
                                         found->second.serving != nullptr && found->second.serving->gaveUp;
    if (!helperServesAGoneCaller) {
      waiter->changed.wait_until(held, deadline);
      continue;
    }
    waiter->changed.wait_until(held, std::min(deadline, now + kRetryStep));
    if (waiter->done || waiter->taken) continue;
    held.unlock();
    const bool locked = TryLock(fd, lock);
    held.lock();
    if (locked) {
      // Still queued (the helper takes no one without the mutex, and this caller was not taken
      // before it): it leaves the queue with the lock.
      if (!waiter->taken) {
        Forget(gWaiters->files[key], waiter);
        return true;
      }
      // Taken meanwhile: the helper's flock on the same description returns at once.
    }
  }
  if (!waiter->done) {
    waiter->gaveUp = true;
    if (!waiter->taken) Forget(gWaiters->files[key], waiter);
    errno = EWOULDBLOCK;
    return false;
  }
  if (waiter->error != 0) {
    errno = waiter->error;
    return false;
  }
  return true;
}

void PrepareLockWaitForFork() { gWaiters->lock.lock(); }

void LockWaitAfterForkInParent() { gWaiters->lock.unlock(); }

void LockWaitAfterForkInChild() {
  // The helpers stayed with the parent; their queues and conditions are left as they were.
  gWaiters = new TWaiters;
}

}  // namespace apprepo

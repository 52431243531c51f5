// posix: the log's append-only open, the process's identity, and inotify.
#include "platform/ChangeNotice.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/posix/InjectedFault.h"

namespace apprepo {
namespace {

// O_NOFOLLOW refuses a link at the name; O_NONBLOCK keeps a pipe put there from holding the open
// (and means nothing for a plain file, so it stays).
constexpr int kAppendFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The open file when it is a plain file, its length in size; -1 (closed) otherwise.
int KeepRegular(int fd, int64_t& size) {
  struct stat status {};
  if (fd < 0) return -1;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = static_cast<int64_t>(status.st_size);
  return fd;
}

}  // namespace

FileHandle OpenForAppend(const std::string& path, const FileHandle& owner, int64_t& size) {
  if (InjectedFailure({faults::FileOp::Open, path, nullptr, nullptr, 0, true})) return FileHandle();
  const std::string hostPath = HostPath(path);
  int fd = KeepRegular(::open(hostPath.c_str(), kAppendFlags), size);
  if (fd >= 0) return FileHandle(fd, path);
  if (errno != ENOENT) return FileHandle();
  if (InjectedFailure({faults::FileOp::Create, path})) return FileHandle();
  // Exclusive: a file or a link another process put there meanwhile is not taken for ours.
  fd = KeepRegular(::open(hostPath.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0600), size);
  if (fd < 0) return FileHandle();
  FileHandle file(fd, path);
  if (!CopyOwnerAndMode(owner, file)) {
    // A log nobody else may read is worse than none: leave none.
    ::unlink(hostPath.c_str());
    return FileHandle();
  }
  return file;
}

ProcessIdentity CurrentProcessIdentity() {
  static std::mutex lock;
  static bool known = false;
  static uid_t knownUser = 0;
  static ProcessIdentity identity;
  const std::lock_guard<std::mutex> held(lock);
  const uid_t user = ::geteuid();
  if (!known || user != knownUser) {
    identity.userId = std::to_string(user);
    identity.userName.clear();
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      identity.userName = found->pw_name;
    }
    char program[4096];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program);
    identity.program = length > 0 && static_cast<size_t>(length) < sizeof program ? std::string(program, length) : "";
    known = true;
    knownUser = user;
  }
  // Asked every time: a forked child is another process.
  identity.processId = static_cast<uint32_t>(::getpid());
  return identity;
}

int64_t UtcMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

FolderWatch::FolderWatch(const std::string& folder) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  constexpr uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  if (::inotify_add_watch(fd, HostPath(folder).c_str(), kEvents) < 0) {
    ::close(fd);
    return;
  }
  native_ = fd;
}

FolderWatch::~FolderWatch() {
  if (IsOpen()) ::close(static_cast<int>(native_));
}

FolderWatch::FolderWatch(FolderWatch&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

FolderWatch& FolderWatch::operator=(FolderWatch&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, kClosed);
  }
  return *this;
}

FolderWatch::Wake FolderWatch::Wait(uint32_t milliseconds) {
  if (!IsOpen()) return Wake::Failed;
  const int fd = static_cast<int>(native_);
  const int64_t deadline = SteadyMilliseconds() + milliseconds;
  for (;;) {
    int wait = -1;
    if (milliseconds != kForever) {
      const int64_t left = deadline - SteadyMilliseconds();
      wait = left > 0 ? static_cast<int>(left < 0x7FFFFFFF ? left : 0x7FFFFFFF) : 0;
    }
    struct pollfd ready {fd, POLLIN, 0};
    const int woke = ::poll(&ready, 1, wait);
    if (woke < 0 && errno == EINTR) continue;
    if (woke < 0) return Wake::Failed;
    if (woke == 0) return Wake::Timeout;
    // Every queued event at once: one wake for a burst of them.
    alignas(struct inotify_event) char events[4096];
    while (::read(fd, events, sizeof events) > 0) {
    }
    return Wake::Changed;
  }
}

}  // namespace apprepo

// Opening and creating files with Windows-like sharing, emulated by flock(2):
// an open that allows no sharing holds LOCK_EX, any other open LOCK_SH, and a lock
// that cannot be had at once is a sharing violation.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/posix/ErrorText.h"
#include "platform/posix/InjectedFault.h"

namespace apprepo {
namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask

OpenFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return OpenFailure::NotFound;
    case EWOULDBLOCK: return OpenFailure::SharingViolation;
    case EACCES:
    case EPERM:
    case EROFS: return OpenFailure::AccessDenied;
    default: return OpenFailure::Other;
  }
}

// Opens path with flags and takes the sharing lock; -1 with errno set when either fails.
int OpenLocked(const std::string& hostPath, int flags, int lock) {
  const int fd = ::open(hostPath.c_str(), flags | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return -1;
  struct stat status {};
  int error = 0;
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = EISDIR;  // Windows opens no folder as a file
  } else {
    while (::flock(fd, lock | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
  }
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void Report(OpenFailure* failure, OpenFailure value) {
  if (failure != nullptr) *failure = value;
}

}  // namespace

FileHandle OpenExistingFile(const std::string& path, bool readWrite, FileShare share, OpenFailure* failure) {
  if (InjectedFailure({faults::FileOp::Open, path, nullptr, nullptr, 0, readWrite})) {
    Report(failure, FailureOf(errno));
    return FileHandle();
  }
  const int lock = share == FileShare::None ? LOCK_EX : LOCK_SH;
  const int fd = OpenLocked(HostPath(path), readWrite ? O_RDWR : O_RDONLY, lock);
  if (fd < 0) {
    Report(failure, FailureOf(errno));
    return FileHandle();
  }
  Report(failure, OpenFailure::None);
  return FileHandle(fd, path);
}

FileHandle CreateNewFile(const std::string& path, OpenFailure* failure, std::string* reason) {
  // Lock before truncating, so that creating never empties a file another holder has open.
  int fd = InjectedFailure({faults::FileOp::Create, path}) ? -1 : OpenLocked(HostPath(path), O_RDWR | O_CREAT, LOCK_EX);
  if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = -1;
  }
  if (fd < 0) {
    const int error = errno;
    Report(failure, FailureOf(error));
    if (reason != nullptr) *reason = ErrorText(error);
    return FileHandle();
  }
  Report(failure, OpenFailure::None);
  if (reason != nullptr) reason->clear();
  return FileHandle(fd, path);
}

}  // namespace apprepo

// Opening and creating files with Windows-like sharing, emulated by flock(2): an open that allows
// no sharing holds LOCK_EX, any other open LOCK_SH, and a lock that cannot be had is a sharing
// violation. A lock belongs to the open file, not to its name, so once it is held the name must
// still lead to that file: a rename over the name in between would leave this process holding a
// file nobody else will ever see. Files the library makes beside a table are made afresh, never
// through a link: a folder others may write could hold a link to any file the caller may write.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/posix/Descriptors.h"
#include "platform/posix/ErrorText.h"
#include "platform/posix/InjectedFault.h"
#include "platform/posix/LockWait.h"

namespace apprepo {
namespace {

// Readable by every user: the register is the machine's, whatever the creator's umask.
constexpr mode_t kNewFileMode = 0644;
// Renames over the name between an open and its lock, in a row, before the open gives up.
constexpr int kRenamedAttempts = 64;

OpenFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return OpenFailure::NotFound;
    case EWOULDBLOCK: return OpenFailure::SharingViolation;
    case EACCES:
    case EPERM:
    case EROFS: return OpenFailure::AccessDenied;
    case EEXIST: return OpenFailure::Exists;
    default: return OpenFailure::Other;
  }
}

// Closes fd keeping errno.
void CloseKeepingError(int fd) { CloseDescriptor(fd); }

enum class Held : uint8_t { Yes, Failed, Renamed };

// Takes the sharing lock on the freshly opened fd and checks that hostPath still names it.
Held LockAndCheckName(int fd, const std::string& path, const std::string& hostPath, int lock, SharingWait wait) {
  struct stat held {};
  if (::fstat(fd, &held) != 0) return Held::Failed;
  if (!S_ISREG(held.st_mode)) {
    errno = EISDIR;  // Windows opens no folder as a file
    return Held::Failed;
  }
  faults::PauseAt(faults::PausePoint::BeforeLock, path);
  if (!TakeLock(fd, lock, wait == SharingWait::UntilDeadline ? SharingWaitLeft() : 0)) return Held::Failed;
  struct stat named {};
  if (::stat(hostPath.c_str(), &named) != 0) {
    if (errno == ENOENT) return Held::Renamed;
    return Held::Failed;
  }
  return named.st_dev == held.st_dev && named.st_ino == held.st_ino ? Held::Yes : Held::Renamed;
}

// Opens hostPath with flags and takes the sharing lock on the file the name leads to; -1 with
// errno set when it cannot.
int OpenLocked(const std::string& path, const std::string& hostPath, int flags, int lock, SharingWait wait) {
  for (int attempt = 0;; ++attempt) {
    const int fd = OpenDescriptor(hostPath.c_str(), flags, kNewFileMode);
    if (fd < 0) return -1;
    const Held held = LockAndCheckName(fd, path, hostPath, lock, wait);
    if (held == Held::Yes) return fd;
    if (held == Held::Failed) {
      CloseKeepingError(fd);
      return -1;
    }
    CloseDescriptor(fd);
    if (attempt + 1 >= kRenamedAttempts) {
      errno = EWOULDBLOCK;  // the name keeps changing under us: as good as held
      return -1;
    }
  }
}

// A file this process has just made: a regular file of the effective user's with one name, so that
// nothing written to it lands in a file someone else linked there. errno set when not.
bool IsOwnNewFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid()) {
    errno = EEXIST;
    return false;
  }
  return true;
}

// Makes the file at hostPath with O_EXCL, not following a link, and holds it without sharing.
// What is already at the path is removed first: a link, or a regular file no open holds (a
// leftover of the library's, or a name someone else made); a file held by another open is left
// as it is (EWOULDBLOCK). -1 with errno set when it cannot.
int CreateAfresh(const std::string& path, const std::string& hostPath) {
  for (int attempt = 0; attempt < kRenamedAttempts; ++attempt) {
    const int fd = OpenDescriptor(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kNewFileMode);
    if (fd >= 0) {
      const Held held = ::fchmod(fd, kNewFileMode) == 0 && IsOwnNewFile(fd)
                            ? LockAndCheckName(fd, path, hostPath, LOCK_EX, SharingWait::No)
                            : Held::Failed;
      if (held == Held::Yes) return fd;
      if (held == Held::Failed) {
        CloseKeepingError(fd);
        return -1;
      }
      CloseDescriptor(fd);  // opened by another before this lock, then renamed away: start over
      continue;
    }
    if (errno != EEXIST) return -1;
    struct stat there {};
    if (::lstat(hostPath.c_str(), &there) != 0) {
      if (errno == ENOENT) continue;
      return -1;
    }
    if (S_ISREG(there.st_mode)) {
      // Removed only while this process holds it, so that no holder's file loses its name.
      const int old = OpenDescriptor(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (old < 0) {
        if (errno == ENOENT || errno == ELOOP) continue;
        return -1;
      }
      const Held held = LockAndCheckName(old, path, hostPath, LOCK_EX, SharingWait::No);
      const bool removed = held == Held::Yes && ::unlink(hostPath.c_str()) == 0;
      if (held == Held::Failed || (held == Held::Yes && !removed)) {
        CloseKeepingError(old);
        return -1;
      }
      CloseDescriptor(old);
      continue;
    }
    if (S_ISLNK(there.st_mode)) {
      if (::unlink(hostPath.c_str()) != 0 && errno != ENOENT) return -1;
      continue;
    }
    errno = S_ISDIR(there.st_mode) ? EISDIR : EEXIST;  // a folder, a device or a pipe: not ours to remove
    return -1;
  }
  errno = EWOULDBLOCK;  // the name keeps changing under us: as good as held
  return -1;
}

void Report(OpenFailure* failure, OpenFailure value) {
  if (failure != nullptr) *failure = value;
}

int LockOf(FileShare share) { return share == FileShare::None ? LOCK_EX : LOCK_SH; }

}  // namespace

FileHandle OpenExistingFile(const std::string& path, bool readWrite, FileShare share, OpenFailure* failure,
                            SharingWait wait) {
  if (InjectedFailure({faults::FileOp::Open, path, nullptr, nullptr, 0, readWrite})) {
    Report(failure, FailureOf(errno));
    return FileHandle();
  }
  // What is opened for writing is the library's own file, beside which others may have planted a
  // name: a symbolic link is not followed (a table replaced by a rename loses such a link anyway).
  // Second names are left alone: backups keep hard links, and where hard links are protected
  // (Linux's default) nobody links a file they may not write. Reading follows links, for the tools.
  const int fd = OpenLocked(path, HostPath(path), readWrite ? O_RDWR | O_NOFOLLOW : O_RDONLY, LockOf(share), wait);
  if (fd < 0) {
    Report(failure, FailureOf(errno));
    return FileHandle();
  }
  Report(failure, OpenFailure::None);
  return FileHandle(fd, path);
}

FileHandle OpenFileUnlocked(const std::string& path) {
  if (InjectedFailure({faults::FileOp::Open, path})) return FileHandle();
  const int fd = OpenDescriptor(HostPath(path).c_str(), O_RDONLY);
  return fd < 0 ? FileHandle() : FileHandle(fd, path);
}

FileHandle CreateNewFile(const std::string& path, OpenFailure* failure, std::string* reason) {
  int fd = -1;
  if (!InjectedFailure({faults::FileOp::Create, path})) fd = CreateAfresh(path, HostPath(path));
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

FileHandle CreateExclusiveFile(const std::string& path, FileShare share, OpenFailure* failure) {
  if (InjectedFailure({faults::FileOp::Create, path})) {
    Report(failure, OpenFailure::Other);
    return FileHandle();
  }
  faults::PauseAt(faults::PausePoint::BeforeCreate, path);
  const std::string hostPath = HostPath(path);
  const int fd = OpenDescriptor(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kNewFileMode);
  if (fd < 0) {
    Report(failure, FailureOf(errno));
    return FileHandle();
  }
  // Another process may have opened the new file before this lock: it is theirs to use then, and
  // this create reports the file held rather than taking it for an empty one.
  const Held held = ::fchmod(fd, kNewFileMode) == 0 && IsOwnNewFile(fd)
                        ? LockAndCheckName(fd, path, hostPath, LockOf(share), SharingWait::No)
                        : Held::Failed;
  if (held != Held::Yes) {
    const OpenFailure why = held == Held::Renamed ? OpenFailure::SharingViolation : FailureOf(errno);
    CloseDescriptor(fd);
    Report(failure, why);
    return FileHandle();
  }
  Report(failure, OpenFailure::None);
  return FileHandle(fd, path);
}

bool CopyOwnerAndMode(const FileHandle& from, const FileHandle& to) {
  struct stat status {};
  if (!from.IsOpen() || !to.IsOpen() || ::fstat(static_cast<int>(from.Native()), &status) != 0) return false;
  const int fd = static_cast<int>(to.Native());
  struct stat current {};
  if (::fstat(fd, &current) != 0) return false;
  // Only root can give a file away; anyone else's files are theirs already.
  if ((current.st_uid != status.st_uid || current.st_gid != status.st_gid) &&
      ::fchown(fd, status.st_uid, status.st_gid) != 0 && errno != EPERM) {
    return false;
  }
  return ::fchmod(fd, status.st_mode & 07777) == 0;
}

}  // namespace apprepo

/* An LD_PRELOAD library that records every call by which a program changes files under one folder:
 * what it opens, writes (with the bytes and where), cuts, pushes, renames, links, removes and
 * makes. The power-cut replayer (powercut.py) builds from this record the states a power cut could
 * leave on the disk.
 *
 *   POWERCUT_LOG   the record, appended to
 *   POWERCUT_ROOT  an absolute folder: only calls on paths below it are recorded
 *   POWERCUT_STOP_AT_PUSH=N  optional: the program ends at once (exit 137, as if killed) after its
 *                  Nth push of a file below the root, e.g. a flush stopped at its commit point
 *
 * Each entry is one text line "<call> <number> <number> <length>" and then <length> raw bytes:
 *   open FD 0|1 (1: a folder)  PATH       write FD OFFSET  DATA
 *   trunc FD LENGTH                       push FD 0        (fsync and fdatasync alike)
 *   close FD 0                            rename 0 0  FROM\0TO     link 0 0  FROM\0TO
 *   unlink 0 0  PATH                      mkdir 0 0  PATH
 * Only calls that succeeded are recorded, after they returned. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kMaxWatched = 65536 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int logFd = -1;
static char root[PATH_MAX];
static size_t rootLength;
static unsigned char watched[kMaxWatched]; /* descriptors opened on a path below the root */

#define REAL(name) ((__typeof__(&name))real(#name))

static void* real(const char* name) {
  void* function = dlsym(RTLD_NEXT, name);
  if (function == NULL) {
    fprintf(stderr, "powercut_shim: no %s\n", name);
    abort();
  }
  return function;
}

static ssize_t RealWrite(int fd, const void* data, size_t n) {
  static ssize_t (*function)(int, const void*, size_t);
  if (function == NULL) function = REAL(write);
  return function(fd, data, n);
}

/* Opens the record once; false when no record is asked for. */
static int Ready(void) {
  if (logFd >= 0) return 1;
  const char* logPath = getenv("POWERCUT_LOG");
  const char* rootPath = getenv("POWERCUT_ROOT");
  if (logPath == NULL || rootPath == NULL) return 0;
  static int (*openFunction)(const char*, int, ...);
  if (openFunction == NULL) openFunction = REAL(open);
  const int fd = openFunction(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  /* Far from the descriptors the program uses, so that none of its calls mean the record. */
  logFd = fcntl(fd, F_DUPFD_CLOEXEC, 900);
  close(fd);
  snprintf(root, sizeof root, "%s", rootPath);
  rootLength = strlen(root);
  while (rootLength > 1 && root[rootLength - 1] == '/') root[--rootLength] = '\0';
  return logFd >= 0;
}

static void WriteAll(const void* data, size_t n) {
  const char* bytes = data;
  while (n > 0) {
    const ssize_t count = RealWrite(logFd, bytes, n);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) abort(); /* a record with a hole would describe another run */
    bytes += count;
    n -= (size_t)count;
  }
}

static void Record(const char* call, long long a, long long b, const void* data, size_t n,
                   const void* more, size_t moreLength) {
  char line[128];
  const size_t total = n + (more != NULL ? moreLength + 1 : 0);
  const int length = snprintf(line, sizeof line, "%s %lld %lld %zu\n", call, a, b, total);
  WriteAll(line, (size_t)length);
  if (n > 0) WriteAll(data, n);
  if (more != NULL) {
    WriteAll("", 1);
    WriteAll(more, moreLength);
  }
}

/* The absolute form of path (relative to dirfd or the working folder), lexically. */
static void Absolute(int dirfd, const char* path, char* out) {
  if (path[0] == '/') {
    snprintf(out, PATH_MAX, "%s", path);
    return;
  }
  char base[PATH_MAX] = "";
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base) == NULL) base[0] = '\0';
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, base, sizeof base - 1);
    base[n > 0 ? n : 0] = '\0';
  }
  snprintf(out, PATH_MAX, "%s/%s", base, path);
}

static int Below(const char* absolute) {
  return strncmp(absolute, root, rootLength) == 0 && (absolute[rootLength] == '/' || absolute[rootLength] == '\0');
}

static void Opened(int dirfd, const char* path, int fd) {
  if (fd < 0 || !Ready()) return;
  char absolute[PATH_MAX];
  Absolute(dirfd, path, absolute);
  pthread_mutex_lock(&lock);
  if (fd < kMaxWatched) watched[fd] = 0;
  if (Below(absolute) && fd < kMaxWatched) {
    struct stat status;
    const int folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    watched[fd] = 1;
    Record("open", fd, folder, absolute, strlen(absolute), NULL, 0);
  }
  pthread_mutex_unlock(&lock);
}

static int Watched(int fd) { return fd >= 0 && fd < kMaxWatched && logFd >= 0 && watched[fd]; }

static void OnFd(const char* call, int fd, long long value, const void* data, size_t n) {
  if (!Watched(fd)) return;
  pthread_mutex_lock(&lock);
  Record(call, fd, value, data, n, NULL, 0);
  pthread_mutex_unlock(&lock);
}

static void OnPaths(const char* call, int fromDir, const char* from, int toDir, const char* to) {
  if (!Ready()) return;
  char a[PATH_MAX], b[PATH_MAX];
  Absolute(fromDir, from, a);
  if (to != NULL) Absolute(toDir, to, b);
  if (!Below(a) && !(to != NULL && Below(b))) return;
  pthread_mutex_lock(&lock);
  Record(call, 0, 0, a, strlen(a), to != NULL ? b : NULL, to != NULL ? strlen(b) : 0);
  pthread_mutex_unlock(&lock);
}

static mode_t ModeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

static void Truncated(int fd, int flags) {
  if (fd >= 0 && (flags & O_TRUNC) && Watched(fd)) OnFd("trunc", fd, 0, NULL, 0);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  const int fd = REAL(open)(path, flags, mode);
  const int error = errno;
  Opened(AT_FDCWD, path, fd);
  Truncated(fd, flags);
  errno = error;
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  const int fd = REAL(open64)(path, flags, mode);
  const int error = errno;
  Opened(AT_FDCWD, path, fd);
  Truncated(fd, flags);
  errno = error;
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  const int fd = REAL(openat)(dirfd, path, flags, mode);
  const int error = errno;
  Opened(dirfd, path, fd);
  Truncated(fd, flags);
  errno = error;
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  const int fd = REAL(openat64)(dirfd, path, flags, mode);
  const int error = errno;
  Opened(dirfd, path, fd);
  Truncated(fd, flags);
  errno = error;
  return fd;
}

int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }
int creat64(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

ssize_t write(int fd, const void* data, size_t n) {
  const ssize_t count = RealWrite(fd, data, n);
  const int error = errno;
  // Where the bytes went, from the position after them: an O_APPEND write goes to the end, not to
  // the position before it.
  const off_t at = count > 0 && Watched(fd) ? lseek(fd, 0, SEEK_CUR) - count : 0;
  if (count > 0) OnFd("write", fd, (long long)at, data, (size_t)count);
  errno = error;
  return count;
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t at) {
  const ssize_t count = REAL(pwrite)(fd, data, n, at);
  const int error = errno;
  if (count > 0) OnFd("write", fd, (long long)at, data, (size_t)count);
  errno = error;
  return count;
}

ssize_t pwrite64(int fd, const void* data, size_t n, off_t at) {
  const ssize_t count = REAL(pwrite64)(fd, data, n, at);
  const int error = errno;
  if (count > 0) OnFd("write", fd, (long long)at, data, (size_t)count);
  errno = error;
  return count;
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  off_t at = Watched(fd) ? lseek(fd, 0, SEEK_CUR) : 0;
  const ssize_t written = REAL(writev)(fd, pieces, count);
  const int error = errno;
  ssize_t left = written;
  for (int i = 0; i < count && left > 0; ++i) {
    const size_t n = pieces[i].iov_len < (size_t)left ? pieces[i].iov_len : (size_t)left;
    OnFd("write", fd, (long long)at, pieces[i].iov_base, n);
    at += (off_t)n;
    left -= (ssize_t)n;
  }
  errno = error;
  return written;
}

int ftruncate(int fd, off_t length) {
  const int result = REAL(ftruncate)(fd, length);
  const int error = errno;
  if (result == 0) OnFd("trunc", fd, (long long)length, NULL, 0);
  errno = error;
  return result;
}

int ftruncate64(int fd, off_t length) {
  const int result = REAL(ftruncate64)(fd, length);
  const int error = errno;
  if (result == 0) OnFd("trunc", fd, (long long)length, NULL, 0);
  errno = error;
  return result;
}

/* After a push: the record, and the end of the program when it is the push asked for. */
static void Pushed(int fd) {
  if (!Watched(fd)) return;
  OnFd("push", fd, 0, NULL, 0);
  struct stat status;
  const char* stop = getenv("POWERCUT_STOP_AT_PUSH");
  static long pushes;
  if (stop != NULL && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ++pushes == atol(stop)) _exit(137);
}

int fsync(int fd) {
  const int result = REAL(fsync)(fd);
  const int error = errno;
  if (result == 0) Pushed(fd);
  errno = error;
  return result;
}

int fdatasync(int fd) {
  const int result = REAL(fdatasync)(fd);
  const int error = errno;
  if (result == 0) Pushed(fd);
  errno = error;
  return result;
}

int close(int fd) {
  const int was = Watched(fd);
  if (was) {
    pthread_mutex_lock(&lock);
    Record("close", fd, 0, NULL, 0, NULL, 0);
    watched[fd] = 0;
    pthread_mutex_unlock(&lock);
  }
  return REAL(close)(fd);
}

int rename(const char* from, const char* to) {
  const int result = REAL(rename)(from, to);
  const int error = errno;
  if (result == 0) OnPaths("rename", AT_FDCWD, from, AT_FDCWD, to);
  errno = error;
  return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  const int result = REAL(renameat)(fromDir, from, toDir, to);
  const int error = errno;
  if (result == 0) OnPaths("rename", fromDir, from, toDir, to);
  errno = error;
  return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  const int result = REAL(renameat2)(fromDir, from, toDir, to, flags);
  const int error = errno;
  if (result == 0) OnPaths("rename", fromDir, from, toDir, to);
  errno = error;
  return result;
}

int link(const char* from, const char* to) {
  const int result = REAL(link)(from, to);
  const int error = errno;
  if (result == 0) OnPaths("link", AT_FDCWD, from, AT_FDCWD, to);
  errno = error;
  return result;
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  const int result = REAL(linkat)(fromDir, from, toDir, to, flags);
  const int error = errno;
  if (result == 0) OnPaths("link", fromDir, from, toDir, to);
  errno = error;
  return result;
}

int unlink(const char* path) {
  const int result = REAL(unlink)(path);
  const int error = errno;
  if (result == 0) OnPaths("unlink", AT_FDCWD, path, AT_FDCWD, NULL);
  errno = error;
  return result;
}

int unlinkat(int dirfd, const char* path, int flags) {
  const int result = REAL(unlinkat)(dirfd, path, flags);
  const int error = errno;
  if (result == 0) OnPaths((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dirfd, path, AT_FDCWD, NULL);
  errno = error;
  return result;
}

int mkdir(const char* path, mode_t mode) {
  const int result = REAL(mkdir)(path, mode);
  const int error = errno;
  if (result == 0) OnPaths("mkdir", AT_FDCWD, path, AT_FDCWD, NULL);
  errno = error;
  return result;
}

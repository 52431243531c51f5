// Whole-file operations, folders and the last error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "platform/posix/ErrorText.h"
#include "platform/posix/InjectedFault.h"

namespace apprepo {
namespace {

// Readable and searchable by every user, writable by the owner alone, whatever the umask: the
// register in it is the machine's, and a folder others may write lets them plant links there.
constexpr mode_t kNewFolderMode = 0755;

// stat follows symbolic links, so a link to a folder counts as one.
bool IsFolder(const std::string& hostPath) {
  struct stat status {};
  return ::stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Renames without ever replacing: renameat2 where the kernel and file system have it,
// else a hard link (which refuses an existing target) and the removal of the old name.
bool RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only errors that can mean the flag or call is unsupported lead on to the hard link; others,
  // such as EEXIST for a taken target, are final.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
#endif
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  // If the old name cannot be removed, the new one is taken back so that the file does not keep
  // both. The first error is saved because the second unlink may overwrite errno.
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    errno = error;
    return false;
  }
  return true;
}

}  // namespace


// EWOULDBLOCK is what TakeLock leaves in errno when another holder keeps the lock past the wait.
std::string ErrorText(int error) {
  if (error == EWOULDBLOCK) {
    return "The process cannot access the file because it is being used by another process";
  }
  return std::strerror(error);
}

bool DeleteFileAt(const std::string& path) {
  if (InjectedFailure({faults::FileOp::Delete, path})) return false;
  return ::unlink(HostPath(path).c_str()) == 0;
}

// The observer sees the caller's paths, before HostPath converts them.
bool RenameFile(const std::string& from, const std::string& to, bool replaceExisting) {
  if (InjectedFailure({faults::FileOp::Rename, from, nullptr, &to})) return false;
  const std::string hostFrom = HostPath(from), hostTo = HostPath(to);
  if (replaceExisting) return ::rename(hostFrom.c_str(), hostTo.c_str()) == 0;
  return RenameNoReplace(hostFrom, hostTo);
}

// A plain rename is enough here: descriptors open on the old target keep the old file, while the
// name leads to the new one.
bool ReplaceHeldFile(const std::string& from, const std::string& to) { return RenameFile(from, to, true); }

bool ReplaceHeldFile(FileHandle& fromFile, const std::string& to) {
  if (!RenameFile(fromFile.Path(), to, true)) return false;
  fromFile.SetPath(to);
  return true;
}

bool DiscardFile(const std::string& path) { return DeleteFileAt(path) || !FileExists(path); }

// Anything that is not a folder counts. False can also mean that stat failed for another reason,
// such as a folder that may not be searched.
bool FileExists(const std::string& path) {
  struct stat status {};
  return ::stat(HostPath(path).c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

FolderCheck CheckFolderForWriting(const std::string&) { return {}; }

// Adding an entry to a folder needs both write and search permission.
bool MayCreateFilesIn(const std::string& hostFolder) { return ::access(hostFolder.c_str(), W_OK | X_OK) == 0; }

bool CreateFolders(const std::string& path) {
  const std::string hostPath = HostPath(path);
  if (hostPath.empty()) return false;
  // Each prefix that ends before a separator is a folder to make, then the whole path.
  for (size_t end = 1; end <= hostPath.size(); ++end) {
    if (end < hostPath.size() && hostPath[end] != '/') continue;
    const std::string folder = hostPath.substr(0, end);
    if (::mkdir(folder.c_str(), kNewFolderMode) == 0) {
      // The umask narrowed it maybe; only a folder made here is changed, never one that was there.
      if (::chmod(folder.c_str(), kNewFolderMode) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  return IsFolder(hostPath);
}

bool CreateProtectedFolders(const std::string& path) { return CreateFolders(path); }

// Pushes the folder that holds path, not path itself, so that a new, renamed or deleted entry
// lasts.
bool PushFolderToDisk(const std::string& path) {
  if (InjectedFailure({faults::FileOp::FolderPush, path})) return false;
  const std::string hostPath = HostPath(path);
  const size_t slash = hostPath.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool pushed = ::fsync(fd) == 0;
  // close may change errno, and LastErrorText should report the fsync failure.
  const int error = errno;
  ::close(fd);
  errno = error;
  return pushed;
}

// Reads errno as it is now, so call it directly after the failure, before another system call
// replaces the value.
std::string LastErrorText() { return ErrorText(errno); }

}  // namespace apprepo

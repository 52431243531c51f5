#include "DocumentFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "platform/Platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace apprepo::cli {
namespace {

constexpr const char* kPartSuffix = ".~part";
constexpr size_t kChunkBytes = size_t{1} << 16;

std::string Named(const std::string& path) { return AnsiToUtf8(path); }

}  // namespace

bool ReadDocument(const std::string& source, std::string& text, std::string& reason) {
  text.clear();
  char chunk[kChunkBytes];
  if (source == kStandardStream) {
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) text.append(chunk, got);
    if (std::ferror(stdin)) {
      reason = "cannot read standard input";
      return false;
    }
    return true;
  }
  FileHandle file = OpenExistingFile(source, false, FileShare::ReadWrite);
  if (!file.IsOpen()) {
    reason = "cannot open " + Named(source) + ": " + AnsiToUtf8(LastErrorText());
    return false;
  }
  for (;;) {
    const int32_t got = file.Read(chunk, static_cast<int32_t>(sizeof chunk));
    if (got < 0) {
      reason = "cannot read " + Named(source) + ": " + AnsiToUtf8(LastErrorText());
      return false;
    }
    if (got == 0) return true;
    text.append(chunk, static_cast<size_t>(got));
  }
}

namespace {

#ifndef _WIN32
// The limit of links followed, as the kernel's own.
constexpr int kMaxLinks = 40;
constexpr const char* kProcFolder = "/proc/";

std::string SystemReason() { return std::strerror(errno); }

// The file the path finally names once every symbolic link is followed (it need not exist). A
// link into /proc ends the walk with throughProc set: those name open files (/dev/stdout leads to
// one), and only an open of the link itself reaches a pipe or a terminal.
std::string FollowLinks(std::string path, bool& throughProc) {
  throughProc = false;
  for (int links = 0; links < kMaxLinks; ++links) {
    // The folders on the way as they really are (/dev/fd is a link into /proc).
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      char folder[PATH_MAX];
      if (::realpath(path.substr(0, slash).c_str(), folder) != nullptr) path = folder + path.substr(slash);
    }
    if (path.rfind(kProcFolder, 0) == 0) {
      throughProc = true;
      return path;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    char link[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
    if (length < 0) return path;
    const std::string to(link, static_cast<size_t>(length));
    const size_t at = path.rfind('/');
    path = to.front() == '/' || at == std::string::npos ? to : path.substr(0, at + 1) + to;
  }
  return path;
}

// The descriptor a /proc/self/fd/N path (or /proc/PID/fd/N of this process) names, or -1. Written
// to as it is, it keeps what the caller made of it (its position, O_APPEND), which a fresh open of
// the path would not.
int OwnDescriptor(const std::string& path) {
  std::string own;
  for (const std::string& folder : {std::string("/proc/self/fd/"), "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
    if (path.rfind(folder, 0) == 0) own = folder;
  }
  if (own.empty()) return -1;
  const std::string digits = path.substr(own.size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

// Writes the text into what the path names as it is (a device, a pipe, a terminal).
bool WriteThrough(const std::string& path, std::string_view text, std::string& reason) {
  const int own = OwnDescriptor(path);
  const int fd = own >= 0 ? ::dup(own) : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = "cannot open " + Named(path) + ": " + SystemReason();
    return false;
  }
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      reason = "cannot write " + Named(path) + ": " + SystemReason();
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  if (::close(fd) != 0) {
    reason = "cannot write " + Named(path) + ": " + SystemReason();
    return false;
  }
  return true;
}

// The new file takes the owner and mode of the one it replaces; the owner first, as a change of
// owner clears the set-ID bits. An owner this user may not give is left as it is.
void KeepOwnerAndMode(const FileHandle& file, const struct stat& replaced) {
  const int fd = static_cast<int>(file.Native());
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0) {
    // Neither the owner nor the group is ours to give: the file stays this user's.
  }
  if (::fchmod(fd, replaced.st_mode & 07777) != 0) {
    // A mode this user may not set leaves the new file's own.
  }
}
#else
// What is no disk file (NUL, CON, a pipe) is written into as it is; false in written when the
// target is a disk file or does not exist, for the replacement in one step.
bool WriteThroughDevice(const std::string& path, std::string_view text, std::string& reason, bool& written) {
  written = false;
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  if (::GetFileType(file) == FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return true;
  }
  written = true;
  for (size_t done = 0; done < text.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, kChunkBytes));
    DWORD wrote = 0;
    if (!::WriteFile(file, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      reason = "cannot write " + Named(path) + ": " + AnsiToUtf8(LastErrorText());
      ::CloseHandle(file);
      return false;
    }
    done += wrote;
  }
  ::CloseHandle(file);
  return true;
}
#endif

}  // namespace

bool WriteDocument(const std::string& target, std::string_view text, std::string& reason) {
  if (target == kStandardStream) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      reason = "cannot write standard output";
      return false;
    }
    return true;
  }
  std::string destination = target;
#ifndef _WIN32
  // A link is followed, so that its target is replaced and the link stays; what is not a regular
  // file (a device, a pipe, /dev/stdout) is written into, never replaced.
  bool throughProc = false;
  destination = FollowLinks(HostPath(target), throughProc);
  struct stat existing {};
  const bool exists = ::stat(destination.c_str(), &existing) == 0;
  if ((exists && !S_ISREG(existing.st_mode)) || throughProc) return WriteThrough(destination, text, reason);
#else
  bool written = false;
  if (!WriteThroughDevice(destination, text, reason, written)) return false;
  if (written) return true;
#endif
  const std::string part = destination + kPartSuffix;
  std::string why;
  FileHandle file = CreateNewFile(part, nullptr, &why);
  if (!file.IsOpen()) {
    reason = "cannot create " + Named(part) + ": " + AnsiToUtf8(why.empty() ? LastErrorText() : why);
    return false;
  }
#ifndef _WIN32
  if (exists) KeepOwnerAndMode(file, existing);
#endif
  try {
    file.Write(text.data(), text.size());
    file.FlushToDisk();
  } catch (const std::exception& error) {
    file.Close();
    DeleteFileAt(part);
    reason = AnsiToUtf8(error.what());
    return false;
  }
  file.Close();
  if (!RenameFile(part, destination, true)) {
    reason = "cannot replace " + Named(destination) + ": " + AnsiToUtf8(LastErrorText());
    DeleteFileAt(part);
    return false;
  }
  PushFolderToDisk(destination);
  return true;
}

}  // namespace apprepo::cli

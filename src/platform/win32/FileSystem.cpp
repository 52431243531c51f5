// Whole-file operations, folders and the last error.
#include <cstdio>

#include "platform/Platform.h"
#include "platform/win32/InjectedFault.h"
#include "platform/win32/WinApi.h"

namespace apprepo {
namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace


std::string ErrorText(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text != nullptr) result.assign(text, length);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
    result.pop_back();
  }
  if (result.empty()) {
    char number[32];
    std::snprintf(number, sizeof number, "Windows error %lu", static_cast<unsigned long>(error));
    result = number;
  }
  return result;
}

bool DeleteFileAt(const std::string& path) {
  if (InjectedFailure({faults::FileOp::Delete, path})) return false;
  return ::DeleteFileA(path.c_str()) != 0;
}

bool RenameFile(const std::string& from, const std::string& to, bool replaceExisting) {
  if (InjectedFailure({faults::FileOp::Rename, from, nullptr, &to})) return false;
  // Write-through: the rename is on the disk when the call returns.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
  return ::MoveFileExA(from.c_str(), to.c_str(), flags) != 0;
}

bool ReplaceHeldFile(const std::string& from, const std::string& to) {
  const std::string aside = to + kReplacedSuffix;
  DeleteFileAt(aside);  // left by a replacement cut short; may be pending deletion still
  if (!RenameFile(to, aside, false)) return false;
  faults::PauseAt(faults::PausePoint::BetweenRenames, to);
  if (!RenameFile(from, to, false)) {
    const DWORD error = ::GetLastError();
    RenameFile(aside, to, false);
    ::SetLastError(error);
    return false;
  }
  // Held open, it goes when the last handle closes.
  DeleteFileAt(aside);
  return true;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MayCreateFilesIn(const std::string&) { return false; }

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  // Every prefix that ends before a separator, then the whole path; prefixes such as
  // "C:" or "\\server\share" cannot be created and need not be.
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && !IsSlash(path[end])) continue;
    ::CreateDirectoryA(path.substr(0, end).c_str(), nullptr);
  }
  return IsFolder(path);
}

// NTFS journals its folders, and renames are written through: nothing to push.
bool PushFolderToDisk(const std::string& path) { return !InjectedFailure({faults::FileOp::FolderPush, path}); }

std::string LastErrorText() { return ErrorText(::GetLastError()); }

}  // namespace apprepo

// Whole-file operations, folders and the last error.
#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/InjectedFault.h"
#include "platform/win32/WinApi.h"

#include <sddl.h>

namespace apprepo {
namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

using GetStatusFunction = ULONG(WINAPI*)();
using SetStatusFunction = void(WINAPI*)(LONG);

HMODULE Ntdll() {
  static const HMODULE module = ::GetModuleHandleW(L"ntdll.dll");
  return module;
}

// FILE_RENAME_INFO with its flags word (the headers give it only for newer targets); the same
// layout as the older form, whose first byte was ReplaceIfExists.
struct RenameInfoEx {
  DWORD Flags;
  HANDLE RootDirectory;
  DWORD FileNameLength;
  WCHAR FileName[1];
};
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Puts the held file at to in one step, the file there unlinked at once even while others hold it
// (POSIX semantics, Windows 10 1607 and later on NTFS). False with the last error set otherwise.
bool RenameHandleOver(HANDLE held, const std::string& to) {
  const std::wstring target = WidePath(to);
  std::vector<unsigned char> buffer(sizeof(RenameInfoEx) + target.size() * sizeof(WCHAR));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->Flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
  std::copy(target.begin(), target.end(), info->FileName);
  return ::SetFileInformationByHandle(held, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
}

// True when the one-step replacement is not there at all (older systems, FAT, network shares).
bool Unsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_INVALID_LEVEL;
}

// Set once the system refused the one-step replacement as unknown: the process goes on with two renames.
std::atomic<bool> oneStepUnsupported{false};

bool MoveOnce(const std::string& from, const std::string& to, bool replaceExisting) {
  if (InjectedFailure({faults::FileOp::Rename, from, nullptr, &to})) return false;
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replaceExisting ? MOVEFILE_REPLACE_EXISTING : 0);
  return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), flags) != 0;
}

// Opens the file at path only to flush it, so that its name is on the disk: NTFS commits a
// rename or a create to its log only lazily, and MOVEFILE_WRITE_THROUGH covers copying moves only.
// True when pushed, or when the file cannot be opened for writing for another reason than a
// refusal (a holder without write sharing, whose own push carries the name then; a name gone).
bool PushName(const std::string& path) {
  HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_ACCESS_DENIED;
  const bool pushed = ::FlushFileBuffers(file) != 0;
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  ::SetLastError(error);
  return pushed;
}

std::atomic<uint32_t> discarded{0};

}  // namespace

std::wstring WidePath(const std::string& path) {
  const std::u16string wide = AnsiToWide(path);
  return std::wstring(wide.begin(), wide.end());
}

uint32_t LastNtStatus() {
  static const auto get = reinterpret_cast<GetStatusFunction>(
      Ntdll() != nullptr ? reinterpret_cast<void*>(::GetProcAddress(Ntdll(), "RtlGetLastNtStatus")) : nullptr);
  return get != nullptr ? static_cast<uint32_t>(get()) : 0;
}

void SetLastFailure(DWORD error, uint32_t status) {
  static const auto set = reinterpret_cast<SetStatusFunction>(
      Ntdll() != nullptr ? reinterpret_cast<void*>(::GetProcAddress(Ntdll(), "RtlSetLastWin32ErrorAndNtStatusFromNtStatus"))
                         : nullptr);
  if (set != nullptr) set(static_cast<LONG>(status));
  ::SetLastError(error);
}

bool TransientFailure(DWORD error, bool renaming) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return true;
    case ERROR_ACCESS_DENIED: return renaming || LastNtStatus() == kStatusDeletePending;
    default: return false;
  }
}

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
  // A delete that meets a scanner's handle, or a name still pending an earlier deletion, is tried
  // again while the call may wait; a delete of a file with delete sharing succeeds at once.
  return RetryWithinBudget(
      [&] {
        const faults::Verdict verdict = faults::Consult({faults::FileOp::Delete, path});
        // Deleted as far as the caller can tell: the name stays until the last handle closes.
        if (verdict.kind == faults::Verdict::DeletePending) return true;
        if (InjectedFailure(verdict)) return false;
        return ::DeleteFileW(WidePath(path).c_str()) != 0;
      },
      true);
}

bool DiscardFile(const std::string& path) {
  if (!FileExists(path)) return true;
  // Renamed to a name of its own first: a file that stays pending deletion (a scanner holds it;
  // always so before Windows 10 1903) then no longer blocks its name.
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".~del%08lx%04x", static_cast<unsigned long>(::GetCurrentProcessId()),
                static_cast<unsigned>(discarded.fetch_add(1) & 0xFFFF));
  const std::string aside = path + suffix;
  if (!MoveOnce(path, aside, false)) return DeleteFileAt(path) || !FileExists(path);
  DeleteFileAt(aside);  // should it fail, a file of no name of ours is left, never the name
  return true;
}

bool RenameFile(const std::string& from, const std::string& to, bool replaceExisting) {
  if (!RetryWithinBudget([&] { return MoveOnce(from, to, replaceExisting); }, true)) return false;
  // The rename succeeded: a failed push is reported as the next PushFolderToDisk would.
  PushName(to);
  return true;
}

bool ReplaceHeldFile(FileHandle& fromFile, const std::string& to) {
  const std::string from = fromFile.Path();
  // A handle of the held file for the rename alone: delete access is all it needs, and every
  // open of the library shares it.
  HANDLE renaming = oneStepUnsupported.load()
                        ? INVALID_HANDLE_VALUE
                        : ::CreateFileW(WidePath(from).c_str(), DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (renaming != INVALID_HANDLE_VALUE) {
    const bool replaced = RetryWithinBudget(
        [&] {
          if (InjectedFailure({faults::FileOp::Rename, from, &fromFile, &to})) return false;
          if (RenameHandleOver(renaming, to)) return true;
          if (Unsupported(::GetLastError())) oneStepUnsupported.store(true);
          return false;
        },
        true);
    const DWORD error = ::GetLastError();
    ::CloseHandle(renaming);
    ::SetLastError(error);
    if (replaced) {
      // The handle now holds the name: pushing it puts the rename on the disk.
      ::FlushFileBuffers(AsHandle(fromFile.Native()));
      fromFile.SetPath(to);
      return true;
    }
    if (!oneStepUnsupported.load()) return false;
  }
  if (!ReplaceHeldFile(from, to)) return false;
  ::FlushFileBuffers(AsHandle(fromFile.Native()));
  fromFile.SetPath(to);
  return true;
}

bool ReplaceHeldFile(const std::string& from, const std::string& to) {
  const std::string aside = to + kReplacedSuffix;
  // Left by a replacement cut short, when the table is there again: only a copy.
  if (!DiscardFile(aside)) return false;
  if (!RetryWithinBudget([&] { return MoveOnce(to, aside, false); }, true)) return false;
  faults::PauseAt(faults::PausePoint::BetweenRenames, to);
  if (!RetryWithinBudget([&] { return MoveOnce(from, to, false); }, true)) {
    const DWORD error = ::GetLastError();
    // Back in place, or the table stays missing with both copies kept: the next open recovers
    // from them.
    RetryWithinBudget([&] { return MoveOnce(aside, to, false); }, true);
    ::SetLastError(error);
    return false;
  }
  // Held open, it goes when the last handle closes.
  DiscardFile(aside);
  return true;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MayCreateFilesIn(const std::string&) { return false; }

namespace {

// Every prefix that ends before a separator, then the whole path; prefixes such as "C:" or
// "\\server\share" cannot be created and need not be.
bool MakeFolders(const std::string& path, SECURITY_ATTRIBUTES* attributes) {
  if (path.empty()) return false;
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && !IsSlash(path[end])) continue;
    ::CreateDirectoryW(WidePath(path.substr(0, end)).c_str(), attributes);
  }
  return IsFolder(path);
}

// Not inherited from C:\, whose rules let every user make folders and change what they made.
// 0x1200a9: read, list and traverse.
constexpr const wchar_t* kOwnedRules = L"O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr const wchar_t* kRules = L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

}  // namespace

bool CreateFolders(const std::string& path) { return MakeFolders(path, nullptr); }

bool CreateProtectedFolders(const std::string& path) {
  for (const wchar_t* rules : {kOwnedRules, kRules}) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules, SDDL_REVISION_1, &descriptor, nullptr)) continue;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // A caller who may not give the folder to the Administrators (ERROR_INVALID_OWNER) makes it
    // with the rules alone.
    const bool made = MakeFolders(path, &attributes);
    ::LocalFree(descriptor);
    if (made) return true;
  }
  return false;
}

// NTFS journals its folders; a new or renamed name is pushed through a handle of the file.
bool PushFolderToDisk(const std::string& path) {
  if (InjectedFailure({faults::FileOp::FolderPush, path})) return false;
  return PushName(path);
}

std::string LastErrorText() { return ErrorText(::GetLastError()); }

}  // namespace apprepo

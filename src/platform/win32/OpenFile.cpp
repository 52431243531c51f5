// Opening and creating files with CreateFileA and Windows' own sharing.
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/Platform.h"
#include "platform/win32/InjectedFault.h"
#include "platform/win32/WinApi.h"

namespace apprepo {
namespace {

static_assert(static_cast<DWORD>(FileShare::Read) == FILE_SHARE_READ, "FileShare bits are Windows' share flags");
static_assert(static_cast<DWORD>(FileShare::Write) == FILE_SHARE_WRITE, "FileShare bits are Windows' share flags");

// How long a waiting open sleeps between two tries once it is first in the turnstile.
constexpr DWORD kTurnstileStepMilliseconds = 1;

OpenFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OpenFailure::NotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return OpenFailure::SharingViolation;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return OpenFailure::AccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return OpenFailure::Exists;
    default: return OpenFailure::Other;
  }
}

void Report(OpenFailure* failure, OpenFailure value) {
  if (failure != nullptr) *failure = value;
}

// Delete sharing lets a rewrite replace the file while it still holds it (ReplaceHeldFile).
HANDLE OpenOnce(const std::string& path, DWORD access, FileShare share) {
  return ::CreateFileA(path.c_str(), access, static_cast<DWORD>(share) | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The turnstile of a path: a named mutex that the waiting opens of every process pass one at a
// time, in the order the system queues them, so that a waiter is not overtaken forever by
// openers that come later. Made once per path and kept for the process.
HANDLE TurnstileOf(const std::string& path) {
  static std::mutex lock;
  static std::map<std::string, HANDLE> turnstiles;
  const std::lock_guard<std::mutex> held(lock);
  const auto found = turnstiles.find(path);
  if (found != turnstiles.end()) return found->second;
  // FNV-1a of the path, upper-cased as Windows compares names.
  uint64_t hash = 1469598103934665603ull;
  for (const char c : path) {
    hash ^= static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c == '/' ? '\\' : c);
    hash *= 1099511628211ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, "VNAppRepo.Turnstile.%016llx", static_cast<unsigned long long>(hash));
  // Global, so that services and users queue together; Local where the session may not make one.
  HANDLE turnstile = ::CreateMutexA(nullptr, FALSE, (std::string("Global\\") + name).c_str());
  if (turnstile == nullptr) turnstile = ::CreateMutexA(nullptr, FALSE, (std::string("Local\\") + name).c_str());
  if (turnstile != nullptr) turnstiles.emplace(path, turnstile);
  return turnstile;
}

// Tries the open until it gets through or the thread's sharing deadline passes, first in the
// path's turnstile. INVALID_HANDLE_VALUE with the last error set when it does not.
HANDLE OpenWaiting(const std::string& path, DWORD access, FileShare share) {
  HANDLE turnstile = TurnstileOf(path);
  const uint32_t budget = SharingWaitLeft();
  bool inTurnstile = false;
  if (turnstile != nullptr) {
    const DWORD waited = ::WaitForSingleObject(turnstile, budget);
    inTurnstile = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  HANDLE handle = OpenOnce(path, access, share);
  while (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION && SharingWaitLeft() > 0) {
    ::Sleep(kTurnstileStepMilliseconds);
    handle = OpenOnce(path, access, share);
  }
  const DWORD error = ::GetLastError();
  if (inTurnstile) ::ReleaseMutex(turnstile);
  ::SetLastError(error);
  return handle;
}

}  // namespace

// A closed FileHandle holds -1, which is also INVALID_HANDLE_VALUE.
FileHandle OpenExistingFile(const std::string& path, bool readWrite, FileShare share, OpenFailure* failure,
                            SharingWait wait) {
  if (InjectedFailure({faults::FileOp::Open, path, nullptr, nullptr, 0, readWrite})) {
    Report(failure, FailureOf(::GetLastError()));
    return FileHandle();
  }
  const DWORD access = readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE handle = wait == SharingWait::UntilDeadline && SharingWaitLeft() > 0 ? OpenWaiting(path, access, share)
                                                                               : OpenOnce(path, access, share);
  if (handle == INVALID_HANDLE_VALUE) {
    // The last error stays as the system left it, for LastErrorText.
    Report(failure, FailureOf(::GetLastError()));
    return FileHandle();
  }
  Report(failure, OpenFailure::None);
  return FileHandle(reinterpret_cast<intptr_t>(handle), path);
}

FileHandle OpenFileUnlocked(const std::string& path) {
  if (InjectedFailure({faults::FileOp::Open, path})) return FileHandle();
  HANDLE handle = OpenOnce(path, GENERIC_READ, FileShare::ReadWrite);
  return handle == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(reinterpret_cast<intptr_t>(handle), path);
}

FileHandle CreateNewFile(const std::string& path, OpenFailure* failure, std::string* reason) {
  HANDLE handle = InjectedFailure({faults::FileOp::Create, path})
                      ? INVALID_HANDLE_VALUE
                      : ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    Report(failure, FailureOf(error));
    if (reason != nullptr) *reason = ErrorText(error);
    ::SetLastError(error);
    return FileHandle();
  }
  Report(failure, OpenFailure::None);
  if (reason != nullptr) reason->clear();
  return FileHandle(reinterpret_cast<intptr_t>(handle), path);
}

FileHandle CreateExclusiveFile(const std::string& path, FileShare share, OpenFailure* failure) {
  if (InjectedFailure({faults::FileOp::Create, path})) {
    Report(failure, OpenFailure::Other);
    return FileHandle();
  }
  faults::PauseAt(faults::PausePoint::BeforeCreate, path);
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, static_cast<DWORD>(share) | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Report(failure, FailureOf(::GetLastError()));
    return FileHandle();
  }
  Report(failure, OpenFailure::None);
  return FileHandle(reinterpret_cast<intptr_t>(handle), path);
}

bool CopyOwnerAndMode(const FileHandle&, const FileHandle&) { return true; }

}  // namespace apprepo

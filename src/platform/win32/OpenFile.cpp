// Opening and creating files with CreateFileW and Windows' own sharing.
#include <algorithm>

#include "platform/Platform.h"
#include "platform/win32/FolderSecurity.h"
#include "platform/win32/InjectedFault.h"
#include "platform/win32/Turnstile.h"
#include "platform/win32/WinApi.h"

namespace apprepo {
namespace {

static_assert(static_cast<DWORD>(FileShare::Read) == FILE_SHARE_READ, "FileShare bits are Windows' share flags");
static_assert(static_cast<DWORD>(FileShare::Write) == FILE_SHARE_WRITE, "FileShare bits are Windows' share flags");

// How long a waiting open sleeps between two tries once it is first in the turnstile.
constexpr DWORD kTurnstileStepMilliseconds = 1;
// The longest a waiting open waits for the turnstile before it tries the file again: a squatter
// that holds the turnstile and not the file costs no more than this per try.
constexpr DWORD kTurnstileSliceMilliseconds = 8;

OpenFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OpenFailure::NotFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return OpenFailure::SharingViolation;
    case ERROR_ACCESS_DENIED:
      // A name whose file was deleted while another handle still holds it: gone once that closes.
      return LastNtStatus() == kStatusDeletePending ? OpenFailure::SharingViolation : OpenFailure::AccessDenied;
    case ERROR_WRITE_PROTECT: return OpenFailure::AccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return OpenFailure::Exists;
    default: return OpenFailure::Other;
  }
}

// What is opened for writing or created must be a file of one name that is no reparse point (the
// link itself is opened, never followed): a link or a second name put in the folder would make
// whoever writes there, an administrator's installer among them, write a file of another's choosing.
HANDLE PlainFileOnly(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
      info.nNumberOfLinks <= 1) {
    return handle;
  }
  ::CloseHandle(handle);
  SetLastFailure(ERROR_ACCESS_DENIED, kStatusAccessDenied);
  return INVALID_HANDLE_VALUE;
}

void Report(OpenFailure* failure, OpenFailure value) {
  if (failure != nullptr) *failure = value;
}

// Delete sharing lets a rewrite replace the file while it still holds it (ReplaceHeldFile).
// consult: whether the seam decides this attempt (injected tells whether it failed it).
HANDLE OpenOnce(const std::string& path, DWORD access, FileShare share, bool forWriting, bool consult = true,
                bool* injected = nullptr) {
  if (consult && InjectedFailure({faults::FileOp::Open, path, nullptr, nullptr, 0, forWriting, static_cast<uint8_t>(share)})) {
    if (injected != nullptr) *injected = true;
    return INVALID_HANDLE_VALUE;
  }
  if (injected != nullptr) *injected = false;
  HANDLE handle = ::CreateFileW(WidePath(path).c_str(), access, static_cast<DWORD>(share) | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return forWriting ? PlainFileOnly(handle) : handle;
}

bool Waitable(DWORD error) { return FailureOf(error) == OpenFailure::SharingViolation; }

// Tries the open again until it gets through or the thread's sharing deadline passes, first in
// the path's turnstile: only an open that met a holder queues there, and it waits for the
// turnstile in short slices, trying the file between them, so that a turnstile held by one who
// does not hold the file delays nobody for long. INVALID_HANDLE_VALUE with the last error set
// when it does not get through.
HANDLE OpenWaiting(const std::string& path, DWORD access, FileShare share, bool forWriting) {
  // The seam sees the waiting open as one open, and its tries again only while it fails them.
  bool injected = false;
  HANDLE handle = OpenOnce(path, access, share, forWriting, true, &injected);
  if (handle != INVALID_HANDLE_VALUE || !Waitable(::GetLastError())) return handle;
  DWORD error = ::GetLastError();
  uint32_t status = LastNtStatus();
  HANDLE turnstile = TurnstileOf(path);
  bool inTurnstile = false;
  // SharingWaitLeft clears the last error (thread-local storage): each try's is kept aside.
  while (SharingWaitLeft() > 0) {
    if (turnstile != nullptr && !inTurnstile) {
      const DWORD slice = std::min<DWORD>(SharingWaitLeft(), kTurnstileSliceMilliseconds);
      const DWORD waited = ::WaitForSingleObject(turnstile, slice);
      inTurnstile = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    } else {
      ::Sleep(kTurnstileStepMilliseconds);
    }
    handle = OpenOnce(path, access, share, forWriting, injected, &injected);
    error = ::GetLastError();
    status = LastNtStatus();
    if (handle != INVALID_HANDLE_VALUE || !Waitable(error)) break;
  }
  if (inTurnstile) ::ReleaseMutex(turnstile);
  SetLastFailure(error, status);
  return handle;
}

FileHandle Opened(HANDLE handle, const std::string& path, OpenFailure* failure) {
  if (handle == INVALID_HANDLE_VALUE) {
    // The last error stays as the system left it, for LastErrorText.
    const DWORD error = ::GetLastError();
    Report(failure, FailureOf(error));
    ::SetLastError(error);
    return FileHandle();
  }
  Report(failure, OpenFailure::None);
  return FileHandle(reinterpret_cast<intptr_t>(handle), path);
}

// Creates with the disposition, tried again within the thread's sharing deadline while a holder
// or a pending deletion keeps the name.
HANDLE CreateRetrying(const std::string& path, DWORD share, DWORD disposition, bool* injected = nullptr,
                      SECURITY_ATTRIBUTES* security = nullptr) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  RetryWithinBudget(
      [&] {
        if (InjectedFailure({faults::FileOp::Create, path})) {
          if (injected != nullptr) *injected = true;
          return false;
        }
        if (injected != nullptr) *injected = false;
        if (disposition == CREATE_NEW) faults::PauseAt(faults::PausePoint::BeforeCreate, path);
        // An existing file is cut only once it proved a plain one: never through a second name.
        const DWORD opening = disposition == CREATE_ALWAYS ? OPEN_ALWAYS : disposition;
        handle = PlainFileOnly(::CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, security,
                                             opening, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (handle != INVALID_HANDLE_VALUE && disposition == CREATE_ALWAYS && !::SetEndOfFile(handle)) {
          const DWORD error = ::GetLastError();
          ::CloseHandle(handle);
          handle = INVALID_HANDLE_VALUE;
          ::SetLastError(error);
        }
        return handle != INVALID_HANDLE_VALUE;
      },
      false);
  return handle;
}

}  // namespace

// A closed FileHandle holds -1, which is also INVALID_HANDLE_VALUE.
FileHandle OpenExistingFile(const std::string& path, bool readWrite, FileShare share, OpenFailure* failure,
                            SharingWait wait) {
  const DWORD access = readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE handle = wait == SharingWait::UntilDeadline && SharingWaitLeft() > 0
                      ? OpenWaiting(path, access, share, readWrite)
                      : OpenOnce(path, access, share, readWrite);
  return Opened(handle, path, failure);
}

FileHandle OpenFileUnlocked(const std::string& path) {
  return Opened(OpenOnce(path, GENERIC_READ, FileShare::ReadWrite, false), path, nullptr);
}

FileHandle CreateNewFile(const std::string& path, OpenFailure* failure, std::string* reason) {
  HANDLE handle = CreateRetrying(path, FILE_SHARE_DELETE, CREATE_ALWAYS);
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
  bool injected = false;
  ProtectedFileRules rules;
  HANDLE handle =
      CreateRetrying(path, static_cast<DWORD>(share) | FILE_SHARE_DELETE, CREATE_NEW, &injected, rules.Attributes());
  if (handle == INVALID_HANDLE_VALUE) {
    // An injected failure has no system reason behind it: as the system's other failures.
    Report(failure, injected ? OpenFailure::Other : FailureOf(::GetLastError()));
    return FileHandle();
  }
  // The new name is on the disk once the handle holding it is pushed.
  ::FlushFileBuffers(handle);
  Report(failure, OpenFailure::None);
  return FileHandle(reinterpret_cast<intptr_t>(handle), path);
}

bool CopyOwnerAndMode(const FileHandle& from, const FileHandle& to) {
  return from.IsOpen() && to.IsOpen() && CopyProtectedRules(AsHandle(from.Native()), to.Path());
}

}  // namespace apprepo

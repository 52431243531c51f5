// Opening and creating files with CreateFileA and Windows' own sharing.
#include "platform/Platform.h"
#include "platform/win32/InjectedFault.h"
#include "platform/win32/WinApi.h"

namespace apprepo {
namespace {

static_assert(static_cast<DWORD>(FileShare::Read) == FILE_SHARE_READ, "FileShare bits are Windows' share flags");
static_assert(static_cast<DWORD>(FileShare::Write) == FILE_SHARE_WRITE, "FileShare bits are Windows' share flags");

OpenFailure FailureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OpenFailure::NotFound;
    case ERROR_SHARING_VIOLATION: return OpenFailure::SharingViolation;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return OpenFailure::AccessDenied;
    default: return OpenFailure::Other;
  }
}

void Report(OpenFailure* failure, OpenFailure value) {
  if (failure != nullptr) *failure = value;
}

}  // namespace

// A closed FileHandle holds -1, which is also INVALID_HANDLE_VALUE.
FileHandle OpenExistingFile(const std::string& path, bool readWrite, FileShare share, OpenFailure* failure) {
  if (InjectedFailure({faults::FileOp::Open, path, nullptr, nullptr, 0, readWrite})) {
    Report(failure, FailureOf(::GetLastError()));
    return FileHandle();
  }
  const DWORD access = readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // Delete sharing lets a rewrite replace the file while it still holds it (ReplaceHeldFile).
  HANDLE handle = ::CreateFileA(path.c_str(), access, static_cast<DWORD>(share) | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // The last error stays as the system left it, for LastErrorText.
    Report(failure, FailureOf(::GetLastError()));
    return FileHandle();
  }
  Report(failure, OpenFailure::None);
  return FileHandle(reinterpret_cast<intptr_t>(handle), path);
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

}  // namespace apprepo

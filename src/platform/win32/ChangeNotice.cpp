// Windows: the log's append-only open, the process's identity, and change notification handles.
#include "platform/ChangeNotice.h"

#include <memory>
#include <utility>

#include "platform/win32/InjectedFault.h"
#include "platform/win32/WinApi.h"

// After <windows.h>, which it needs.
#include <sddl.h>

namespace apprepo {
namespace {

// Appending only: without FILE_WRITE_DATA every write goes to the end of the file. Others may
// read it, append too and rotate it (rename, delete) meanwhile.
HANDLE OpenAppending(const std::string& path, DWORD disposition) {
  return ::CreateFileW(WidePath(path).c_str(), GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The handle when it is a plain file and no link (the open took a reparse point as itself), its
// length in size.
HANDLE KeepPlain(HANDLE handle, int64_t& size) {
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return handle;
}

std::string WideText(const wchar_t* text, size_t length) {
  return WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

}  // namespace

FileHandle OpenForAppend(const std::string& path, const FileHandle& /*owner*/, int64_t& size) {
  // A scanner that holds the log just written, or a rotation's name still pending deletion, is
  // waited for within the call's budget, as the table's opens wait. The change is committed
  // already; only its answer waits.
  HANDLE handle = INVALID_HANDLE_VALUE;
  RetryWithinBudget(
      [&] {
        if (InjectedFailure({faults::FileOp::Open, path, nullptr, nullptr, 0, true})) return false;
        handle = OpenAppending(path, OPEN_EXISTING);
        if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_NOT_FOUND) {
          return handle != INVALID_HANDLE_VALUE;
        }
        if (InjectedFailure({faults::FileOp::Create, path})) return false;
        handle = OpenAppending(path, CREATE_NEW);
        // Another appender made it meanwhile: open it again.
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) ::SetLastError(ERROR_SHARING_VIOLATION);
        return handle != INVALID_HANDLE_VALUE;
      },
      false);
  handle = KeepPlain(handle, size);
  if (handle == INVALID_HANDLE_VALUE) return FileHandle();
  return FileHandle(reinterpret_cast<intptr_t>(handle), path);
}

ProcessIdentity CurrentProcessIdentity() {
  ProcessIdentity identity;
  wchar_t name[257];
  DWORD length = 257;
  if (::GetUserNameW(name, &length) && length > 0) identity.userName = WideText(name, length - 1);
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size > 0) {
      std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
      wchar_t* sid = nullptr;
      if (::GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
          ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
        identity.userId = WideText(sid, ::wcslen(sid));
        ::LocalFree(sid);
      }
    }
    ::CloseHandle(token);
  }
  wchar_t program[MAX_PATH * 4];
  const DWORD programLength = ::GetModuleFileNameW(nullptr, program, MAX_PATH * 4);
  if (programLength > 0 && programLength < MAX_PATH * 4) identity.program = WideText(program, programLength);
  identity.processId = ::GetCurrentProcessId();
  return identity;
}

int64_t UtcMilliseconds() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns steps from 1601-01-01.
  return static_cast<int64_t>(ticks / 10000) - 11644473600000LL;
}

FolderWatch::FolderWatch(const std::string& folder) {
  HANDLE handle = ::FindFirstChangeNotificationA(
      folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (handle != INVALID_HANDLE_VALUE) native_ = reinterpret_cast<intptr_t>(handle);
}

FolderWatch::~FolderWatch() {
  if (IsOpen()) ::FindCloseChangeNotification(AsHandle(native_));
}

FolderWatch::FolderWatch(FolderWatch&& other) noexcept : native_(std::exchange(other.native_, kClosed)) {}

FolderWatch& FolderWatch::operator=(FolderWatch&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::FindCloseChangeNotification(AsHandle(native_));
    native_ = std::exchange(other.native_, kClosed);
  }
  return *this;
}

FolderWatch::Wake FolderWatch::Wait(uint32_t milliseconds) {
  if (!IsOpen()) return Wake::Failed;
  const DWORD waited = ::WaitForSingleObject(AsHandle(native_), milliseconds == kForever ? INFINITE : milliseconds);
  if (waited == WAIT_TIMEOUT) return Wake::Timeout;
  if (waited != WAIT_OBJECT_0) return Wake::Failed;
  // Armed again for the next change.
  return ::FindNextChangeNotification(AsHandle(native_)) ? Wake::Changed : Wake::Failed;
}

}  // namespace apprepo

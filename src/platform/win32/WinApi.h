// The Windows API with only what the platform layer needs, and its error text.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace apprepo {

// FormatMessage's text for a Windows error code, without the trailing line break.
std::string ErrorText(DWORD error);

inline HANDLE AsHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// A path of the ANSI code page as the wide-character file calls take it.
std::wstring WidePath(const std::string& path);

// The NT statuses the platform tells apart (the last error alone maps several to one).
inline constexpr uint32_t kStatusAccessDenied = 0xC0000022u;
inline constexpr uint32_t kStatusSharingViolation = 0xC0000043u;
inline constexpr uint32_t kStatusDeletePending = 0xC0000056u;
inline constexpr uint32_t kStatusUserMappedFile = 0xC0000243u;
inline constexpr uint32_t kStatusIoDeviceError = 0xC0000185u;
inline constexpr uint32_t kStatusDiskFull = 0xC000007Fu;

// The NT status of this thread's last failed system call (0 where the system does not tell).
uint32_t LastNtStatus();
// Sets this thread's last error and last NT status together, as a failing system call would.
void SetLastFailure(DWORD error, uint32_t status);
// True when the last failure was one that goes away by itself once another handle lets go:
// a sharing violation, a name still pending deletion, a lock, a view that maps the file; with
// renames, a plain refusal too (what Windows answers when a handle without delete sharing is open).
bool TransientFailure(DWORD error, bool renaming);

// Runs attempt until it succeeds, fails for good or the thread's sharing deadline passes; the
// last error stays as the last attempt left it.
template <typename Attempt>
bool RetryWithinBudget(Attempt attempt, bool renaming) {
  DWORD step = 1;
  for (;;) {
    if (attempt()) return true;
    const DWORD error = ::GetLastError();
    if (!TransientFailure(error, renaming)) return false;
    // The thread's deadline is thread-local storage, whose lookup clears the last error.
    const uint32_t left = SharingWaitLeft();
    if (left == 0) {
      ::SetLastError(error);
      return false;
    }
    ::Sleep(step < left ? step : left);
    if (step < 16) step *= 2;
  }
}

}  // namespace apprepo

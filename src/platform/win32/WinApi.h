// The Windows API with only what the platform layer needs, and its error text.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace apprepo {

// FormatMessage's text for a Windows error code, without the trailing line break.
std::string ErrorText(DWORD error);

inline HANDLE AsHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace apprepo

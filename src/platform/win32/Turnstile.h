// The turnstile of a path: a machine-wide mutex that the waiting opens of every process pass one
// at a time, in the order the system queues them.
#pragma once

#include <string>

#include "platform/win32/WinApi.h"

namespace apprepo {

// The mutex's name for the file at path ("Global\..."), the same in every process.
std::string TurnstileName(const std::string& path);
// The path's turnstile, opened with only the access waiting needs; made once per path and kept
// for the process. Null when there is none to be had (another made it and denies us): the
// waiting open then only tries again in steps.
HANDLE TurnstileOf(const std::string& path);

}  // namespace apprepo

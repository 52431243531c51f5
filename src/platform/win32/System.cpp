// The Windows directory and Sleep.
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/WinApi.h"

namespace apprepo {

std::string WindowsDirectory() {
  std::vector<char> buffer(MAX_PATH + 1);
  UINT length = ::GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length >= buffer.size()) {
    // Too small: the answer is the room needed, terminator included.
    buffer.resize(length + 1);
    length = ::GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length >= buffer.size()) length = 0;
  }
  return std::string(buffer.data(), length);
}

std::string HostPath(const std::string& path) { return path; }

void SleepMilliseconds(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace apprepo

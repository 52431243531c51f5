// The Windows directory and Sleep.
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/WinApi.h"

namespace apprepo {

// The system's own Windows directory: GetWindowsDirectory answers a folder of the user's own on a
// Remote Desktop host for programs not marked as aware of it, and the register is the machine's.
std::string WindowsDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  UINT length = ::GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (length >= buffer.size()) {
    // Too small: the answer is the room needed, terminator included.
    buffer.resize(length + 1);
    length = ::GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length >= buffer.size()) length = 0;
  }
  return WideToAnsi(std::u16string(buffer.data(), buffer.data() + length));
}

std::string HostPath(const std::string& path) { return path; }

void SleepMilliseconds(uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace apprepo

// The emulated Windows directory and drive C:, and Sleep.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace apprepo {
namespace {

constexpr const char* kWindowsDirectory = "C:\\windows";
constexpr const char* kPrefixVariable = "VNAPPREPO_PREFIX";
constexpr const char* kDefaultPrefixBelowHome = "/.vnapprepo";
constexpr const char* kDriveCBelowPrefix = "/drive_c";
constexpr long kNanosecondsPerMillisecond = 1000000;
// A packaged build is configured with a system folder, so that the register is the machine's
// (root changes it, everyone reads it); a development build keeps it below the user's home.
#ifdef APPREPO_DEFAULT_PREFIX
constexpr const char* kConfiguredPrefix = APPREPO_DEFAULT_PREFIX;
#else
constexpr const char* kConfiguredPrefix = "";
#endif

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// A set-user-ID or otherwise privileged process ignores the caller's environment here, so that
// nobody points such a program at a register of their choosing.
const char* Environment(const char* name) { return ::secure_getenv(name); }

std::string HomeFolder() {
  const char* home = Environment("HOME");
  if (home != nullptr && *home != '\0') return home;
  const passwd* user = ::getpwuid(::getuid());
  if (user != nullptr && user->pw_dir != nullptr) return user->pw_dir;
  return ".";
}

// The host folder that stands for drive C:.
std::string DriveCFolder() {
  const char* prefix = Environment(kPrefixVariable);
  std::string folder = prefix != nullptr && *prefix != '\0' ? prefix
                       : *kConfiguredPrefix != '\0'          ? kConfiguredPrefix
                                                             : HomeFolder() + kDefaultPrefixBelowHome;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + kDriveCBelowPrefix;
}

}  // namespace

std::string WindowsDirectory() { return kWindowsDirectory; }

std::string HostPath(const std::string& path) {
  const bool onDriveC = path.size() >= 2 && std::toupper(static_cast<unsigned char>(path[0])) == 'C' &&
                        path[1] == ':' && (path.size() == 2 || IsSlash(path[2]));
  if (!onDriveC) return path;
  std::string host = DriveCFolder();
  for (size_t position = 2; position < path.size(); ++position) {
    host += IsSlash(path[position]) ? '/' : path[position];
  }
  return host;
}

void SleepMilliseconds(uint32_t milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * kNanosecondsPerMillisecond};
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace apprepo

// Holds the machine's repository file open in another process, as a call of another program does,
// so that a test can watch the library's calls meet it:
//   e2e_repo_holder none|shared MILLISECONDS MARKER [RELEASE]
//   e2e_repo_holder install MILLISECONDS PID
// Opens the repository (GetRepositoryPath) for reading and writing, without sharing (none) or
// letting others read and write (shared), creates the file MARKER once it holds it, and keeps it
// until MILLISECONDS have passed or the file RELEASE exists. Exit 0 after holding it; 2 when the
// arguments are wrong or the repository cannot be opened. install: after MILLISECONDS registers
// PID (version 1), as another program's change; exit 0 when the call answered 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "VNAppRepo.h"
#include "exports/RepositoryLocation.h"
#include "platform/Platform.h"

namespace {

constexpr int kExitFailed = 2;
// How often the holder looks for the release file.
constexpr uint32_t kPollMilliseconds = 20;

}  // namespace

int main(int argc, char** argv) {
  using namespace apprepo;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "install" && argc == 4) {
    SleepMilliseconds(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    const std::u16string pid = Utf8ToUtf16(argv[3]);
    std::vector<WCHAR> wide(pid.begin(), pid.end());
    wide.push_back(0);
    const WCHAR version[] = {'1', 0}, path[] = {'p', 0}, empty[] = {0};
    const WCHAR* info = empty;
    return InstallAppToRepo(wide.data(), version, path, &info) == 0 ? 0 : kExitFailed;
  }
  if ((argc != 4 && argc != 5) || (mode != "none" && mode != "shared")) {
    std::fprintf(stderr, "usage: e2e_repo_holder none|shared MILLISECONDS MARKER [RELEASE]\n");
    return kExitFailed;
  }
  const auto hold = std::chrono::milliseconds(std::strtoul(argv[2], nullptr, 10));
  const std::string marker = argv[3];
  const std::string release = argc == 5 ? argv[4] : "";

  const std::string path = GetRepositoryPath();
  FileHandle file = OpenExistingFile(path, true, mode == "none" ? FileShare::None : FileShare::ReadWrite);
  if (!file.IsOpen()) {
    std::fprintf(stderr, "e2e_repo_holder: cannot open %s: %s\n", HostPath(path).c_str(), LastErrorText().c_str());
    return kExitFailed;
  }
  // The marker is written only now: whoever waits for it knows the file is held.
  if (!std::ofstream(marker)) {
    std::fprintf(stderr, "e2e_repo_holder: cannot create %s\n", marker.c_str());
    return kExitFailed;
  }
  const auto end = std::chrono::steady_clock::now() + hold;
  while (std::chrono::steady_clock::now() < end) {
    if (!release.empty() && std::ifstream(release)) break;
    SleepMilliseconds(kPollMilliseconds);
  }
  return 0;
}

// A backup copied back in place (cp truncates the register, then writes it) killed every program
// reading it at the time with SIGBUS: the library read the register through a mapping, whose
// pages past the file's new end fault. Readers must live through it, whatever they answer
// meanwhile (Windows refuses to cut a mapped file; there the copy fails instead).
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apprepo/AppRepoTable.h"
#include "exports/RepositoryCall.h"
#include "exports/exports_fixture.h"

namespace apprepo::exports_test {
namespace {

using RegisterCopiedBackInPlace = RepositoryTest;

TEST_F(RegisterCopiedBackInPlace, LeavesItsReadersAlive) {
  {
    TAppRepoTable table(path_, kAppRepoTableName, kOpenModeExclusive);
    for (int n = 0; n < 1000; ++n) {
      table.NewRecord();
      table.SetPID("application " + std::to_string(n));
      table.SetAppPath("C:\\Program Files\\Application " + std::to_string(n));
      table.Post();
    }
    table.Flush(true);
  }
  const std::string backup = FileBytes();
  ASSERT_GT(backup.size(), 20000u);

  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  std::thread copier([&] {
    // As cp does: cut to nothing, then written in pieces.
    while (!stop) {
      std::ofstream out(std::filesystem::path(host_), std::ios::binary | std::ios::trunc);
      for (size_t at = 0; out && at < backup.size(); at += 4096) {
        out.write(backup.data() + at, static_cast<std::streamsize>(std::min<size_t>(4096, backup.size() - at)));
        out.flush();
      }
      ++copies;
    }
  });
  std::vector<WCHAR> list(1 << 16);
  std::vector<WCHAR> path(1024), info(1024), version(256);
  const WString pid = W("application 500");
  int answered = 0;
  for (int call = 0; call < 3000 || copies < 20; ++call) {
    int32_t needed = 0;
    const int32_t listed = GetAppRepoPIDListEx(list.data(), static_cast<int32_t>(list.size()), &needed);
    int32_t versionNeeded = 0, pathNeeded = 0, infoNeeded = 0;
    const int32_t queried =
        QueryAppRepoEx(pid.c_str(), version.data(), static_cast<int32_t>(version.size()), &versionNeeded, path.data(),
                       static_cast<int32_t>(path.size()), &pathNeeded, info.data(), static_cast<int32_t>(info.size()),
                       &infoNeeded);
    answered += (listed == VNAPPREPO_RESULT_OK) + (queried == VNAPPREPO_RESULT_OK);
    if (call > 100000) break;
  }
  stop = true;
  copier.join();
  std::printf("%d copies, %d calls answered 0\n", copies.load(), answered);
  WriteFileBytes(backup);
  int32_t needed = 0;
  EXPECT_EQ(GetAppRepoPIDListEx(list.data(), static_cast<int32_t>(list.size()), &needed), VNAPPREPO_RESULT_OK);
}

}  // namespace
}  // namespace apprepo::exports_test

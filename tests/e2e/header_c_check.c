/* The public header compiles as C (this file is built with -std=c11 -pedantic) and its functions
 * link and run from C through the shared library. Works on the repository the environment names,
 * with a PID of its own that it removes again. */
#include "VNAppRepo.h"

#include <stdio.h>

/* A WCHAR literal that does not depend on WCHAR's type: the texts here are ASCII. */
static void Widen(const char* text, WCHAR* out) {
  while ((*out++ = (WCHAR)(unsigned char)*text++) != 0) {
  }
}

static int Same(const WCHAR* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (*a != (WCHAR)(unsigned char)*b) return 0;
  return *a == 0 && *b == 0;
}

int main(void) {
  WCHAR pid[32], version[8], path[16], info[32];
  /* Buffers of the published sizes. */
  static WCHAR outVersion[VNAPPREPO_MAX_VERSION_LENGTH + 1], outPath[VNAPPREPO_MAX_PATH_LENGTH + 1],
      outInfo[VNAPPREPO_MAX_INFO_LENGTH + 1];
  int32_t versionNeeded = 0, pathNeeded = 0, infoNeeded = 0;
  WCHAR* versionBuffer = outVersion;
  WCHAR* pathBuffer = outPath;
  WCHAR* infoBuffer = outInfo;
  const WCHAR* infoPointer = info;
  int32_t count = -1;
  int failures = 0;

  Widen("e2e-c-header", pid);
  Widen("1.0", version);
  Widen("C:\\C", path);
  Widen("Name=From C", info);
  outInfo[0] = 0;

  if (InstallAppToRepo(pid, version, path, &infoPointer) != 0) ++failures;
  /* The header's literal macro gives WCHAR text: the same PID, spelt as a literal. */
  {
    const WCHAR* literal = VNAPPREPO_TEXT("e2e-c-header");
    if (!Same(literal, "e2e-c-header")) ++failures;
    if (QueryAppRepo(literal, &versionBuffer, &pathBuffer, &infoBuffer) != 0 || !Same(outVersion, "1.0")) ++failures;
    outInfo[0] = 0;
  }
  if (QueryAppRepo(pid, &versionBuffer, &pathBuffer, &infoBuffer) != 0) ++failures;
  if (!Same(outVersion, "1.0") || !Same(outPath, "C:\\C")) ++failures;
  if (!Same(outInfo, "Name=From C;Main=;Exccmd=;SvcID=;SvcBin=;EventPlan=")) ++failures;
  if (GetAppRepoExtCount(pid, &count) != 0 || count < 0) ++failures;
  outInfo[0] = 0;
  if (QueryAppRepoEx(pid, outVersion, 2, &versionNeeded, outPath, VNAPPREPO_MAX_PATH_LENGTH + 1, &pathNeeded, outInfo,
                     VNAPPREPO_MAX_INFO_LENGTH + 1, &infoNeeded) != VNAPPREPO_RESULT_MORE_DATA)
    ++failures;
  if (versionNeeded != 4 || pathNeeded != 5 || outInfo[0] != 0) ++failures;
  if (GetAppRepoPIDListEx(NULL, 0, &count) != VNAPPREPO_RESULT_OK || count < 14) ++failures;
  if (DeleteAppRepo(pid) != 0) ++failures;
  if (DeleteAppRepo(pid) != 1) ++failures;
  if (failures != 0) {
    fprintf(stderr, "VNAppRepo.h from C: %d checks failed\n", failures);
    return 1;
  }
  printf("VNAppRepo.h from C: all passed\n");
  return 0;
}

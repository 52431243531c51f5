/* The fault the canary must catch: an older call, which takes no size, given a buffer shorter
 * than the path it writes. Exits with 70 (the canary's) when the check works. */
#include <stdlib.h>

#include "VNAppRepo.h"

int main(void) {
  const WCHAR* info = VNAPPREPO_TEXT("");
  WCHAR* version = malloc(16 * sizeof *version);
  WCHAR* path = malloc(8 * sizeof *path);
  WCHAR* values = calloc(256, sizeof *values);
  if (version == NULL || path == NULL || values == NULL) return 1;
  if (InstallAppToRepo(VNAPPREPO_TEXT("overrun"), VNAPPREPO_TEXT("1.0"),
                       VNAPPREPO_TEXT("C:\\Apps\\A path of 24 chars"), &info) != 0)
    return 1;
  const int32_t result = QueryAppRepo(VNAPPREPO_TEXT("overrun"), &version, &path, &values);
  free(values);
  free(path);
  free(version);
  return result == 0 ? 0 : 1;
}

/* Reads back the version resource of each file named with GetFileVersionInfo, as Explorer and
 * installers do, and checks its fixed and its string versions against the version expected:
 *   version_resource_check VERSION FILE...
 * version.dll is loaded at run time, so that this program needs only the DLLs every test program
 * may need. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* These must match version.dll's own signatures, WINAPI calling convention included, because
   GetProcAddress returns an untyped pointer and the compiler cannot check the calls. */
typedef DWORD(WINAPI* SizeFunction)(LPCWSTR, LPDWORD);
typedef BOOL(WINAPI* InfoFunction)(LPCWSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* QueryFunction)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

/* Returns the number of mismatches: 1 at once when the resource cannot be read, otherwise up to 3,
   one for the fixed versions together and one for each string. */
static int CheckFile(const char* path, const char* version, SizeFunction size, InfoFunction info, QueryFunction query) {
  wchar_t widePath[MAX_PATH], wideVersion[64];
  MultiByteToWideChar(CP_UTF8, 0, path, -1, widePath, MAX_PATH);
  MultiByteToWideChar(CP_UTF8, 0, version, -1, wideVersion, 64);
  DWORD ignored = 0;
  const DWORD bytes = size(widePath, &ignored);
  if (bytes == 0) return printf("%s: no version resource\n", path), 1;
  void* block = malloc(bytes);
  if (block == NULL || !info(widePath, 0, bytes, block)) return printf("%s: GetFileVersionInfo failed\n", path), 1;
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  int failures = 0;
  unsigned major = 0, minor = 0;
  /* Only the first two numbers are compared with the fixed versions: "2.5.1" gives major 2 and
     minor 5, and the 1 is checked through the strings alone. */
  sscanf(version, "%u.%u", &major, &minor);
  /* The query hands back a pointer into block, not a copy, so block has to outlive every use of
     fixed and text. */
  if (!query(block, L"\\", (LPVOID*)&fixed, &length) || fixed == NULL || fixed->dwSignature != 0xFEEF04BD) {
    printf("%s: no fixed file information\n", path);
    failures++;
  } else if (HIWORD(fixed->dwFileVersionMS) != major || LOWORD(fixed->dwFileVersionMS) != minor ||
             HIWORD(fixed->dwProductVersionMS) != major || LOWORD(fixed->dwProductVersionMS) != minor) {
    printf("%s: fixed version %u.%u, wanted %s\n", path, HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           version);
    failures++;
  }
  /* 040904B0 is US English (0409) with the Unicode code page (04B0, 1200); strings stored only
     under another translation count as missing. */
  static const wchar_t* const names[] = {L"\\StringFileInfo\\040904B0\\FileVersion",
                                         L"\\StringFileInfo\\040904B0\\ProductVersion"};
  for (size_t index = 0; index < sizeof names / sizeof names[0]; ++index) {
    wchar_t* text = NULL;
    /* The whole text must match: for version "2.5", a string "2.5.0" fails even where the fixed
       version passes. */
    if (!query(block, names[index], (LPVOID*)&text, &length) || text == NULL || wcscmp(text, wideVersion) != 0) {
      printf("%s: %ls is not %s\n", path, names[index], version);
      failures++;
    }
  }
  free(block);
  if (failures == 0) printf("%s: version %s\n", path, version);
  return failures;
}

int main(int argc, char** argv) {
  if (argc < 3) return fputs("usage: version_resource_check VERSION FILE...\n", stderr), 2;
  HMODULE library = LoadLibraryA("version.dll");
  if (library == NULL) return puts("version.dll does not load"), 1;
  SizeFunction size = (SizeFunction)(void*)GetProcAddress(library, "GetFileVersionInfoSizeW");
  InfoFunction info = (InfoFunction)(void*)GetProcAddress(library, "GetFileVersionInfoW");
  QueryFunction query = (QueryFunction)(void*)GetProcAddress(library, "VerQueryValueW");
  if (size == NULL || info == NULL || query == NULL) return puts("version.dll lacks its functions"), 1;
  int failures = 0;
  /* A failing file does not end the run, so one run reports on every file. */
  for (int index = 2; index < argc; ++index) failures += CheckFile(argv[index], argv[1], size, info, query);
  /* The count is reduced to 1, since a sum of 2 would look like the usage error. */
  return failures == 0 ? 0 : 1;
}

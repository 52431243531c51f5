/* Tries one change of the machine's register through the installed library and prints the
 * answer: a user who may not write the register must get -1. */
#include <stdio.h>
#include <VNAppRepo.h>

static void Widen(const char* text, WCHAR* out) {
  while ((*out++ = (WCHAR)(unsigned char)*text++) != 0) {
  }
}

int main(int argc, char** argv) {
  WCHAR pid[64], version[8], path[64], info[64];
  const WCHAR* infoPointer = info;
  if (argc != 2) return fputs("usage: change_client PID\n", stderr), 64;
  Widen(argv[1], pid);
  Widen("1.0", version);
  Widen("C:\\Apps\\Denied", path);
  Widen("Name=Denied", info);
  printf("InstallAppToRepo %d\n", (int)InstallAppToRepo(pid, version, path, &infoPointer));
  printf("SetAppRepoExt %d\n", (int)SetAppRepoExt(pid, version, path));
  printf("DeleteAppRepo %d\n", (int)DeleteAppRepo(pid));
  return 0;
}

/* Lists the machine's register, most recently registered first: cc list.c $(pkg-config --cflags --libs vnapprepo) */
#include <stdio.h>
#include <VNAppRepo.h>

int main(void) {
  static WCHAR pids[1 << 16];  /* no size argument: room for every PID and ";" */
  WCHAR* buffer = pids;
  if (GetAppRepoPIDList(&buffer) != 0) return fputs("the register could not be read\n", stderr), 1;
  for (const WCHAR* c = pids; *c != 0; ++c) putchar(*c == ';' ? '\n' : *c < 128 ? (int)*c : '?');
  return 0;
}

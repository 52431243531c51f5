/* Lists the machine's register, most recently registered first: cc list.c $(pkg-config --cflags --libs vnapprepo) */
#include <stdio.h>
#include <stdlib.h>
#include <VNAppRepo.h>

int main(void) {
  int32_t capacity = 4096, needed = 0, result;
  WCHAR* pids = NULL;
  do { /* the register may grow between two calls: ask again with the room it needs */
    WCHAR* larger = realloc(pids, (size_t)capacity * sizeof *pids);
    if (larger == NULL) return free(pids), fputs("out of memory\n", stderr), 1;
    pids = larger;
    result = GetAppRepoPIDListEx(pids, capacity, &needed);
    capacity = needed;
  } while (result == VNAPPREPO_RESULT_MORE_DATA);
  if (result != VNAPPREPO_RESULT_OK) return free(pids), fputs("the register could not be read\n", stderr), 1;
  for (const WCHAR* c = pids; *c != 0; ++c) putchar(*c == ';' ? '\n' : *c < 128 ? (int)*c : '?');
  free(pids);
  return 0;
}

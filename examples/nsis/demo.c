/* The demo application the installer copies. */
#include <stdio.h>

int main(void) {
  puts("VNAppRepo demo application");
  return 0;
}

/* Linked into a program with -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc,--wrap=free: every
 * block the program asks for is followed by a canary, checked when the block is freed and, for
 * the blocks still held, at exit. A write past a block makes the program exit with 70. The
 * library's own allocations are not wrapped: only the buffers the program hands it are watched. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void* __real_malloc(size_t size);
void __real_free(void* block);
void* __wrap_malloc(size_t size);
void* __wrap_calloc(size_t count, size_t size);
void* __wrap_realloc(void* block, size_t size);
void __wrap_free(void* block);

enum { kHeader = 16, kCanary = 64, kMaxHeld = 256, kMark = 0xA5 };
static unsigned char* held[kMaxHeld];
static size_t heldCount;
static int checkAtExit;

static size_t SizeOf(const unsigned char* start) {
  size_t size;
  memcpy(&size, start, sizeof size);
  return size;
}

static void Check(const unsigned char* start) {
  const size_t size = SizeOf(start);
  for (size_t index = 0; index < kCanary; ++index) {
    if (start[kHeader + size + index] != kMark) {
      fprintf(stderr, "canary: a write past the end of a block of %zu bytes\n", size);
      fflush(stderr);
      _exit(70);
    }
  }
}

static void CheckHeld(void) {
  for (size_t index = 0; index < heldCount; ++index) Check(held[index]);
}

void* __wrap_malloc(size_t size) {
  if (size > SIZE_MAX - kHeader - kCanary || heldCount == kMaxHeld) return NULL;
  unsigned char* start = __real_malloc(kHeader + size + kCanary);
  if (start == NULL) return NULL;
  if (!checkAtExit) checkAtExit = atexit(CheckHeld) == 0;
  memcpy(start, &size, sizeof size);
  memset(start + kHeader + size, kMark, kCanary);
  held[heldCount++] = start;
  return start + kHeader;
}

void* __wrap_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return NULL;
  void* block = __wrap_malloc(count * size);
  if (block != NULL) memset(block, 0, count * size);
  return block;
}

void __wrap_free(void* block) {
  if (block == NULL) return;
  unsigned char* start = (unsigned char*)block - kHeader;
  Check(start);
  for (size_t index = 0; index < heldCount; ++index) {
    if (held[index] == start) {
      held[index] = held[--heldCount];
      break;
    }
  }
  __real_free(start);
}

void* __wrap_realloc(void* block, size_t size) {
  if (block == NULL) return __wrap_malloc(size);
  void* larger = __wrap_malloc(size);
  if (larger == NULL) return NULL;
  const size_t old = SizeOf((const unsigned char*)block - kHeader);
  memcpy(larger, block, old < size ? old : size);
  __wrap_free(block);
  return larger;
}

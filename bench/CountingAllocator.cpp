// Replaces the global operator new and delete of the benchmark program. Sizes come from
// malloc_usable_size, so the unsized deletes count as well as the sized ones.
#include "CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace apprepo::bench {
namespace {

// Each allocation adds its block's usable size here and each release subtracts the same figure, so
// the total balances whichever form of delete runs; peak follows its highest value. Relaxed order
// is enough because the counters guard no other data.
std::atomic<size_t> inUse{0};
std::atomic<size_t> peak{0};

void* Allocate(size_t size) {
  // malloc(0) may return null, which the next line would take for exhausted memory.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  // fetch_add returns the total before this block, so the size is added once more.
  const size_t now = inUse.fetch_add(malloc_usable_size(memory), std::memory_order_relaxed) +
                     malloc_usable_size(memory);
  size_t high = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads high, so the loop ends once another thread has recorded a peak at
  // least as large.
  while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
  }
  return memory;
}

void Release(void* memory) noexcept {
  if (memory == nullptr) return;
  // The size must be read before free, while the block is still valid.
  inUse.fetch_sub(malloc_usable_size(memory), std::memory_order_relaxed);
  std::free(memory);
}

}  // namespace

size_t HeapBytesInUse() { return inUse.load(std::memory_order_relaxed); }
// With 600 bytes in use, a call that briefly holds 300 more leaves a peak of 900.
void ResetHeapPeak() { peak.store(inUse.load(std::memory_order_relaxed), std::memory_order_relaxed); }
size_t HeapPeakBytes() { return peak.load(std::memory_order_relaxed); }

}  // namespace apprepo::bench

void* operator new(size_t size) { return apprepo::bench::Allocate(size); }
void* operator new[](size_t size) { return apprepo::bench::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  // Allocate throws on failure, and an exception leaving this noexcept function would end the
  // program.
  try {
    return apprepo::bench::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { apprepo::bench::Release(memory); }
void operator delete[](void* memory) noexcept { apprepo::bench::Release(memory); }
// The passed size is ignored: it may be smaller than the usable size that was added.
void operator delete(void* memory, size_t) noexcept { apprepo::bench::Release(memory); }
void operator delete[](void* memory, size_t) noexcept { apprepo::bench::Release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { apprepo::bench::Release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { apprepo::bench::Release(memory); }

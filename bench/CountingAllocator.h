// The heap use of the benchmark process, counted by its own operator new and delete, so that a
// benchmark can tell the peak memory one call needed beyond what was there before it.
#pragma once

#include <cstddef>

namespace apprepo::bench {

// Bytes the C++ heap holds right now.
size_t HeapBytesInUse();
// Starts a new peak at the current use.
void ResetHeapPeak();
// The highest use since the last ResetHeapPeak.
size_t HeapPeakBytes();

}  // namespace apprepo::bench

#include "platform/system/MemoryRelease.hpp"

#include <malloc.h>

namespace veltrane {

void configureAllocator() {
    mallopt(M_ARENA_MAX, 2);
    // Setting either fixes it: glibc no longer moves them after the blocks it frees.
    mallopt(M_MMAP_THRESHOLD, int(separatelyMappedBlock));
    mallopt(M_TRIM_THRESHOLD, int(keptFreeTop));
}

void releaseFreedMemory() { malloc_trim(0); }

} // namespace veltrane
